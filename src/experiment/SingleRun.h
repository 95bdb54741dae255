#pragma once
// One headless run: checks the options, builds the world as the desktop
// program does, runs it and leaves its files. Independent of any other run
// in the process.

#include <filesystem>
#include <memory>

#include "RunOptions.h"

class World;

// Watches a run from outside, for tables over many runs.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // Once the world is built, before the first iteration or step; false
  // ends the run before it (it then closes as at its end).
  virtual bool Started(const World& /*world*/) { return true; }
  // After every iteration or step; false stops the run there (it then
  // closes as at its end).
  virtual bool Advanced(const World& world) = 0;
  // Once the run has closed, before its world goes.
  virtual void Closed(const World& world) = 0;
};

// Throws UsageError when `path`, given as `--option`, names something that
// is not a folder, or lies inside one. A place that cannot even be looked at
// is not bad input: the run reports it as a file it cannot write.
void RequireFolderOrNothing(const char* option, const std::filesystem::path& path);
// --learning-store is files or sqlite, and sqlite writes learning output.
// Throws UsageError.
void CheckLearningStoreOption(const RunOptions& o);
// The run's scenario: the entries read before, else read now; null when
// there is none. Throws UsageError.
std::shared_ptr<const ScenarioEntries> RunScenario(const RunOptions& options);
// The checks of a run's own inputs that read but write nothing: the field,
// the output folder and the scenario, which is kept in `options` for the
// run. Throws UsageError.
void CheckRunInputs(RunOptions& options);

// Exit status: 0; 1 when an output file could not be written (the run stops
// there, closed); 128 + the signal when SIGINT or SIGTERM stopped it (once
// InstallStopSignals has run). Throws UsageError for bad input before
// anything is written. `show_progress` draws the bar.
int RunSingle(const RunOptions& options, bool show_progress);
// The same, watched by `observer` (may be null). Taken by value: the run
// lets go of the scenario's entries once their things are placed.
int RunSingle(RunOptions options, bool show_progress, RunObserver* observer);
