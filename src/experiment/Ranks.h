#pragma once
// The processes an experiment is spread over: one, or the ranks of an MPI
// job. Rank 0 hears of every run's end and writes the tables; the others
// only run their share. Only the main thread talks to other ranks.

#include <cstddef>
#include <memory>
#include <vector>

// How a run ended.
enum class RunStatus { Finished, Stopped, Failed };

struct RunReport {
  std::size_t index = 0;  // into the plan's runs
  RunStatus status = RunStatus::Failed;
};

class Ranks {
 public:
  virtual ~Ranks() = default;
  virtual int Rank() const { return 0; }
  virtual int Size() const { return 1; }
  // Every rank waits here for the others.
  virtual void Barrier() {}
  // Not rank 0: a run of this rank ended.
  virtual void Send(const RunReport& /*report*/) {}
  // Not rank 0: this rank has nothing more to send.
  virtual void SendDone() {}
  // Rank 0: appends the reports that have arrived; returns whether every
  // other rank is done.
  virtual bool Receive(std::vector<RunReport>& /*reports*/) { return true; }
};

// MPI's ranks when the process was started by an MPI launcher and the
// runner was built with MPI; else the process alone. Made once, from the
// main thread; MPI ends when the object goes.
std::unique_ptr<Ranks> MakeRanks(int& argc, char**& argv);
