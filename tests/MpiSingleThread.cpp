// Loaded before the MPI library (LD_PRELOAD): an MPI that grants only
// MPI_THREAD_SINGLE, whatever is asked, through the profiling interface.
#include <mpi.h>

extern "C" int MPI_Init_thread(int* argc, char*** argv, int, int* provided) {
  return PMPI_Init_thread(argc, argv, MPI_THREAD_SINGLE, provided);
}
