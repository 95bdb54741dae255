#pragma once
// Where a step's swarm file calls go while the step runs on: the bots'
// writer thread implements it, so the world drives that thread without
// knowing the files.

class SwarmFile;
struct BehaviorState;

// The right to touch what the swarm file calls touch: the files, the
// leaders' tables, the shared row labels, the kept folder and the world's
// failure. One thread at a time holds one: the writer's while it makes the
// calls posted to it, else the step's for a call made in its place once
// nothing posted is left. No call is made without one, and only those two
// make one.
class SwarmFileTurn {
 public:
  SwarmFileTurn(const SwarmFileTurn&) = delete;
  SwarmFileTurn& operator=(const SwarmFileTurn&) = delete;

 private:
  SwarmFileTurn() = default;
  friend class SwarmFileWriter;
  friend class SwarmFile;
};

// One call of a leader's swarm file, to be made on the writer's thread. The
// step that posts it cannot reach the file or the table through it: only a
// turn opens them.
class SwarmFileWork {
 public:
  enum class Call { kCreate, kAppendRows, kClose };
  // `behavior` for kAppendRows only, `leader_id` for kCreate.
  SwarmFileWork(Call call, SwarmFile& file, int swarm_number, BehaviorState* behavior = nullptr,
                int leader_id = 0)
      : call_(call), swarm_number_(swarm_number), leader_id_(leader_id), file_(&file), behavior_(behavior) {}

  Call call() const { return call_; }
  int swarm_number() const { return swarm_number_; }
  int leader_id() const { return leader_id_; }
  SwarmFile& file(const SwarmFileTurn&) const { return *file_; }
  BehaviorState& behavior(const SwarmFileTurn&) const { return *behavior_; }

 private:
  Call call_;
  int swarm_number_;
  int leader_id_;
  SwarmFile* file_;
  BehaviorState* behavior_;
};

class SwarmFileSink {
 public:
  virtual ~SwarmFileSink() = default;
  SwarmFileSink() = default;
  SwarmFileSink(const SwarmFileSink&) = delete;
  SwarmFileSink& operator=(const SwarmFileSink&) = delete;

  // A step begins: work posted from now on runs on the thread.
  virtual void Begin() = 0;
  virtual bool accepting() const = 0;
  // Queues one call. The file, and the table and world it writes, must stay
  // until `Drain` or `Finish`.
  virtual void Post(const SwarmFileWork& work) = 0;
  // Waits until everything posted has run.
  virtual void Drain() = 0;
  // The step ends: waits, takes no more work, and throws what a call threw
  // (the calls after it did not run).
  virtual void Finish() = 0;
  // The same when the step is left by an exception, which goes on: what a
  // call threw is dropped.
  virtual void Abandon() noexcept = 0;
};
