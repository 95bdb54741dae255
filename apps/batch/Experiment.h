#pragma once
// Many runs at once: replicates of one set of options (--runs), or an
// experiment file that sweeps options over combinations of values, each
// with its replicates. A plan lists every run with its own options.

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "RunOptions.h"

struct PlannedRun {
  int id = 0;  // 1, 2, … in plan order
  std::size_t combination = 0;
  int replicate = 0;  // 0-based; the seed is the combination's seed plus this
  RunOptions options;
  std::string folder;  // "run-0001", inside the plan's output folder
};

struct Plan {
  std::string name;
  std::filesystem::path out;
  int replicates = 1;
  // The swept keys in the file's order, and for every combination the text
  // of each key's value in that order.
  std::vector<std::string> swept;
  std::vector<std::vector<std::string>> combinations;
  // Each swept key's values as TOML literals, in the file's order.
  std::vector<std::vector<std::string>> sweep_values;
  // The options every run shares before the sweep and the seeds apply.
  RunOptions base;
  std::vector<PlannedRun> runs;
};

// `--runs K`: K replicates of `options`, seeds S, S+1, … from its seed.
// Throws UsageError.
Plan PlanReplicates(const RunOptions& options, int runs);

// `--experiment FILE`: `command_line` holds the runner's options as given,
// `given` the long names (without dashes) that the command line set
// explicitly; those win over the file's base options and may not be swept.
// Every problem is reported as "FILE:LINE: …" in a UsageError, before
// anything runs.
Plan PlanExperiment(const std::filesystem::path& file, const RunOptions& command_line,
                    const std::set<std::string>& given);

// Checks what a plan asks of each run (a count of ticks or steps, a usable
// field and scenario), and leaves each run its scenario's entries, read
// once; throws UsageError.
void CheckPlan(Plan& plan);

// The resolved experiment as TOML: every option, the sweep, each run's seed
// and folder, the program's version. Given back to --experiment it repeats
// the experiment.
std::string ResolvedExperiment(const Plan& plan, const std::string& version);

// The text of an option's value as the tables show it ("pattern", "true", "2000").
std::string OptionValueText(const std::string& key, const RunOptions& options);
