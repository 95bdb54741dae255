#pragma once
// A few threads kept for the life of the program, so that work split into
// jobs can run side by side without starting threads each time.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
 public:
  // `threads` counts the caller of Join too: threads - 1 are started.
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int Threads() const { return static_cast<int>(workers_.size()) + 1; }
  // Runs job(0) … job(jobs - 1), each once, on the pool's threads and the
  // caller's, at most `threads` of them (0: all): Start hands the jobs to
  // the pool's threads and returns at once; Join takes the caller into the
  // jobs left and returns when all are done. `job` must outlive Join. One
  // round at a time.
  void Start(int jobs, const std::function<void(int)>& job, int threads = 0);
  void Join();

 private:
  void Work();
  void Serve(int index);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(int)>* job_ = nullptr;
  int jobs_ = 0;
  int next_ = 0;
  // The workers that take jobs this round.
  int working_ = 0;
  // Workers that have not yet finished the current round.
  int busy_ = 0;
  std::uint64_t round_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};
