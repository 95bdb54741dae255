/*
 * Measures a run while it goes on, leaves its results in the run's folder, and gathers the folders
 * of a plan into tables. MeasuringObserver takes samples as the world advances and counts the
 * things at the close. WriteFinishedMark then stores the samples and, after them, a two-line mark
 * that tells the run is done. WriteTables reads these back through ReadFinishedMark and
 * ReadRunSeries, passes over runs without a usable mark, and writes the run, time series and
 * summary tables. Numbers go out through TableNumber and come back through ParseNumber, so the two
 * must agree on how infinity and missing values are spelled.
 */
#include "Tables.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <locale>
#include <map>
#include <sstream>
#include <stdexcept>

#include "Compare.h"
#include "bot/LearningFiles.h"
#include "bot/Prey.h"
#include "stats/Statistics.h"
#include "base/Escape.h"
#include "base/OutputFile.h"
#include "world/World.h"

namespace fs = std::filesystem;

namespace {

// An empty field between two tabs is kept, but one after the last tab is dropped: "a\t\tb" gives
// three fields, "a\t" gives one and an empty line none. ReadFinishedMark counts the tabs as well
// for this reason.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    fields.push_back(line.substr(start, tab - start));
  if (start < line.size()) fields.push_back(line.substr(start));
  return fields;
}

// Written beside the target and renamed, so a table is never half there.
void WriteTable(const fs::path& path, const std::string& text) {
  if (const auto failure = WriteFileWhole(path, text))
    throw std::runtime_error("cannot write " + failure->Message());
}

// A number of a run's own files, as TableNumber wrote it; NaN for "NA" and
// for anything else that is not a number.
double ParseNumber(const std::string& text) {
  double v = std::numeric_limits<double>::quiet_NaN();
  const char* end = text.data() + text.size();
  if (text == "inf") return HUGE_VAL;
  if (text == "-inf") return -HUGE_VAL;
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  // The whole text must be used up, so "12x" gives NaN, and so does a number out of double's
  // range.
  return ec == std::errc() && ptr == end ? v : std::numeric_limits<double>::quiet_NaN();
}

// The series columns of a run of `measures`: "tick", the statistics
// columns, the user's measures.
std::vector<std::string> SeriesColumns(const std::vector<UserMeasure>& measures) {
  std::vector<std::string> columns = StatisticsColumns();
  for (const auto& [name, expression] : measures) columns.push_back(name);
  return columns;
}

// A finished run's samples as its file holds them (fields as written, the
// tick first); empty when the file is not this plan's.
std::vector<std::vector<std::string>> ReadRunSeries(const fs::path& file, std::size_t columns) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  if (!std::getline(in, line) || SplitTabs(line).size() != columns) return rows;
  while (std::getline(in, line)) {
    auto fields = SplitTabs(line);
    // One row of the wrong width discards the whole series, not just that row. The run then still
    // has its line in the runs table but adds nothing to the time series or the summary.
    if (fields.size() != columns) return {};
    rows.push_back(std::move(fields));
  }
  return rows;
}

bool AnyBot(const World& world) {
  return std::any_of(world.Things().begin(), world.Things().end(), [](const auto& t) { return t->Type() == ttBot; });
}

// Fields made ready for a line: quoted when they hold the separator, a
// quote or a line end, their quotes doubled.
std::string Field(const std::string& text, char separator) {
  // The separator decides what needs quotes: a,b stays bare in a tab-separated line, while in a
  // CSV line it becomes "a,b". A text such as a"b becomes "a""b" in both.
  if (text.find_first_of(std::string{separator, '"', '\r', '\n'}) == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace

// Gives the shortest text that reads back as the same double, apart from whole numbers below 1e15,
// which are written out in full. NaN and the infinities are handled first, so that their spelling
// is the one the readers here expect.
std::string TableNumber(double v) {
  if (std::isnan(v)) return kMissingValue;
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buffer[64];
  // Whole numbers as integers, whatever their size in digits would choose.
  const bool whole = v == std::trunc(v) && std::fabs(v) < 1e15;
  // Without the fixed form, 100000 would come out as 1e+05, which is shorter. Below 1e15 the fixed
  // form needs at most 16 characters, so the buffer is ample.
  const auto result = whole ? std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed)
                            : std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, result.ptr);
}

