#pragma once
// Many runs at once: replicates of one set of options (--runs), or an
// experiment file that sweeps options over combinations of values, each
// with its replicates. A plan gives every run with its own options.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "RunOptions.h"

enum class TableFormat { kTsv, kCsv };

struct PlannedRun {
  int id = 0;  // 1, 2, … in plan order
  std::size_t combination = 0;
  int replicate = 0;  // 0-based; the seed is the combination's seed plus this
  RunOptions options;
  std::string folder;  // "run-0001", inside the plan's output folder
};

// No plan holds more runs than this.
inline constexpr std::uint64_t kMaxPlanRuns = 10000000;

// How the combinations are made from the swept keys: every combination of
// their values (grid), or `samples` combinations drawn from their ranges,
// each key's value drawn on its own (random) or from each of `samples`
// equal strata of its range once (lhs, a Latin hypercube).
enum class Design { grid, random, lhs };

// One swept value as the run's option holds it.
using SweptValue = std::variant<bool, std::uint64_t, std::string>;

// A plan keeps the sweep, not its product: a run's options are made from its
// index when asked for, so that a plan of millions of runs stays small.
struct Plan {
  std::string name;
  std::filesystem::path out;
  int replicates = 1;
  // The replicates' seeds when the file lists them; else the seeds are the
  // combination's seed plus the replicate's number.
  std::vector<std::uint32_t> seeds;
  Design design = Design::grid;
  std::size_t samples = 0;          // combinations of a random or lhs design
  std::uint64_t design_seed = 1;    // their draws' own stream
  // The swept keys in the file's order; the first varies slowest.
  std::vector<std::string> swept;
  // Each swept key's values as TOML literals, in the file's order (for a
  // random or lhs design, its range as the file gives it, once).
  std::vector<std::vector<std::string>> sweep_values;
  // The same values as the option holds them, and as the tables show them
  // (for a random or lhs design, one per combination).
  std::vector<std::vector<SweptValue>> sweep_settings;
  std::vector<std::vector<std::string>> sweep_texts;
  // The options every run shares before the sweep and the seeds apply.
  RunOptions base;
  // How the tables are written (--format).
  TableFormat table_format = TableFormat::kTsv;
  // Each scenario's entries, read once, by the path the runs name it with.
  std::map<std::string, std::shared_ptr<const ScenarioEntries>> scenarios;
  // The SHA-256 of the bytes each of them was read from, by the same path.
  std::map<std::string, std::string> scenario_sha256;
  // `--only`: the indices (0-based) of the runs to run, finished or not;
  // empty for all.
  std::set<std::size_t> only;

  std::size_t CombinationCount() const;
  std::size_t RunCount() const { return CombinationCount() * static_cast<std::size_t>(replicates); }
  // Which of each swept key's values combination `c` takes.
  std::vector<std::size_t> ValueIndices(std::size_t c) const;
  // Replicate `r`'s seed in a combination whose options hold `seed`.
  std::uint32_t ReplicateSeed(std::uint32_t seed, int r) const;
  // Combination `c`'s text of each swept key's value, in the keys' order.
  std::vector<std::string> Combination(std::size_t c) const;
  // The options of combination `c` before its replicate's seed applies.
  RunOptions CombinationOptions(std::size_t c) const;
  // The run at `index` (0-based) of the plan's order.
  PlannedRun Run(std::size_t index) const;
};

// `--runs K`: K replicates of `options`, seeds S, S+1, … from its seed.
// Throws UsageError, also for more than kMaxPlanRuns runs.
Plan PlanReplicates(const RunOptions& options, int runs);

// `--experiment FILE`: `command_line` holds the runner's options as given,
// `given` the long names (without dashes) that the command line set
// explicitly; those win over the file's base options and may not be swept.
// Every problem is reported as "FILE:LINE: …" in a UsageError, before
// anything runs; more than kMaxPlanRuns runs are refused on their count,
// before any value is read.
Plan PlanExperiment(const std::filesystem::path& file, const RunOptions& command_line,
                    const std::set<std::string>& given);

// `--only 3,7-9`: run numbers as runs.tsv gives them (1-based), ranges
// inclusive, as 0-based indices; throws UsageError for a number outside
// 1 … `run_count` or a list that is not of this form.
std::set<std::size_t> ParseRunList(const std::string& text, std::size_t run_count);

// The values of a range from `from` to `to` by `step` (step > 0): from +
// i × step for i = 0, 1, … while it does not pass `to`, reckoned in decimal
// from the numbers' shortest decimal forms, so 0.1 to 0.3 by 0.1 ends on
// 0.3 itself. Each value is the double nearest that decimal. Throws
// std::invalid_argument when the numbers are not finite, step is not
// positive, `to` is below `from`, there are more than `most` values or the
// three are too far apart in scale to reckon exactly.
std::vector<double> DecimalRange(double from, double to, double step, std::uint64_t most);

// Checks what a plan asks of each run (a count of ticks or steps, a usable
// field and scenario), and leaves each run its scenario's entries, read
// once; throws UsageError.
void CheckPlan(Plan& plan);

// Where an experiment's runs come from: the program's build, when, where
// and how it was started. experiment.toml keeps it in its [provenance] table.
struct Provenance {
  std::string commit, build_type, compiler;
  std::string date;     // UTC, ISO 8601: 2026-01-31T12:00:00Z
  std::string host;
  std::string command;  // the command line, each word quoted for a POSIX shell
  // Commits of other programs that ran earlier runs of the experiment
  // (--continue-anyway), oldest first.
  std::vector<std::string> earlier_commits;
};
// This program's build, now, on this host, started with `args` (argv).
Provenance ThisRunsProvenance(const std::vector<std::string>& args);
// `args` as one line a POSIX shell reads back into the same words: words of
// plain characters as they are, others in single quotes, and words with
// control characters or bytes that are not UTF-8 in $'…' with \xNN.
std::string ShellCommandLine(const std::vector<std::string>& args);

// The resolved experiment as TOML: the program's version, the provenance
// with each scenario's SHA-256, every option, the sweep, each run's seed and
// folder. Given back to --experiment it repeats the experiment.
// Written as it is made: a plan of millions of runs gives a file of hundreds
// of megabytes.
void WriteResolvedExperiment(std::ostream& out, const Plan& plan, const std::string& version,
                             const Provenance& provenance);

// Whether `key` is an option an experiment file may set ("seed", "reward").
bool IsOptionKey(std::string_view key);

// The text of an option's value as the tables show it ("pattern", "true", "2000").
std::string OptionValueText(const std::string& key, const RunOptions& options);
