#pragma once
// What a run leaves for the tables over many runs: its end-of-run measures
// (kept in its folder as the finished mark), and the experiment's tables
// runs.tsv and summary.tsv built from the run folders.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Experiment.h"
#include "Measures.h"
#include "SingleRun.h"
#include "world/World.h"

inline constexpr const char* kFinishedMarkName = "finished.tsv";
// A finished run's samples, in its folder beside the mark.
inline constexpr const char* kRunSeriesName = "timeseries.tsv";
inline constexpr const char* kRunsTableName = "runs.tsv";
inline constexpr const char* kSummaryTableName = "summary.tsv";
inline constexpr const char* kTimeSeriesTableName = "timeseries.tsv";

// ---- The experiment's tables, as analysis tools read them --------------
// Every table of the runner writes its values through these, so that each
// reads the same: "NA" for a missing value, numbers in their shortest exact
// form, fields quoted only where the format needs it.

// (TableFormat, tsv or csv, is declared with the Plan that carries it.)
inline constexpr const char* kMissingValue = "NA";

// The shortest text that reads back as exactly `v`: whole numbers below
// 10^15 as integers ("1000000", never "1e+06"), others as std::to_chars
// gives them ("0.1", "1e-07"), "inf" and "-inf", NaN as kMissingValue.
std::string TableNumber(double v);
std::string TableNumber(std::int64_t v);
std::string TableNumber(std::uint64_t v);
inline std::string TableNumber(int v) { return TableNumber(std::int64_t{v}); }
inline std::string TableNumber(std::uint32_t v) { return TableNumber(std::uint64_t{v}); }
template <class T>
std::string TableNumber(const std::optional<T>& v) {
  return v ? TableNumber(*v) : kMissingValue;
}
// One row: the fields separated by tabs (TSV) or commas (CSV), a field
// quoted as RFC 4180 does when it holds the separator, a quote or a line
// end (also in TSV, as pandas reads it), then "\n" (TSV) or "\r\n" (CSV).
std::string TableLine(const std::vector<std::string>& fields, TableFormat format);
// "runs.tsv" as the format names it ("runs.csv").
std::string TableFileName(const std::string& tsv_name, TableFormat format);

// ---- What a run leaves -----------------------------------------------

struct RunMeasures {
  int batteries = 0, bots = 0, adversaries = 0, wires = 0;
  int bots_in_swarm = 0;
  int swarms_formed = 0;
  PopulationCounters counters;
  std::optional<double> mean_bot_energy;
  std::optional<std::int64_t> max_bot_age, max_adversary_age;
  // The first tick (or step) at whose end no bot was left, after one was
  // seen; ticks as the statistics count them.
  std::optional<std::uint64_t> no_bot_tick;
  // The last tick run, as the statistics count it; none for bare steps.
  std::optional<std::uint32_t> end_tick;
  // The user's measures at the end of the run.
  std::vector<double> user;
  double wall_seconds = 0.0;
};

// A run's samples: the statistics columns then the user's measures, per
// sample tick.
struct RunSeries {
  std::vector<std::uint32_t> ticks;
  std::vector<std::vector<double>> rows;
};

// Measures a run as it goes: the end-of-run measures, and the samples of
// `options` (its sample interval, measures and stop condition, which must
// have passed CheckMeasureOptions), kept as its series when `keep_series`
// (a single run needs them only for its stop condition). `go_on` is asked
// after every iteration.
class MeasuringObserver final : public RunObserver {
 public:
  explicit MeasuringObserver(const RunOptions& options, bool keep_series = false, std::function<bool()> go_on = {});
  ~MeasuringObserver() override;
  bool Started(const World& world) override;
  bool Advanced(const World& world) override;
  void Closed(const World& world) override;

  const RunMeasures& measures() const { return measures_; }
  RunMeasures& measures() { return measures_; }
  const RunSeries& series() const { return series_; }
  std::uint64_t advanced() const { return advanced_; }
  bool closed() const { return closed_; }
  // Whether the stop condition ended the run.
  bool stopped_by_condition() const { return stopped_by_condition_; }
  // Whether the run did all it was asked: its count, or until its stop
  // condition held.
  bool Complete(std::uint64_t wanted) const {
    return closed_ && (advanced_ == wanted || stopped_by_condition_);
  }
  // Whether the close saved a best bot.
  bool saved_best_bot() const { return saved_best_bot_; }

 private:
  // Takes the sample of this tick; true when the stop condition holds.
  bool Sample(const World& world);

  std::function<bool()> go_on_;
  bool counts_steps_;
  bool keep_series_;
  std::uint64_t sample_every_;
  std::unique_ptr<MeasureExpressions> expressions_;
  RunMeasures measures_;
  RunSeries series_;
  std::optional<std::uint32_t> last_sample_tick_;
  std::uint64_t advanced_ = 0;
  bool seen_bot_ = false;
  bool closed_ = false;
  bool stopped_by_condition_ = false;
  bool saved_best_bot_ = false;
};

// A single run's closing line: ticks, things by kind, swarms formed, the
// files written and the time taken.
std::string RunSummaryLine(const RunOptions& options, const MeasuringObserver& observer, double seconds);

// The measure columns of a finished mark and of runs.tsv (after the run's
// id, folder, seed and swept values), the user's measures before "wall_s".
std::vector<std::string> MeasureColumns(const std::vector<UserMeasure>& user = {});
std::vector<std::string> MeasureFields(const RunMeasures& measures);

// The finished mark: the measures as a two-line table, after the run's
// samples (kRunSeriesName). Returns why they were not written completely
// ("cannot write FILE: REASON"), or nothing.
std::optional<std::string> WriteFinishedMark(const std::filesystem::path& folder, const MeasuringObserver& observer,
                                             const RunOptions& options);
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
  std::vector<std::string> columns;  // the statistics columns after "tick", then the user's measures
  std::vector<SummarySeries> series;  // combinations with a finished run
};

// The names the tables give the swept keys: "seed" swept is the seed of the
// combination's first replicate, "combination_seed", beside each run's own
// "seed".
std::vector<std::string> SweptColumns(const Plan& plan);

// Writes OUT/runs.tsv, OUT/timeseries.tsv, OUT/summary.tsv and
// OUT/compare.tsv (or .csv) from the finished runs' folders; returns the summary for the plot. Throws
// std::runtime_error naming a file that could not be written.
Summary WriteTables(const Plan& plan, TableFormat format = TableFormat::kTsv);
