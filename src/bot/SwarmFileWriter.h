#pragma once
// The swarm files of a step, written on a thread of their own while the step
// goes on.
//
// A leader's file work is posted in the order the step asks for it and runs
// on the writer's thread in that order, so the files see the very same
// system calls as when each ran in its place. What that work decides for the
// simulation (whether a leader's table is clamped, the shared row labels,
// the first failure) is only read again after the step: the table by its
// bot's next step, the labels by the next step's files, the failure by
// whoever runs the world. So the step runs on, and `Finish` waits at its end
// until every file of the step is written.
//
// While the writer accepts work, the files, the leaders' tables, the row
// counter, the kept folder and the world's failure belong to its thread; the
// step touches none of them.

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "world/SwarmFileSink.h"

class World;

class SwarmFileWriter final : public SwarmFileSink {
 public:
  explicit SwarmFileWriter(World& world) : world_(world) {}
  // Finishes what was posted, then stops the thread.
  ~SwarmFileWriter() override;

  void Begin() override { accepting_ = true; }
  bool accepting() const override { return accepting_; }
  void Post(const SwarmFileWork& work) override;
  void Drain() override;
  void Finish() override;
  void Abandon() noexcept override;

 private:
  void Work();

  World& world_;
  bool accepting_ = false;
  std::mutex mutex_;
  std::condition_variable posted_;
  std::condition_variable done_;
  // Guarded by mutex_.
  std::vector<SwarmFileWork> queue_;
  bool busy_ = false;     // the thread is running a batch taken from the queue
  bool waiting_ = false;  // the thread sleeps and wants a signal
  bool stop_ = false;
  // Set by the thread, read after Drain.
  std::exception_ptr error_;
  std::thread thread_;  // started by the first Post
};
