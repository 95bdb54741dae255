#pragma once
// Start-up's emptying of Learning_Output without waiting for it. A folder
// of a few hundred thousand swarm files takes minutes to empty; instead it
// is renamed aside at once ("Learning_Output.emptying-<n>", in the same
// folder, so the rename is atomic) and made afresh empty, and the old one
// is emptied afterwards: its regular .txt files are deleted and everything
// else in it (other files, links, folders) is moved back, so that once the
// sweep is done the output folder holds exactly what emptying in place
// leaves. A folder left aside by a program that ended mid-sweep is finished
// by the next start.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/OutputFile.h"

// The name prefix of a Learning_Output set aside to be emptied.
inline constexpr const char* kLearningAsidePrefix = "Learning_Output.emptying-";

class LearningFolderSweep {
 public:
  struct Progress {
    std::uint64_t done = 0;   // entries dealt with
    std::uint64_t total = 0;  // entries in the folders set aside, once listed
  };

  // Start-up's half: Learning_Output is made, or set aside and made afresh
  // (with the old one's permissions), and the folders left aside by earlier
  // starts are taken on. Where it cannot be set aside (a mount point, a
  // folder this process may not empty, a link or a file in its place) it is
  // emptied at once, as PrepareLearningFolder does, with its failure.
  std::optional<OutputFailure> SetAside(const std::filesystem::path& output_dir);

  // Whether anything is left to sweep.
  bool pending() const { return !aside_.empty(); }

  // Empties the folders set aside and removes them. Stops between two
  // entries once `stop` says so; what is left stays aside for the next
  // start. `progress` (when given) hears how far it got, now and then and
  // at the end. The first failure to delete a file is returned; such a file
  // and its folder stay aside.
  std::optional<OutputFailure> Sweep(const std::function<bool()>& stop = {},
                                     const std::function<void(const Progress&)>& progress = {});

 private:
  std::filesystem::path output_dir_;
  std::vector<std::string> aside_;  // names inside the output folder
};

// A sweep on one thread of its own, owned by whoever starts it (the main
// window): its destruction stops the sweep between two entries and joins
// the thread.
class LearningFolderSweeper {
 public:
  explicit LearningFolderSweeper(LearningFolderSweep sweep);
  ~LearningFolderSweeper();
  LearningFolderSweeper(const LearningFolderSweeper&) = delete;
  LearningFolderSweeper& operator=(const LearningFolderSweeper&) = delete;

  // Asks the sweep to stop and waits for its thread.
  void Stop();
  bool finished() const { return finished_.load(); }
  LearningFolderSweep::Progress progress() const { return {done_.load(), total_.load()}; }
  // The sweep's failure, once it has finished; once.
  std::optional<OutputFailure> TakeFailure();

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> total_{0};
  std::mutex mutex_;
  std::optional<OutputFailure> failure_;  // guarded by mutex_
  LearningFolderSweep sweep_;
  std::thread thread_;
};
