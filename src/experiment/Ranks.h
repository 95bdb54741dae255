#pragma once
// The processes an experiment is spread over: one, or the ranks of an MPI
// job. Rank 0 hears of every run's end and writes the tables; the others
// only run their share. Only the main thread talks to other ranks.
//
// A rank may die, or hang, without the launcher ending the job. So the
// other ranks tell rank 0 now and then that they are alive, and rank 0
// gives up a rank it has heard nothing from for the timeout: it says which
// and ends every rank (Abort), rather than wait for it for ever.

#include <cstddef>
#include <memory>
#include <vector>

// How a run ended.
enum class RunStatus { Finished, Stopped, Failed };

struct RunReport {
  std::size_t index = 0;  // into the plan's runs
  RunStatus status = RunStatus::Failed;
};

// The default of --rank-timeout, in seconds.
inline constexpr int kDefaultRankTimeout = 60;

class Ranks {
 public:
  virtual ~Ranks() = default;
  virtual int Rank() const { return 0; }
  virtual int Size() const { return 1; }
  // How long rank 0 waits for word from a rank; set before Barrier.
  virtual void SetTimeout(int /*seconds*/) {}
  // Every rank waits here for the others. On rank 0, the ranks that did not
  // come within the timeout (then the others are still waiting: Abort).
  virtual std::vector<int> Barrier() { return {}; }
  // Not rank 0: a run of this rank ended.
  virtual void Send(const RunReport& /*report*/) {}
  // Not rank 0: tells rank 0 this rank is alive; call often, it sends only
  // now and then.
  virtual void KeepAlive() {}
  // Not rank 0: this rank has nothing more to send.
  virtual void SendDone() {}
  // Rank 0: appends the reports that have arrived; returns whether every
  // other rank is done.
  virtual bool Receive(std::vector<RunReport>& /*reports*/) { return true; }
  // Rank 0: the ranks not done that it has heard nothing from for the
  // timeout, in order.
  virtual std::vector<int> Silent() const { return {}; }
  // Ends every rank now with `status`: with a rank gone there is no ending
  // them together.
  [[noreturn]] void Abort(int status);

 protected:
  // Ends the other ranks with this one, if it can.
  virtual void AbortAll(int /*status*/) {}
};

// MPI's ranks when the process was started by an MPI launcher and the
// runner was built with MPI; else the process alone. Made once, from the
// main thread; MPI ends when the object goes.
std::unique_ptr<Ranks> MakeRanks(int& argc, char**& argv);
