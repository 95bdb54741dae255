#include "Tables.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <locale>
#include <map>
#include <sstream>
#include <stdexcept>

#include "bot/LearningFiles.h"
#include "bot/Prey.h"
#include "stats/Statistics.h"
#include "base/OutputFile.h"
#include "world/World.h"

namespace fs = std::filesystem;

namespace {

// Numbers as the statistics file writes them, whatever the process locale.
std::string Number(double v) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << v;
  return out.str();
}

template <class T>
std::string Optional(const std::optional<T>& v) {
  if (!v) return "-";
  if constexpr (std::is_floating_point_v<T>)
    return Number(*v);
  else
    return std::to_string(*v);
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    fields.push_back(line.substr(start, tab - start));
  if (start < line.size()) fields.push_back(line.substr(start));
  return fields;
}

std::string JoinTabs(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + fields[i];
  return line + '\n';
}

// Written beside the target and renamed, so a table is never half there.
void WriteTable(const fs::path& path, const std::string& text) {
  if (const auto failure = WriteFileWhole(path, text))
    throw std::runtime_error("cannot write " + failure->Message());
}

double ParseNumber(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double v = 0.0;
  in >> v;
  return v;
}

// A run's statistics.txt: the column names after "tick", and the rows by tick.
struct Statistics {
  std::vector<std::string> columns;
  std::map<double, std::vector<double>> rows;
};

Statistics ReadStatistics(const fs::path& file) {
  Statistics s;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  if (!std::getline(in, line)) return s;
  auto header = SplitTabs(line);
  if (header.empty()) return s;
  s.columns.assign(header.begin() + 1, header.end());
  while (std::getline(in, line)) {
    const auto fields = SplitTabs(line);
    if (fields.size() != header.size()) continue;
    std::vector<double> values;
    for (std::size_t i = 1; i < fields.size(); ++i) values.push_back(ParseNumber(fields[i]));
    s.rows[ParseNumber(fields[0])] = std::move(values);
  }
  return s;
}


bool AnyBot(const World& world) {
  return std::any_of(world.Things().begin(), world.Things().end(), [](const auto& t) { return t->Type() == ttBot; });
}

}  // namespace

// Bots placed at the start count as seen: all of them may be gone after
// the first tick.
void MeasuringObserver::Started(const World& world) { seen_bot_ = AnyBot(world); }

bool MeasuringObserver::Advanced(const World& world) {
  // Ticks and steps count from 1, as the statistics' tick column does.
  ++advanced_;
  if (AnyBot(world))
    seen_bot_ = true;
  else if (seen_bot_ && !measures_.no_bot_tick)
    measures_.no_bot_tick = advanced_;
  return !go_on_ || go_on_();
}

void MeasuringObserver::Closed(const World& world) {
  RunMeasures& m = measures_;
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
  if (m.bots > 0) m.mean_bot_energy = energy / m.bots;
  m.swarms_formed = world.swarm_counter;
  m.reproductions = world.reproductions;
  saved_best_bot_ = FindBestBot(world.Things()) != nullptr;
  closed_ = true;
}

