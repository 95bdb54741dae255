#pragma once
// A fixed set of threads that runs batches of jobs: the one way work is put
// on other threads (the paint's bands, the swarm-file writer, the runs of an
// experiment).
//
// A batch is a Round. While a Round lives it has the pool to itself: a
// second Round waits for it (or, on the same thread, is refused), so rounds
// cannot overlap. A Round owns its job, and is joined before it goes, also
// when its frame is left by an exception: no job of it runs on once the
// Round is gone. What a job throws, on any thread, ends the round early (no
// job begins after it) and is thrown again by Join once every job begun has
// ended.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TaskPool {
 public:
  // `threads` counts the thread that joins a round too: threads - 1 are
  // started, and kept until the pool goes.
  explicit TaskPool(int threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  int Threads() const { return static_cast<int>(workers_.size()) + 1; }

  class Round;

 private:
  void Serve(int index);
  // Runs the round's jobs not yet begun, one after another, on this thread.
  void Work();

  // Held by the Round under way, from its start to its join.
  std::mutex round_mutex_;
  std::atomic<std::thread::id> round_thread_{};

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  // The round under way, guarded by mutex_.
  const std::function<void(int)>* job_ = nullptr;
  int jobs_ = 0;
  int next_ = 0;
  int working_ = 0;  // workers that take jobs this round
  int busy_ = 0;     // workers not yet through the round
  std::exception_ptr error_;
  std::uint64_t round_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

class TaskPool::Round {
 public:
  // Hands job(0) … job(jobs - 1), each once, to the pool's threads and
  // returns at once; at most `threads` threads run them (0: all), the one
  // that joins counted. Waits while another thread's round has the pool;
  // throws std::logic_error when this thread's has it.
  Round(TaskPool& pool, int jobs, std::function<void(int)> job, int threads = 0);
  // Unless joined: no job begins any more, the jobs under way are waited
  // for, and what they threw is dropped (the frame is being left by an
  // exception of its own, or the caller chose not to hear).
  ~Round();
  Round(const Round&) = delete;
  Round& operator=(const Round&) = delete;

  // Takes this thread into the jobs left and returns once every job has
  // ended; then throws what the first job to fail threw. Once.
  void Join();

 private:
  // Waits for the workers, lets go of the pool; what a job threw.
  std::exception_ptr End();

  TaskPool& pool_;
  const std::function<void(int)> job_;
  std::unique_lock<std::mutex> hold_;
  bool ended_ = false;
};
