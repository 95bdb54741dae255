#pragma once
// What a run leaves for the tables over many runs: its end-of-run measures
// (kept in its folder as the finished mark), and the experiment's tables
// runs.tsv and summary.tsv built from the run folders.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Experiment.h"
#include "SingleRun.h"

inline constexpr const char* kFinishedMarkName = "finished.tsv";
inline constexpr const char* kRunsTableName = "runs.tsv";
inline constexpr const char* kSummaryTableName = "summary.tsv";

struct RunMeasures {
  int batteries = 0, bots = 0, adversaries = 0, wires = 0;
  int bots_in_swarm = 0;
  int swarms_formed = 0;
  int reproductions = 0;
  std::optional<double> mean_bot_energy;
  std::optional<std::int64_t> max_bot_age, max_adversary_age;
  // The first tick (or step) at whose end no bot was left, after one was seen.
  std::optional<std::uint64_t> no_bot_tick;
  double wall_seconds = 0.0;
};

// Measures a run as it goes. `go_on` is asked after every iteration.
class MeasuringObserver final : public RunObserver {
 public:
  explicit MeasuringObserver(std::function<bool()> go_on = {}) : go_on_(std::move(go_on)) {}
  void Started(const World& world) override;
  bool Advanced(const World& world) override;
  void Closed(const World& world) override;

  const RunMeasures& measures() const { return measures_; }
  RunMeasures& measures() { return measures_; }
  std::uint64_t advanced() const { return advanced_; }
  bool closed() const { return closed_; }
  // Whether the close saved a best bot.
  bool saved_best_bot() const { return saved_best_bot_; }

 private:
  std::function<bool()> go_on_;
  RunMeasures measures_;
  std::uint64_t advanced_ = 0;
  bool seen_bot_ = false;
  bool closed_ = false;
  bool saved_best_bot_ = false;
};

// A single run's closing line: ticks, things by kind, swarms formed, the
// files written and the time taken.
std::string RunSummaryLine(const RunOptions& options, const MeasuringObserver& observer, double seconds);

// The measure columns of runs.tsv (after the run's id, seed and swept values).
std::vector<std::string> MeasureColumns();
std::vector<std::string> MeasureFields(const RunMeasures& measures);

// The finished mark: the measures as a two-line table. Returns why it was
// not written completely ("cannot write FILE: REASON"), or nothing.
std::optional<std::string> WriteFinishedMark(const std::filesystem::path& folder, const RunMeasures& measures);
void RemoveFinishedMark(const std::filesystem::path& folder);
// The mark's measure fields, or nothing when the run has not finished.
std::optional<std::vector<std::string>> ReadFinishedMark(const std::filesystem::path& folder);

// Means and ranges over the replicates of one combination, per sample tick.
struct SummarySeries {
  std::string label;  // "reward=pattern", or the plan's name without a sweep
  std::vector<double> ticks;
  std::vector<std::size_t> n;  // replicates at each tick
  // Per statistics column, per tick; the 95% interval of the mean is the
  // mean itself where one replicate has the tick.
  std::vector<std::vector<double>> mean, min, max, ci_low, ci_high;
};
struct Summary {
  std::vector<std::string> columns;  // the statistics columns after "tick"
  std::vector<SummarySeries> series;  // combinations with a finished run
};

// Writes OUT/runs.tsv, OUT/summary.tsv and OUT/compare.tsv from the
// finished runs' folders;
// returns the summary for the plot. Throws std::runtime_error naming a file
// that could not be written.
Summary WriteTables(const Plan& plan);
