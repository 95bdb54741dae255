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
// A step is one round of the writer's pool, whose one job makes the posted
// calls, holding the turn (SwarmFileTurn) that opens them, until the step
// ends; the round is joined before the step goes on past its end, however
// it ends.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "base/TaskPool.h"
#include "world/SwarmFileSink.h"

class World;

class SwarmFileWriter final : public SwarmFileSink {
 public:
  explicit SwarmFileWriter(World& world) : world_(world) {}
  // Finishes what was posted; what a call threw is dropped.
  ~SwarmFileWriter() override { Abandon(); }

  void Begin() override;
  bool accepting() const override { return round_.has_value(); }
  void Post(const SwarmFileWork& work) override;
  void Drain() override;
  void Finish() override;
  void Abandon() noexcept override;

 private:
  // The round's job: makes the calls posted until the step ends.
  void Serve();
  // The step ends: the job returns once nothing posted is left.
  void Close();

  World& world_;
  TaskPool pool_{2};
  std::mutex mutex_;
  std::condition_variable posted_;
  std::condition_variable done_;
  // Guarded by mutex_.
  std::vector<SwarmFileWork> queue_;
  bool busy_ = false;     // the job is making calls taken from the queue
  bool waiting_ = false;  // the job sleeps and wants a signal
  bool closed_ = false;   // the step is over: no more posts
  bool failed_ = false;   // a call threw: the step's later calls are not made
  // The step under way; last, so that it is joined before the rest goes.
  std::optional<TaskPool::Round> round_;
};
