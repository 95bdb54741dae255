/*
 * Hands batches of numbered jobs to threads that sleep in between. The Round constructor fills the
 * shared fields under mutex_, raises round_ and wakes the workers; they, in Serve, and the joining
 * thread, in Join, then draw job numbers from next_ through Work. Each worker counts busy_ down
 * when it is through, and End waits for zero before it forgets the job and releases the pool.
 */
#include "TaskPool.h"

#include <stdexcept>
#include <utility>

TaskPool::TaskPool(int threads) {
  for (int i = 1; i < threads; ++i) workers_.emplace_back([this, i] { Serve(i - 1); });
}

TaskPool::~TaskPool() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void TaskPool::Work() {
  std::unique_lock lock(mutex_);
  while (next_ < jobs_) {
    const int i = next_++;
    const std::function<void(int)>& job = *job_;
    lock.unlock();
    std::exception_ptr error;
    try {
      job(i);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (error) {
      if (!error_) error_ = std::move(error);
      // Makes the loop's condition false for every thread, so the jobs not yet begun are skipped.
      next_ = jobs_;
    }
  }
}

void TaskPool::Serve(int index) {
  std::uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || round_ != seen; });
    if (stop_) return;
    seen = round_;
    if (index < working_) {
      lock.unlock();
      Work();
      lock.lock();
    }
    // Only once every worker is through may the round end and another
    // replace its job.
    if (--busy_ == 0) done_.notify_all();
  }
}

TaskPool::Round::Round(TaskPool& pool, int jobs, std::function<void(int)> job, int threads)
    : pool_(pool), job_(std::move(job)) {
  // Locking round_mutex_ again on this thread would wait for itself.
  if (pool_.round_thread_.load() == std::this_thread::get_id())
    throw std::logic_error("a round of this pool is already under way on this thread");
  hold_ = std::unique_lock(pool_.round_mutex_);
  pool_.round_thread_.store(std::this_thread::get_id());
  {
    const std::lock_guard lock(pool_.mutex_);
    pool_.job_ = &job_;
    pool_.jobs_ = jobs;
    pool_.next_ = 0;
    pool_.error_ = nullptr;
    const int workers = static_cast<int>(pool_.workers_.size());
    // The joining thread takes one place: `threads` of 3 lets two workers take jobs, and 1 leaves
    // them all to Join.
    pool_.working_ = threads <= 0 ? workers : threads - 1;
    // Workers that take no jobs count too, since each one wakes for the round and counts itself
    // down.
    pool_.busy_ = workers;
    ++pool_.round_;
  }
  pool_.wake_.notify_all();
}

TaskPool::Round::~Round() {
  if (ended_) return;
  {
    const std::lock_guard lock(pool_.mutex_);
    pool_.next_ = pool_.jobs_;
  }
  End();
}

void TaskPool::Round::Join() {
  if (ended_) throw std::logic_error("a round is joined once");
  pool_.Work();
  if (std::exception_ptr error = End()) std::rethrow_exception(error);
}

std::exception_ptr TaskPool::Round::End() {
  std::exception_ptr error;
  {
    std::unique_lock lock(pool_.mutex_);
    pool_.done_.wait(lock, [this] { return pool_.busy_ == 0; });
    pool_.job_ = nullptr;
    error = std::exchange(pool_.error_, nullptr);
  }
  ended_ = true;
  // Cleared while the mutex is still held, so it cannot wipe out the id the next round stores.
  pool_.round_thread_.store(std::thread::id());
  hold_.unlock();
  return error;
}
