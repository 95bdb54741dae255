#pragma once
// The runner's side of checkpoints: what a checkpoint of a run records of
// its options and progress, resuming from one, and writing one.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "RunOptions.h"
#include "sim/Checkpoint.h"

class Driver;
class World;

// How far a run has got: driver iterations (--ticks) or bare steps (--steps).
struct RunProgress {
  bool counts_steps = false;
  std::uint64_t done = 0;
};

// What a checkpoint of this run records as its settings: every option a
// resumed run must repeat, by its command-line name, then the progress.
std::vector<std::pair<std::string, std::string>> RunSettings(const RunOptions& options,
                                                             const RunProgress& progress);

// Checks --checkpoint and --checkpoint-every before anything is written;
// throws UsageError.
void CheckCheckpointOptions(const RunOptions& options);

// Reads --resume FILE into `fresh` (a new, empty world) and checks it
// against the options: a damaged or foreign file, an option that differs
// from the checkpoint's, a count that ends before the checkpoint, or output
// files that are no longer there as the checkpoint left them are UsageError,
// and nothing is touched. Returns what the checkpoint holds beside the world
// and sets `progress` to where it was taken.
CheckpointInfo LoadRunCheckpoint(const RunOptions& options, World& fresh, RunProgress& progress);

// Writes the whole world, the driver's controls, the run's settings and its
// files' lengths to --checkpoint FILE, atomically. This is what the end of a
// run with --checkpoint, every --checkpoint-every and a stop signal call.
// Empty on success, else the message (the file and the reason).
std::optional<std::string> SaveRunCheckpoint(const RunOptions& options, World& world, const Driver& driver,
                                             const RunProgress& progress);
