#pragma once
// Where a step's swarm file calls go while the step runs on: the bots'
// writer thread implements it, so the world drives that thread without
// knowing the files.

class SwarmFile;
struct BehaviorState;

// One call of a leader's swarm file, to be made on the writer's thread.
struct SwarmFileWork {
  enum class Call { kCreate, kAppendRows, kClose };
  Call call;
  SwarmFile* file;
  int swarm_number;
  BehaviorState* behavior;  // kAppendRows only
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
