// The programs allocate with jemalloc, told to ask the system for
// transparent huge pages. A large world's step reaches things and grid
// cells spread over gigabytes, and on 4 KiB pages nearly every such reach
// also misses the TLB: 2 MiB pages take a fifth to a quarter off a step of
// 100,000 to 1,000,000 things (bench/README.md). Only speed and memory
// depend on it; where the system keeps huge pages off, the advice is void.
// MALLOC_CONF in the environment overrides it (MALLOC_CONF=thp:never).
extern "C" {
const char* malloc_conf = "thp:always";
}
