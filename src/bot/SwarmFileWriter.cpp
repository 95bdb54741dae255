#include "SwarmFileWriter.h"

#include "LearningFiles.h"

#include <utility>

void SwarmFileWriter::Begin() {
  if (round_) return;
  {
    const std::lock_guard lock(mutex_);
    closed_ = false;
    failed_ = false;
  }
  round_.emplace(pool_, 1, [this](int) { Serve(); });
}

void SwarmFileWriter::Post(const SwarmFileWork& work) {
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    if (failed_) return;
    queue_.push_back(work);
    // One signal per sleep: the posts that follow before the job wakes
    // find their work taken with this one's.
    wake = std::exchange(waiting_, false);
  }
  if (wake) posted_.notify_one();
}

void SwarmFileWriter::Drain() {
  if (!round_) return;
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return (queue_.empty() && !busy_) || failed_; });
}

void SwarmFileWriter::Close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  posted_.notify_one();
}

void SwarmFileWriter::Finish() {
  if (!round_) return;
  Close();
  // Joining makes whatever the job had not begun on this thread, and
  // throws what a call threw.
  try {
    round_->Join();
  } catch (...) {
    round_.reset();
    throw;
  }
  round_.reset();
}

void SwarmFileWriter::Abandon() noexcept {
  if (!round_) return;
  Close();
  try {
    round_->Join();
  } catch (...) {  // the step is left by an exception of its own
  }
  round_.reset();
}

void SwarmFileWriter::Serve() {
  const SwarmFileTurn turn;
  std::vector<SwarmFileWork> batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty() && !closed_) {
      waiting_ = true;
      posted_.wait(lock, [this] { return !queue_.empty() || closed_; });
      waiting_ = false;
    }
    if (queue_.empty()) return;  // the step is over with nothing left
    batch.swap(queue_);
    busy_ = true;
    lock.unlock();
    try {
      for (const SwarmFileWork& work : batch) SwarmFile::Run(turn, world_, work);
    } catch (...) {
      lock.lock();
      failed_ = true;
      busy_ = false;
      queue_.clear();
      done_.notify_all();
      throw;
    }
    batch.clear();
    lock.lock();
    busy_ = false;
    if (queue_.empty()) done_.notify_all();
  }
}
