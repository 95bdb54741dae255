#include "SwarmFileWriter.h"

#include "LearningFiles.h"

#include <utility>

SwarmFileWriter::~SwarmFileWriter() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  posted_.notify_one();
  thread_.join();
}

void SwarmFileWriter::Post(const SwarmFileWork& work) {
  if (!thread_.joinable()) thread_ = std::thread([this] { Work(); });
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(work);
    // One signal per sleep: the posts that follow before the thread wakes
    // find their work taken with this one's.
    wake = std::exchange(waiting_, false);
  }
  if (wake) posted_.notify_one();
}

void SwarmFileWriter::Drain() {
  if (!thread_.joinable()) return;
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void SwarmFileWriter::Finish() {
  Drain();
  accepting_ = false;
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void SwarmFileWriter::Abandon() noexcept {
  Drain();
  accepting_ = false;
  error_ = nullptr;
}

void SwarmFileWriter::Work() {
  std::vector<SwarmFileWork> batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty() && !stop_) {
      waiting_ = true;
      posted_.wait(lock, [this] { return !queue_.empty() || stop_; });
      waiting_ = false;
    }
    if (queue_.empty()) return;  // stopped with nothing left
    batch.swap(queue_);
    busy_ = true;
    lock.unlock();
    for (const SwarmFileWork& work : batch) {
      if (error_) break;
      try {
        SwarmFile::Run(world_, work);
      } catch (...) {
        error_ = std::current_exception();
      }
    }
    batch.clear();
    lock.lock();
    busy_ = false;
    if (queue_.empty()) done_.notify_all();
  }
}