std::string TableNumber(std::int64_t v) { return std::to_string(v); }
std::string TableNumber(std::uint64_t v) { return std::to_string(v); }

// The line end depends on the format too: CSV lines end in a carriage return and line feed,
// tab-separated ones in a line feed alone. The run's own files are written as kTsv whatever format
// the tables take, since SplitTabs reads them back.
std::string TableLine(const std::vector<std::string>& fields, TableFormat format) {
  const char separator = format == TableFormat::kCsv ? ',' : '\t';
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += separator;
    line += Field(fields[i], separator);
  }
  return line + (format == TableFormat::kCsv ? "\r\n" : "\n");
}

std::string TableFileName(const std::string& tsv_name, TableFormat format) {
  if (format == TableFormat::kTsv) return tsv_name;
  return fs::path(tsv_name).replace_extension(".csv").string();
}

// A sample interval of 0 is raised to 1, because the tick is later divided by it. A run with a
// step count is measured in steps and is not sampled at all.
MeasuringObserver::MeasuringObserver(const RunOptions& options, bool keep_series, std::function<bool()> go_on)
    : go_on_(std::move(go_on)),
      counts_steps_(options.steps > 0),
      keep_series_(keep_series),
      sample_every_(std::max<std::uint64_t>(1, options.sample_every)),
      expressions_(std::make_unique<MeasureExpressions>(options.measures, options.stop_when)) {}

MeasuringObserver::~MeasuringObserver() = default;

// Takes one sample and tells whether the stop condition holds on it. The expressions see the whole
// sample, while the stored row keeps just its leading statistics columns, followed by the user's
// measures; this is the order SeriesColumns names them in.
bool MeasuringObserver::Sample(const World& world) {
  const std::vector<double> sample = SampleValues(world);
  std::vector<double> row(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(StatisticsColumns().size()));
  // Overwritten at each sample, so the finished mark carries the user's measures as of the last
  // one. Closed takes a sample at the final tick to bring them up to date.
  measures_.user = expressions_->Evaluate(sample);
  row.insert(row.end(), measures_.user.begin(), measures_.user.end());
  last_sample_tick_ = world.tick;
  if (keep_series_) {
    series_.ticks.push_back(world.tick);
    series_.rows.push_back(std::move(row));
  }
  return expressions_->Stops(sample);
}

// Bots placed at the start count as seen: all of them may be gone after
// the first tick. A run resumed at a sample tick was sampled there before
// it stopped: the stop condition that held then ends it now.
bool MeasuringObserver::Started(const World& world) {
  seen_bot_ = AnyBot(world);
  // With an interval of 10, a world at tick 30 is tested and one at tick 31 goes straight on. The
  // condition is tested without Sample, so no row is added and the tick is not noted as sampled.
  if (counts_steps_ || world.tick == 0xFFFFFFFFu || world.tick % sample_every_ != 0) return true;
  stopped_by_condition_ = expressions_->Stops(SampleValues(world));
  return !stopped_by_condition_;
}

// The tick or step without bots is noted once, the first time they are gone after having been
// seen; bots that appear later do not clear it. A run that has had no bot so far leaves it empty.
bool MeasuringObserver::Advanced(const World& world) {
  // Counted before anything can end the run, so the iteration that stops it is included in
  // advanced().
  ++advanced_;
  // Ticks count as the statistics' tick column does, from 0; steps from 1.
  if (AnyBot(world))
    seen_bot_ = true;
  else if (seen_bot_ && !measures_.no_bot_tick)
    measures_.no_bot_tick = counts_steps_ ? advanced_ : std::uint64_t{world.tick};
  // The order of the tests matters: Sample has effects and must run at sample ticks alone. When
  // its condition holds, the run ends without go_on_ being asked.
  if (!counts_steps_ && world.tick % sample_every_ == 0 && Sample(world)) {
    stopped_by_condition_ = true;
    return false;
  }
  // An empty go_on_ means that nothing outside can end the run from here.
  return !go_on_ || go_on_();
}

