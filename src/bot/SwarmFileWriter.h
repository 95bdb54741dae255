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

class SwarmFile;
class World;
struct BehaviorState;

// One call of a leader's swarm file, to be made on the writer's thread.
struct SwarmFileWork {
  enum class Call { kCreate, kAppendRows, kClose };
  Call call;
  SwarmFile* file;
  int swarm_number;
  BehaviorState* behavior;  // kAppendRows only
};

class SwarmFileWriter {
 public:
  explicit SwarmFileWriter(World& world) : world_(world) {}
  // Finishes what was posted, then stops the thread.
  ~SwarmFileWriter();
  SwarmFileWriter(const SwarmFileWriter&) = delete;
  SwarmFileWriter& operator=(const SwarmFileWriter&) = delete;

  // A step begins: work posted from now on runs on the thread.
  void Begin() { accepting_ = true; }
  bool accepting() const { return accepting_; }
  // Queues one call. The file, and the table and world it writes, must stay
  // until `Drain` or `Finish`.
  void Post(const SwarmFileWork& work);
  // Waits until everything posted has run.
  void Drain();
  // The step ends: waits, takes no more work, and throws what a call threw
  // (the calls after it did not run).
  void Finish();
  // The same when the step is left by an exception, which goes on: what a
  // call threw is dropped.
  void Abandon() noexcept;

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
