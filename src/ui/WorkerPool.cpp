/*
 * Runs numbered jobs on threads that sleep between rounds. Start publishes a round under mutex_
 * and wakes the workers; Join lends the caller to the same queue of jobs, then waits until busy_
 * is 0. Each Start needs its Join before the next one, as a round's job and counters are shared
 * state.
 */
#include "WorkerPool.h"

WorkerPool::WorkerPool(int threads) {
  for (int i = 1; i < threads; ++i) workers_.emplace_back([this, i] { Serve(i - 1); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void WorkerPool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (next_ < jobs_) {
    const int i = next_++;
    lock.unlock();
    (*job_)(i);
    lock.lock();
  }
}

void WorkerPool::Serve(int index) {
  std::uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Comparing round numbers lets a worker that was not yet waiting when Start notified still see
    // the new round.
    wake_.wait(lock, [&] { return stop_ || round_ != seen; });
    if (stop_) return;
    seen = round_;
    if (index < working_) {
      lock.unlock();
      Work();
      lock.lock();
    }
    // Only once every worker is through may Join return and a new round
    // replace the job.
    if (--busy_ == 0) done_.notify_all();
  }
}

void WorkerPool::Start(int jobs, const std::function<void(int)>& job, int threads) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = &job;
    jobs_ = jobs;
    next_ = 0;
    working_ = threads <= 0 ? static_cast<int>(workers_.size()) : threads - 1;
    busy_ = static_cast<int>(workers_.size());
    ++round_;
  }
  wake_.notify_all();
}

void WorkerPool::Join() {
  Work();
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return busy_ == 0; });
  job_ = nullptr;
}