std::string RunSummaryLine(const RunOptions& o, const MeasuringObserver& observer, double seconds) {
  const RunMeasures& m = observer.measures();
  const auto plural = [](long n, const std::string& one, const std::string& many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  std::ostringstream line;
  line.imbue(std::locale::classic());
  // A resumed run counts from the run's start; its part is what this process did.
  const std::uint64_t part = observer.advanced();
  const std::uint64_t whole = o.resume.empty() ? part : o.steps > 0 ? o.steps : o.ticks;
  line << "swarmfield-batch: "
       << (o.steps > 0 ? plural(static_cast<long>(whole), "step", "steps")
                       : plural(static_cast<long>(whole), "tick", "ticks"));
  if (!o.resume.empty()) line << " (" << part << " in this part)";
  line << "; " << plural(m.batteries, "nrg", "nrg") << ", " << plural(m.bots, "bot", "bots") << ", "
       << plural(m.adversaries, "adversary", "adversaries") << ", " << plural(m.wires, "wire", "wires") << "; "
       << plural(m.swarms_formed, "swarm", "swarms") << " formed; wrote " << kStatisticsFileName;
  std::error_code ec;
  long swarm_files = 0;
  const fs::path folder = fs::path(o.out) / kLearningFolderName;
  if (!o.no_learning_files && fs::is_directory(folder, ec))
    for (const auto& entry : fs::directory_iterator(folder, ec))
      if (entry.path().extension() == ".txt") ++swarm_files;
  if (!o.no_learning_files) line << ", " << plural(swarm_files, "swarm file", "swarm files");
  if (observer.saved_best_bot()) line << ", " << kBestBotFileName;
  if (o.export_sensor_data) line << ", sensor_data.tab";
  if (!o.dump_state.empty()) line << ", " << o.dump_state;
  if (!o.checkpoint.empty()) line << ", checkpoint " << o.checkpoint;
  line << " in " << o.out;
  if (!o.frames.empty())
    line << ", " << plural(static_cast<long>(whole / o.every - (whole - part) / o.every), "frame", "frames")
         << " in " << o.frames;
  line << "; " << std::fixed << std::setprecision(1) << seconds << " s\n";
  return line.str();
}

std::vector<std::string> MeasureColumns() {
  return {"batt_cnt",    "prey_cnt",      "hunt_cnt",     "wire_cnt",     "prey_in_swarm",
          "swarms_formed", "reproductions", "prey_energy", "prey_age_max", "hunt_age_max",
          "no_prey_tick", "wall_s"};
}

std::vector<std::string> MeasureFields(const RunMeasures& m) {
  char wall[32];
  std::snprintf(wall, sizeof wall, "%.3f", m.wall_seconds);
  std::string wall_text = wall;
  std::replace(wall_text.begin(), wall_text.end(), ',', '.');  // whatever the C locale
  return {std::to_string(m.batteries),     std::to_string(m.bots),          std::to_string(m.adversaries),
          std::to_string(m.wires),         std::to_string(m.bots_in_swarm), std::to_string(m.swarms_formed),
          std::to_string(m.reproductions), Optional(m.mean_bot_energy),     Optional(m.max_bot_age),
          Optional(m.max_adversary_age),   Optional(m.no_bot_tick),         wall_text};
}

std::optional<std::string> WriteFinishedMark(const fs::path& folder, const RunMeasures& measures) {
  try {
    WriteTable(folder / kFinishedMarkName, JoinTabs(MeasureColumns()) + JoinTabs(MeasureFields(measures)));
    return std::nullopt;
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

void RemoveFinishedMark(const fs::path& folder) {
  std::error_code ec;
  fs::remove(folder / kFinishedMarkName, ec);
}

std::optional<std::vector<std::string>> ReadFinishedMark(const fs::path& folder) {
  std::ifstream in(folder / kFinishedMarkName, std::ios::binary);
  std::string header, row;
  if (!std::getline(in, header) || !std::getline(in, row)) return std::nullopt;
  auto fields = SplitTabs(row);
  if (SplitTabs(header) != MeasureColumns() || fields.size() != MeasureColumns().size()) return std::nullopt;
  return fields;
}

Summary WriteTables(const Plan& plan) {
  // runs.tsv
  std::vector<std::string> header = {"run", "seed"};
  header.insert(header.end(), plan.swept.begin(), plan.swept.end());
  const auto measures = MeasureColumns();
  header.insert(header.end(), measures.begin(), measures.end());
  std::string runs = JoinTabs(header);
  // Which runs finished, by index: the plan makes a run's folder when asked.
  std::vector<bool> finished(plan.RunCount());
  for (std::size_t i = 0; i < plan.RunCount(); ++i) {
    const PlannedRun run = plan.Run(i);
    const auto mark = ReadFinishedMark(plan.out / run.folder);
    if (!mark) continue;
    finished[i] = true;
    std::vector<std::string> row = {std::to_string(run.id), std::to_string(run.options.seed)};
    for (const std::string& v : plan.Combination(run.combination)) row.push_back(v);
    row.insert(row.end(), mark->begin(), mark->end());
    runs += JoinTabs(row);
  }
  WriteTable(plan.out / kRunsTableName, runs);

  // summary.tsv, one combination at a time, replicates in their order so
  // that the sums come out the same however the runs were spread.
  Summary summary;
  std::string text;
  const auto per_combination = static_cast<std::size_t>(plan.replicates);
  for (std::size_t c = 0; c < plan.CombinationCount(); ++c) {
    std::vector<Statistics> replicates;
    for (std::size_t i = c * per_combination; i < (c + 1) * per_combination; ++i)
      if (finished[i]) replicates.push_back(ReadStatistics(plan.out / plan.Run(i).folder / kStatisticsFileName));
    if (replicates.empty()) continue;
    const std::vector<std::string> combination = plan.Combination(c);
    if (summary.columns.empty()) {
      summary.columns = replicates.front().columns;
      std::vector<std::string> h = plan.swept;
      h.push_back("tick");
      h.push_back("n");
      for (const std::string& col : summary.columns)
        for (const char* what : {"_mean", "_sd", "_min", "_max"}) h.push_back(col + what);
      text = JoinTabs(h);
    }
    SummarySeries series;
    for (std::size_t i = 0; i < plan.swept.size(); ++i)
      series.label += (i ? ", " : "") + plan.swept[i] + "=" + combination[i];
    if (series.label.empty()) series.label = plan.name;
    const std::size_t columns = summary.columns.size();
    series.mean.resize(columns);
    series.min.resize(columns);
    series.max.resize(columns);
    std::map<double, bool> ticks;
    for (const Statistics& s : replicates)
      for (const auto& [tick, values] : s.rows) ticks[tick] = true;
    for (const auto& [tick, unused] : ticks) {
      std::vector<const std::vector<double>*> rows;
      for (const Statistics& s : replicates)
        if (const auto it = s.rows.find(tick); it != s.rows.end() && it->second.size() == columns)
          rows.push_back(&it->second);
      if (rows.empty()) continue;
      const double n = static_cast<double>(rows.size());
      std::vector<std::string> row = combination;
      row.push_back(Number(tick));
      row.push_back(std::to_string(rows.size()));
      series.ticks.push_back(tick);
      for (std::size_t col = 0; col < columns; ++col) {
        double sum = 0.0, lo = (*rows[0])[col], hi = lo;
        for (const auto* r : rows) {
          sum += (*r)[col];
          lo = std::min(lo, (*r)[col]);
          hi = std::max(hi, (*r)[col]);
        }
        const double mean = sum / n;
        double squares = 0.0;
        for (const auto* r : rows) squares += ((*r)[col] - mean) * ((*r)[col] - mean);
        // The sample standard deviation; one replicate has none.
        row.push_back(Number(mean));
        row.push_back(rows.size() > 1 ? Number(std::sqrt(squares / (n - 1.0))) : "-");
        row.push_back(Number(lo));
        row.push_back(Number(hi));
        series.mean[col].push_back(mean);
        series.min[col].push_back(lo);
        series.max[col].push_back(hi);
      }
      text += JoinTabs(row);
    }
    summary.series.push_back(std::move(series));
  }
  if (text.empty()) {
    std::vector<std::string> h = plan.swept;
    h.push_back("tick");
    h.push_back("n");
    text = JoinTabs(h);
  }
  WriteTable(plan.out / kSummaryTableName, text);
  return summary;
}
