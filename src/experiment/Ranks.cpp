#include "Ranks.h"

#include <cstdlib>
#include <iostream>

#ifdef SWARMFIELD_MPI
#include <mpi.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
#endif

namespace {

#ifdef SWARMFIELD_MPI

constexpr int kTagReport = 1;
constexpr int kTagDone = 2;
constexpr int kTagAlive = 3;
constexpr int kTagReady = 4;
constexpr int kTagGo = 5;

using SteadyClock = std::chrono::steady_clock;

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
  void SetTimeout(int seconds) override { timeout_ = std::chrono::seconds(seconds); }

  // Every rank tells rank 0 it is ready and waits for its word to go; rank
  // 0 waits for them until the timeout.
  std::vector<int> Barrier() override {
    unsigned long long none = 0;
    if (rank_ != 0) {
      MPI_Send(&none, 1, MPI_UNSIGNED_LONG_LONG, 0, kTagReady, MPI_COMM_WORLD);
      MPI_Recv(&none, 1, MPI_UNSIGNED_LONG_LONG, 0, kTagGo, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      last_sent_ = SteadyClock::now();
      return {};
    }
    std::vector<bool> ready(static_cast<std::size_t>(size_), false);
    int waiting_for = size_ - 1;
    const auto until = SteadyClock::now() + timeout_;
    while (waiting_for > 0 && SteadyClock::now() < until) {
      int waiting = 0;
      MPI_Status status;
      MPI_Iprobe(MPI_ANY_SOURCE, kTagReady, MPI_COMM_WORLD, &waiting, &status);
      if (waiting == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      MPI_Recv(&none, 1, MPI_UNSIGNED_LONG_LONG, status.MPI_SOURCE, kTagReady, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      ready[static_cast<std::size_t>(status.MPI_SOURCE)] = true;
      --waiting_for;
    }
    std::vector<int> missing;
    for (int r = 1; r < size_; ++r)
      if (!ready[static_cast<std::size_t>(r)]) missing.push_back(r);
    if (!missing.empty()) return missing;
    for (int r = 1; r < size_; ++r) MPI_Send(&none, 1, MPI_UNSIGNED_LONG_LONG, r, kTagGo, MPI_COMM_WORLD);
    heard_.assign(static_cast<std::size_t>(size_), SteadyClock::now());
    done_ranks_.assign(static_cast<std::size_t>(size_), false);
    return {};
  }

  void Send(const RunReport& report) override {
    std::array<unsigned long long, 2> message = {report.index, static_cast<unsigned long long>(report.status)};
    MPI_Send(message.data(), 2, MPI_UNSIGNED_LONG_LONG, 0, kTagReport, MPI_COMM_WORLD);
    last_sent_ = SteadyClock::now();
  }
  // Four times within the timeout, and at least every second.
  void KeepAlive() override {
    const auto every = std::min<SteadyClock::duration>(timeout_ / 4, std::chrono::seconds(1));
    if (SteadyClock::now() - last_sent_ < every) return;
    unsigned long long none = 0;
    MPI_Send(&none, 1, MPI_UNSIGNED_LONG_LONG, 0, kTagAlive, MPI_COMM_WORLD);
    last_sent_ = SteadyClock::now();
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
      const auto source = static_cast<std::size_t>(status.MPI_SOURCE);
      if (source < heard_.size()) heard_[source] = SteadyClock::now();
      if (status.MPI_TAG == kTagReport) {
        reports.push_back({static_cast<std::size_t>(message[0]), static_cast<RunStatus>(message[1])});
      } else if (status.MPI_TAG == kTagDone) {
        if (source < done_ranks_.size()) done_ranks_[source] = true;
        ++done_;
      }
    }
    return done_ == size_ - 1;
  }

  std::vector<int> Silent() const override {
    std::vector<int> silent;
    const auto now = SteadyClock::now();
    for (std::size_t r = 1; r < heard_.size(); ++r)
      if (!done_ranks_[r] && now - heard_[r] > timeout_) silent.push_back(static_cast<int>(r));
    return silent;
  }

  void AbortAll(int status) override { MPI_Abort(MPI_COMM_WORLD, status); }

 private:
  int rank_ = 0;
  int size_ = 1;
  int done_ = 0;
  SteadyClock::duration timeout_ = std::chrono::seconds(kDefaultRankTimeout);
  // Rank 0: when each rank was last heard from, and which are done.
  std::vector<SteadyClock::time_point> heard_;
  std::vector<bool> done_ranks_;
  // The others: when this rank last sent rank 0 anything.
  SteadyClock::time_point last_sent_ = SteadyClock::now();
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

void Ranks::Abort(int status) {
  std::cerr << std::flush;
  AbortAll(status);
  std::_Exit(status);
}

std::unique_ptr<Ranks> MakeRanks([[maybe_unused]] int& argc, [[maybe_unused]] char**& argv) {
#ifdef SWARMFIELD_MPI
  if (StartedByLauncher()) return std::make_unique<MpiRanks>(argc, argv);
#endif
  return std::make_unique<Ranks>();
}
