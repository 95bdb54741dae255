#include "Ranks.h"

#include <cstdlib>

#ifdef SWARMFIELD_MPI
#include <mpi.h>

#include <array>
#include <iostream>
#endif

namespace {

#ifdef SWARMFIELD_MPI

constexpr int kTagReport = 1;
constexpr int kTagDone = 2;

class MpiRanks final : public Ranks {
 public:
  MpiRanks(int& argc, char**& argv) {
    // Runs go on worker threads; only the main thread calls MPI.
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
    // An MPI that allows no other threads in the process cannot have the
    // runs' threads beside it: every rank stops before anything runs.
    // The levels are ordered, single to multiple.
    if (provided < MPI_THREAD_FUNNELED) {
      if (rank_ == 0)
        std::cerr << "swarmfield-batch: this MPI library gives thread level " << provided
                  << "; runs on threads need MPI_THREAD_FUNNELED (" << MPI_THREAD_FUNNELED << ") or more\n";
      MPI_Finalize();
      std::exit(1);
    }
  }
  ~MpiRanks() override { MPI_Finalize(); }
  MpiRanks(const MpiRanks&) = delete;
  MpiRanks& operator=(const MpiRanks&) = delete;

  int Rank() const override { return rank_; }
  int Size() const override { return size_; }
  void Barrier() override { MPI_Barrier(MPI_COMM_WORLD); }

  void Send(const RunReport& report) override {
    std::array<unsigned long long, 2> message = {report.index, static_cast<unsigned long long>(report.status)};
    MPI_Send(message.data(), 2, MPI_UNSIGNED_LONG_LONG, 0, kTagReport, MPI_COMM_WORLD);
  }
  void SendDone() override {
    unsigned long long none = 0;
    MPI_Send(&none, 1, MPI_UNSIGNED_LONG_LONG, 0, kTagDone, MPI_COMM_WORLD);
  }

  bool Receive(std::vector<RunReport>& reports) override {
    for (;;) {
      int waiting = 0;
      MPI_Status status;
      MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &waiting, &status);
      if (waiting == 0) break;
      std::array<unsigned long long, 2> message = {0, 0};
      const int count = status.MPI_TAG == kTagReport ? 2 : 1;
      MPI_Recv(message.data(), count, MPI_UNSIGNED_LONG_LONG, status.MPI_SOURCE, status.MPI_TAG, MPI_COMM_WORLD,
               MPI_STATUS_IGNORE);
      if (status.MPI_TAG == kTagReport)
        reports.push_back({static_cast<std::size_t>(message[0]), static_cast<RunStatus>(message[1])});
      else
        ++done_;
    }
    return done_ == size_ - 1;
  }

 private:
  int rank_ = 0;
  int size_ = 1;
  int done_ = 0;
};

// Whether an MPI launcher (mpirun, srun) started this process; a plain
// start then needs no MPI at all.
bool StartedByLauncher() {
  for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"})
    if (std::getenv(name) != nullptr) return true;
  return false;
}

#endif

}  // namespace

std::unique_ptr<Ranks> MakeRanks([[maybe_unused]] int& argc, [[maybe_unused]] char**& argv) {
#ifdef SWARMFIELD_MPI
  if (StartedByLauncher()) return std::make_unique<MpiRanks>(argc, argv);
#endif
  return std::make_unique<Ranks>();
}