// Adds to the counts in measures_ without clearing them, so it must run once per observer. With an
// interval of 100, a run from tick 0 that ends at tick 250 has samples at 0, 100, 200 and 250; one
// that ends at 200 is not sampled there twice.
void MeasuringObserver::Closed(const World& world) {
  RunMeasures& m = measures_;
  // The series ends with the run's last tick.
  if (!counts_steps_ && world.tick != 0xFFFFFFFFu && last_sample_tick_ != world.tick) Sample(world);
  double energy = 0.0;
  for (const auto& t : world.Things()) {
    switch (t->Type()) {
      case ttBattery:
        ++m.batteries;
        break;
      case ttPLine:
        ++m.wires;
        break;
      case ttAdversary:
        ++m.adversaries;
        // The first adversary sets the maximum through value_or, and with no adversary the value
        // stays empty, so that "none" can be told from an age of 0. The bots' age below works the
        // same way.
        m.max_adversary_age = std::max<std::int64_t>(m.max_adversary_age.value_or(t->Age()), t->Age());
        break;
      case ttBot:
        ++m.bots;
        energy += t->energy;
        if (t->swarm_state == ssInSwarm) ++m.bots_in_swarm;
        m.max_bot_age = std::max<std::int64_t>(m.max_bot_age.value_or(t->Age()), t->Age());
        break;
      default:
        break;
    }
  }
  // Without bots the mean is left as it was, which also avoids dividing by zero.
  if (m.bots > 0) m.mean_bot_energy = energy / m.bots;
  m.swarms_formed = world.swarm_counter;
  m.counters = world.counters;
  if (!counts_steps_ && world.tick != 0xFFFFFFFFu) m.end_tick = world.tick;
  saved_best_bot_ = FindBestBot(world.Things()) != nullptr;
  closed_ = true;
}

// Builds the closing line from the options and what the observer gathered, so it should be called
// after Closed: the counts, the end tick and the best-bot flag are filled in there.
std::string RunSummaryLine(const RunOptions& o, const MeasuringObserver& observer, double seconds) {
  const RunMeasures& m = observer.measures();
  const auto plural = [](long n, const std::string& one, const std::string& many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  std::ostringstream line;
  // The stream would otherwise follow the process's locale, which could group digits or change the
  // decimal point.
  line.imbue(std::locale::classic());
  // A resumed run counts from the run's start; its part is what this process did.
  const std::uint64_t part = observer.advanced();
  // A run resumed towards 1000 ticks that did 400 itself reports "1000 ticks (400 in this part)".
  // One stopped by its condition at tick 249 reports 250, since tick 0 counts too.
  std::uint64_t whole = o.resume.empty() ? part : o.steps > 0 ? o.steps : o.ticks;
  // A stop condition ends a run before its count; its ticks count from 0.
  if (observer.stopped_by_condition() && m.end_tick) whole = std::uint64_t{*m.end_tick} + 1;
  line << "swarmfield-batch: "
       << (o.steps > 0 ? plural(static_cast<long>(whole), "step", "steps")
                       : plural(static_cast<long>(whole), "tick", "ticks"));
  if (!o.resume.empty()) line << " (" << part << " in this part)";
  if (observer.stopped_by_condition()) line << ", stopped by --stop-when";
  line << "; " << plural(m.batteries, "nrg", "nrg") << ", " << plural(m.bots, "bot", "bots") << ", "
       << plural(m.adversaries, "adversary", "adversaries") << ", " << plural(m.wires, "wire", "wires") << "; "
       << plural(m.swarms_formed, "swarm", "swarms") << " formed; wrote " << kStatisticsFileName;
  // With the error code, a learning folder that is missing counts as 0 swarm files instead of
  // throwing.
  std::error_code ec;
  long swarm_files = 0;
  const fs::path folder = fs::path(o.out) / kLearningFolderName;
  const bool files = !o.no_learning_files && o.learning_store == "files";
  if (files && fs::is_directory(folder, ec))
    for (const auto& entry : fs::directory_iterator(folder, ec))
      if (entry.path().extension() == ".txt") ++swarm_files;
  if (files) line << ", " << plural(swarm_files, "swarm file", "swarm files");
  if (!o.no_learning_files && o.learning_store == "sqlite") line << ", learning.sqlite";
  if (observer.saved_best_bot()) line << ", " << kBestBotFileName;
  if (o.export_sensor_data) line << ", sensor_data.tab";
  if (!o.dump_state.empty()) line << ", " << o.dump_state;
  if (!o.checkpoint.empty()) line << ", checkpoint " << o.checkpoint;
  line << " in " << o.out;
  // Frames due in the whole run less those due before this part. With 1000 ticks, 400 of them here
  // and a frame every 250, that is 4 - 2 = 2 frames. The interval must not be 0 when frames are
  // asked for.
  if (!o.frames.empty())
    line << ", " << plural(static_cast<long>(whole / o.every - (whole - part) / o.every), "frame", "frames")
         << " in " << o.frames;
  line << "; " << std::fixed << std::setprecision(1) << seconds << " s\n";
  return line.str();
}

// The order here is a contract with MeasureFields, which lists its values in the same sequence.
// ReadFinishedMark also relies on the user's measures standing between the fixed names and wall_s,
// which must stay last.
std::vector<std::string> MeasureColumns(const std::vector<UserMeasure>& user) {
  std::vector<std::string> columns = {
      "batt_cnt",        "prey_cnt",        "hunt_cnt",     "wire_cnt",    "prey_in_swarm",   "swarms_formed",
      "reproductions",   "prey_auto_pop",   "prey_deaths",  "hunt_deaths", "last_prey_death_tick",
      "prey_energy",     "prey_oldest_age", "hunt_oldest_age", "no_prey_tick", "end_tick"};
  for (const auto& [name, expression] : user) columns.push_back(name);
  columns.push_back("wall_s");
  return columns;
}

// A field added, removed or moved here needs the same change in MeasureColumns, or values land
// under the wrong heading. The wall time is rounded to three decimals, so 12.34567 becomes 12.346.
std::vector<std::string> MeasureFields(const RunMeasures& m) {
  const PopulationCounters& c = m.counters;
  std::vector<std::string> fields = {
      TableNumber(m.batteries),        TableNumber(m.bots),           TableNumber(m.adversaries),
      TableNumber(m.wires),            TableNumber(m.bots_in_swarm),  TableNumber(m.swarms_formed),
      TableNumber(c.reproductions),    TableNumber(c.bots_auto_populated), TableNumber(c.bot_deaths),
      TableNumber(c.adversary_deaths), TableNumber(c.last_bot_death_tick), TableNumber(m.mean_bot_energy),
      TableNumber(m.max_bot_age),      TableNumber(m.max_adversary_age),   TableNumber(m.no_bot_tick),
      TableNumber(m.end_tick)};
  for (const double v : m.user) fields.push_back(TableNumber(v));
  // Milliseconds are all a wall time tells.
  fields.push_back(TableNumber(std::round(m.wall_seconds * 1000.0) / 1000.0));
  return fields;
}

// Returns nothing on success, else the message of the write that failed. WriteTable's exception is
// caught here, so a failed write reaches the caller as a value.
std::optional<std::string> WriteFinishedMark(const fs::path& folder, const MeasuringObserver& observer,
                                             const RunOptions& options) {
  try {
    // The samples first: a mark promises them.
    const RunSeries& series = observer.series();
    std::string text = TableLine(SeriesColumns(options.measures), TableFormat::kTsv);
    for (std::size_t r = 0; r < series.rows.size(); ++r) {
      std::vector<std::string> fields = {TableNumber(series.ticks[r])};
      // Starts at 1 because the row's first value is the tick, already taken from series.ticks as
      // an integer.
      for (std::size_t i = 1; i < series.rows[r].size(); ++i) fields.push_back(TableNumber(series.rows[r][i]));
      text += TableLine(fields, TableFormat::kTsv);
    }
    WriteTable(folder / kRunSeriesName, text);
    WriteTable(folder / kFinishedMarkName, TableLine(MeasureColumns(options.measures), TableFormat::kTsv) +
                                               TableLine(MeasureFields(observer.measures()), TableFormat::kTsv));
    return std::nullopt;
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

// Failure is ignored through the error code. The series file stays behind, but WriteTables does
// not read it without a mark.
void RemoveFinishedMark(const fs::path& folder) {
  std::error_code ec;
  fs::remove(folder / kFinishedMarkName, ec);
}

std::optional<std::vector<std::string>> ReadFinishedMark(const fs::path& folder) {
  // A mark that is not whole and well-formed (cut short, garbled, of other
  // columns) is no mark: its run is done again rather than trusted.
  std::ifstream in(folder / kFinishedMarkName, std::ios::binary);
  std::string header, row;
  // Reaching the end of the file while reading the second line means that its line end is missing,
  // so the mark was cut short. Anything after that line end rules the file out too.
  if (!std::getline(in, header) || !std::getline(in, row) || in.eof() ||
      in.peek() != std::char_traits<char>::eof())
    return std::nullopt;
  auto names = SplitTabs(header);
  auto fields = SplitTabs(row);
  // The fixed columns, then the measures of the run's experiment.
  const auto fixed = MeasureColumns();
  // The size test comes first so that the comparison cannot run past the names. The last fixed
  // name is compared with the last name found, which leaves room for the user's columns between.
  // The tab count catches a trailing empty field, which SplitTabs drops.
  if (names.size() < fixed.size() || fields.size() != names.size() ||
      !std::equal(fixed.begin(), fixed.end() - 1, names.begin()) || names.back() != fixed.back() ||
      std::count(row.begin(), row.end(), '\t') + 1 != static_cast<std::ptrdiff_t>(fields.size()))
    return std::nullopt;
  // A user's measure may be infinite (a count over a count of none), as
  // TableNumber writes it; the fixed columns never are.
  const std::size_t user_from = fixed.size() - 1, user_to = names.size() - 1;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string& field = fields[i];
    double value = 0.0;
    const char* end = field.data() + field.size();
    const auto [ptr, ec] = std::from_chars(field.data(), end, value);
    const bool missing = field == "-" || field == "NA";
    // With 16 fixed columns before the user's and two user measures, there are 19 names and
    // infinity is accepted at indexes 16 and 17.
    const bool infinity = (field == "inf" || field == "-inf") && i >= user_from && i < user_to;
    // from_chars itself reads "inf" and "nan" as numbers, so the isfinite test is what keeps them
    // out of the fixed columns.
    if (!missing && !infinity && (field.empty() || ec != std::errc() || ptr != end || !std::isfinite(value)))
      return std::nullopt;
  }
  return fields;
}

// A swept seed gets another heading because the tables already have a "seed" column for the seed
// each run used.
std::vector<std::string> SweptColumns(const Plan& plan) {
  std::vector<std::string> columns = plan.swept;
  for (std::string& c : columns)
    if (c == "seed") c = "combination_seed";
  return columns;
}

namespace {

// Lines gathered into pieces of about this size before they are written.
constexpr std::size_t kTablePiece = 1 << 16;

// One statistic over the replicates at a tick: NaN (shown "NA") when a
// replicate has none.
struct Aggregate {
  double mean = 0.0, sd = 0.0, min = 0.0, max = 0.0;
  // The standard error and the mean's 95% interval (Student t).
  double se = 0.0, ci_low = 0.0, ci_high = 0.0;
};

// Needs at least one value. For 2, 4 and 6 the mean is 4, the squares add up to 8, the deviation
// is sqrt(8 / 2) = 2 and the standard error about 1.155. For a single value the deviation, error
// and interval are NaN, while mean, min and max are that value.
Aggregate Over(const std::vector<double>& values) {
  const double n = static_cast<double>(values.size());
  Aggregate a;
  // Tested up front because std::min and std::max would pass over a NaN that comes after the first
  // value, giving limits that look complete.
  if (std::any_of(values.begin(), values.end(), [](double v) { return std::isnan(v); })) {
    a.mean = a.sd = a.min = a.max = a.se = a.ci_low = a.ci_high = std::numeric_limits<double>::quiet_NaN();
    return a;
  }
  double sum = 0.0;
  a.min = a.max = values.front();
  for (const double v : values) {
    sum += v;
    a.min = std::min(a.min, v);
    a.max = std::max(a.max, v);
  }
  a.mean = sum / n;
  double squares = 0.0;
  for (const double v : values) squares += (v - a.mean) * (v - a.mean);
  // The sample standard deviation; one replicate has none.
  a.sd = values.size() > 1 ? std::sqrt(squares / (n - 1.0)) : std::numeric_limits<double>::quiet_NaN();
  const double half = values.size() > 1 ? MeanCi95HalfWidth(a.sd, values.size()) : a.sd;
  a.se = a.sd / std::sqrt(n);
  a.ci_low = a.mean - half;
  a.ci_high = a.mean + half;
  return a;
}

}  // namespace

// Works in two passes: the first goes through the runs, writes their two tables and keeps the
// samples; the second merges the samples of each combination's replicates. Returns the merged
// curves, and throws std::runtime_error when a table cannot be written.
Summary WriteTables(const Plan& plan, TableFormat format) {
  const std::vector<UserMeasure>& user = plan.base.measures;
  const std::vector<std::string> swept = SweptColumns(plan);
  const std::vector<std::string> series_columns = SeriesColumns(user);
  const std::size_t measure_count = MeasureColumns(user).size();

  // runs.tsv and timeseries.tsv, run by run.
  std::vector<std::string> key_header = {"run", "folder", "seed"};
  key_header.insert(key_header.end(), swept.begin(), swept.end());
  std::vector<std::string> header = key_header;
  for (const std::string& c : MeasureColumns(user)) header.push_back(c);
  std::string runs = TableLine(header, format);
  header = key_header;
  header.insert(header.end(), series_columns.begin(), series_columns.end());
  const fs::path series_file = plan.out / TableFileName(kTimeSeriesTableName, format);
  WholeFileWriter series_writer(series_file);
  std::string series_text = TableLine(header, format);
  // Each finished run's samples, by index, for the summary.
  std::vector<std::vector<std::vector<std::string>>> samples(plan.RunCount());
  // Kept apart from the samples because a finished run may have an empty series.
  std::vector<bool> finished(plan.RunCount());
  for (std::size_t i = 0; i < plan.RunCount(); ++i) {
    const PlannedRun run = plan.Run(i);
    const auto mark = ReadFinishedMark(plan.out / run.folder);
    // A run without a mark, or whose mark has another number of columns than this plan, is left
    // out without an error, so tables can be made from a partly finished plan.
    if (!mark || mark->size() != measure_count) continue;
    finished[i] = true;
    std::vector<std::string> keys = {TableNumber(run.id), run.folder, TableNumber(run.options.seed)};
    for (const std::string& v : plan.Combination(run.combination)) keys.push_back(v);
    std::vector<std::string> row = keys;
    row.insert(row.end(), mark->begin(), mark->end());
    runs += TableLine(row, format);
    samples[i] = ReadRunSeries(plan.out / run.folder / kRunSeriesName, series_columns.size());
    for (const auto& sample : samples[i]) {
      row = keys;
      row.insert(row.end(), sample.begin(), sample.end());
      series_text += TableLine(row, format);
    }
    // Text goes out once it reaches 65536 characters, so the time series table is not held in
    // memory as one string. The remainder is written after the loop.
    if (series_text.size() >= kTablePiece) {
      series_writer.Write(series_text);
      series_text.clear();
    }
  }
  WriteTable(plan.out / TableFileName(kRunsTableName, format), runs);
  series_writer.Write(series_text);
  // A write that failed along the way is reported here, at the commit.
  if (const auto failure = series_writer.Commit()) throw std::runtime_error("cannot write " + failure->Message());

  // summary.tsv, one combination at a time, replicates in their order so
  // that the sums come out the same however the runs were spread.
  Summary summary;
  summary.columns.assign(series_columns.begin() + 1, series_columns.end());
  std::vector<std::string> h = swept;
  h.push_back("tick");
  h.push_back("n");
  // Seven columns for each statistic, in the same order as the list of aggregate values pushed for
  // each row below.
  for (const std::string& col : summary.columns)
    for (const char* what : {"_mean", "_sd", "_min", "_max", "_se", "_ci95_lo", "_ci95_hi"}) h.push_back(col + what);
  std::string text = TableLine(h, format);
  const auto per_combination = static_cast<std::size_t>(plan.replicates);
  const std::size_t columns = summary.columns.size();
  for (std::size_t c = 0; c < plan.CombinationCount(); ++c) {
    // Per tick, each replicate's row of values.
    std::map<std::uint64_t, std::vector<std::vector<double>>> by_tick;
    bool any = false;
    // The replicates of a combination have consecutive run indexes: with 3 replicates, combination
    // 2 covers runs 6, 7 and 8.
    for (std::size_t i = c * per_combination; i < (c + 1) * per_combination; ++i) {
      if (!finished[i]) continue;
      any = true;
      for (const auto& sample : samples[i]) {
        std::vector<double> values;
        for (std::size_t col = 1; col < sample.size(); ++col) values.push_back(ParseNumber(sample[col]));
        // Replicates are matched by tick, not by position, and the map yields the ticks in rising
        // order. If one of three runs ended at tick 250, tick 300 has two rows and n is 2 there.
        by_tick[static_cast<std::uint64_t>(ParseNumber(sample[0]))].push_back(std::move(values));
      }
    }
    if (!any) continue;
    const std::vector<std::string> combination = plan.Combination(c);
    SummarySeries series;
    // Gives a label such as "a=1, b=2", with the plan's own names rather than the renamed columns.
    // With nothing swept the label is empty and the plan's name takes its place.
    for (std::size_t i = 0; i < plan.swept.size(); ++i)
      series.label += (i ? ", " : "") + plan.swept[i] + "=" + combination[i];
    if (series.label.empty()) series.label = plan.name;
    // One list per statistic, each growing by one value per tick, so mean[col][k] belongs to
    // ticks[k] and n[k].
    series.mean.resize(columns);
    series.min.resize(columns);
    series.max.resize(columns);
    series.ci_low.resize(columns);
    series.ci_high.resize(columns);
    for (const auto& [tick, rows] : by_tick) {
      std::vector<std::string> row = combination;
      row.push_back(TableNumber(tick));
      row.push_back(TableNumber(std::uint64_t{rows.size()}));
      series.ticks.push_back(static_cast<double>(tick));
      series.n.push_back(rows.size());
      for (std::size_t col = 0; col < columns; ++col) {
        std::vector<double> values;
        for (const auto& r : rows) values.push_back(r[col]);
        const Aggregate a = Over(values);
        for (const double v : {a.mean, a.sd, a.min, a.max, a.se, a.ci_low, a.ci_high}) row.push_back(TableNumber(v));
        series.mean[col].push_back(a.mean);
        series.min[col].push_back(a.min);
        series.max[col].push_back(a.max);
        // One replicate: the band shrinks to the mean.
        series.ci_low[col].push_back(values.size() > 1 ? a.ci_low : a.mean);
        series.ci_high[col].push_back(values.size() > 1 ? a.ci_high : a.mean);
      }
      text += TableLine(row, format);
    }
    // A combination whose finished runs have no samples adds no curve.
    if (!series.ticks.empty()) summary.series.push_back(std::move(series));
  }
  WriteTable(plan.out / TableFileName(kSummaryTableName, format), text);
  // Without any curve the columns are cleared too, so the caller gets an entirely empty summary.
  if (summary.series.empty()) summary.columns.clear();
  // Reached after the other tables are in place, since a failure in any of them has thrown by now.
  WriteCompareTable(plan, format);
  return summary;
}
