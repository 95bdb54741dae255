#include "Replicates.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <toml++/toml.h>

#include "Compare.h"
#include "Signals.h"
#include "bot/LearningFiles.h"
#include "SingleRun.h"
#include "base/Escape.h"
#include "base/OutputFile.h"
#include "base/TaskPool.h"

namespace fs = std::filesystem;

namespace {

using SteadyClock = std::chrono::steady_clock;

// Runs done out of those to do, and when the rest may be done; redrawn
// when a run ends and every second.
class RunsProgress {
 public:
  RunsProgress(bool enabled, std::size_t total) : enabled_(enabled && total > 0), total_(total) {}
  void RunEnded() {
    ++done_;
    Draw();
  }
  void Tick() {
    if (SteadyClock::now() - last_ >= std::chrono::seconds(1)) Draw();
  }
  void Finish() {
    if (enabled_ && drawn_) std::cerr << '\n' << std::flush;
  }

 private:
  void Draw() {
    if (!enabled_) return;
    last_ = SteadyClock::now();
    const double elapsed = std::chrono::duration<double>(last_ - start_).count();
    const int filled = static_cast<int>(done_ * 40 / total_);
    std::ostringstream line;
    line << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
         << std::string(static_cast<std::size_t>(40 - filled), ' ') << "] " << done_ << "/" << total_ << " runs";
    if (done_ > 0 && done_ < total_) {
      const auto eta = static_cast<long>(elapsed / static_cast<double>(done_) * static_cast<double>(total_ - done_));
      char text[32];
      std::snprintf(text, sizeof text, "  ETA %ld:%02ld:%02ld", eta / 3600, eta / 60 % 60, eta % 60);
      line << text;
    }
    line << "   ";
    std::cerr << line.str() << std::flush;
    drawn_ = true;
  }

  bool enabled_;
  std::size_t total_;
  std::size_t done_ = 0;
  bool drawn_ = false;
  SteadyClock::time_point start_ = SteadyClock::now();
  SteadyClock::time_point last_ = start_;
};

RunStatus RunOne(const PlannedRun& run) {
  const fs::path folder = run.options.out;
  RemoveFinishedMark(folder);
  // A best bot left by an earlier start of this run (stopped, or another
  // experiment in the same place) would seed its "best-bot" things: the run
  // starts as in an empty folder.
  std::error_code ec;
  fs::remove(folder / kBestBotFileName, ec);
  MeasuringObserver observer(run.options, true, [] { return PendingStopSignal() == 0; });
  const auto start = SteadyClock::now();
  int status = 1;
  try {
    status = RunSingle(run.options, false, &observer);
  } catch (const std::exception& e) {  // a UsageError too
    std::cerr << "swarmfield-batch: " + run.folder + ": " + e.what() + "\n";
  }
  // A run that a signal ended early may say so in its status.
  if (status != 0) return PendingStopSignal() != 0 ? RunStatus::Stopped : RunStatus::Failed;
  const std::uint64_t wanted = run.options.ticks + run.options.steps;
  if (!observer.Complete(wanted)) return RunStatus::Stopped;
  observer.measures().wall_seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  if (const auto problem = WriteFinishedMark(folder, observer, run.options)) {
    std::cerr << "swarmfield-batch: " + *problem + "\n";
    return RunStatus::Failed;
  }
  return RunStatus::Finished;
}

// Runs the plan's run i for every i of `todo` on `jobs` threads, until all are
// done or a stop is asked for. `ended` and `idle` are called on this thread,
// which runs no run itself: it alone talks to the other ranks. What a run
// throws (a run's own failures are its status) is thrown here, once the
// runs under way have ended.
void RunOnThreads(const Plan& plan, const std::vector<std::size_t>& todo, int jobs,
                  const std::function<void(const RunReport&)>& ended, const std::function<void()>& idle) {
  std::mutex mutex;
  std::condition_variable wake;
  // Guarded by the mutex.
  std::deque<RunReport> reports;
  std::size_t over = 0;  // runs ended, or passed over after a stop
  bool thrown = false;   // a run threw: the round begins no more
  const auto run = [&](int job) {
    const std::size_t i = todo[static_cast<std::size_t>(job)];
    std::optional<RunReport> report;
    try {
      if (PendingStopSignal() == 0) report = RunReport{i, RunOne(plan.Run(i))};
    } catch (...) {
      {
        const std::lock_guard lock(mutex);
        thrown = true;
      }
      wake.notify_one();
      throw;
    }
    {
      const std::lock_guard lock(mutex);
      if (report) reports.push_back(*report);
      ++over;
    }
    wake.notify_one();
  };
  const std::size_t threads = std::min(todo.size(), static_cast<std::size_t>(std::max(1, jobs)));
  TaskPool pool(static_cast<int>(threads) + 1);
  TaskPool::Round round(pool, static_cast<int>(todo.size()), run);
  for (;;) {
    std::unique_lock lock(mutex);
    wake.wait_for(lock, std::chrono::milliseconds(100),
                  [&] { return !reports.empty() || over == todo.size() || thrown; });
    std::deque<RunReport> now;
    now.swap(reports);
    const bool all_done = over == todo.size() || thrown;
    lock.unlock();
    for (const RunReport& r : now) ended(r);
    if (all_done) break;
    idle();
  }
  round.Join();
}

// Lines of experiment.toml that say what was run: not its [provenance]
// table and sub-tables (which program ran it, where and when), nor the
// options that change only what a run leaves beside its results.
class ExperimentLines {
 public:
  bool Kept(std::string_view line) {
    if (line.starts_with('[')) section_ = line;
    if (section_ == "[provenance]" || section_.starts_with("[provenance.")) return false;
    return !(section_ == "[options]" && line.starts_with("dump-state = "));
  }

 private:
  std::string section_;
};

// Compares the lines written to it with a stream's, both without the
// [provenance] table, holding one line of each.
class ComparingLines final : public std::streambuf {
 public:
  explicit ComparingLines(std::istream& in) : in_(in) {}
  // Whether everything written matched and the stream has no more.
  bool Same() {
    if (same_ && line_.empty() && NextFileLine(theirs_line_)) {
      same_ = false;
      ours_line_.clear();
    }
    return same_ && line_.empty();
  }
  // After a difference: the first line that differs, as written and as the
  // stream has it (empty for one that has no such line), and the stream's
  // line number there.
  const std::string& ours() const { return ours_line_; }
  const std::string& theirs() const { return theirs_line_; }
  std::size_t line_number() const { return line_number_; }

 protected:
  std::streamsize xsputn(const char* text, std::streamsize n) override {
    std::string_view written(text, static_cast<std::size_t>(n));
    while (same_ && !written.empty()) {
      const std::size_t newline = written.find('\n');
      line_.append(written.substr(0, newline));
      if (newline == std::string_view::npos) break;
      written.remove_prefix(newline + 1);
      if (ours_.Kept(line_)) {
        theirs_line_.clear();
        same_ = NextFileLine(theirs_line_) && file_line_ended_ && theirs_line_ == line_;
        if (!same_) ours_line_ = line_;
      }
      line_.clear();
    }
    return n;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char one = traits_type::to_char_type(c);
    xsputn(&one, 1);
    return c;
  }

 private:
  bool NextFileLine(std::string& line) {
    ++line_number_;
    while (std::getline(in_, line)) {
      file_line_ended_ = !in_.eof();
      if (theirs_.Kept(line)) return true;
      ++line_number_;
    }
    line.clear();
    return false;
  }

  std::istream& in_;
  ExperimentLines ours_, theirs_;
  std::string line_, ours_line_, theirs_line_;
  std::size_t line_number_ = 0;
  bool file_line_ended_ = false;
  bool same_ = true;
};

// Whether `file` describes the same experiment: every line that says what
// was run as the plan writes it. Else why not, as "--seed: 5 here, 1 in
// experiment.toml" where an option or key differs.
std::optional<std::string> OtherExperiment(const fs::path& file, const Plan& plan, const std::string& version) {
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open()) return std::string(kResolvedExperimentName) + " cannot be read";
  ComparingLines compare(in);
  std::ostream out(&compare);
  WriteResolvedExperiment(out, plan, version, {});
  out.flush();
  if (compare.Same()) return std::nullopt;
  const auto key = [](const std::string& line) {
    const std::size_t equals = line.find(" = ");
    return equals == std::string::npos ? std::string() : line.substr(0, equals);
  };
  const std::string ours = key(compare.ours()), theirs = key(compare.theirs());
  if (!ours.empty() && ours == theirs && compare.ours() != compare.theirs())
    return (IsOptionKey(ours) ? "--" : "") + Escaped(ours) + ": " + Escaped(compare.ours().substr(ours.size() + 3)) +
           " here, " + Escaped(compare.theirs().substr(theirs.size() + 3)) + " in " + kResolvedExperimentName;
  return std::string(kResolvedExperimentName) + " differs at line " + std::to_string(compare.line_number());
}

// The [provenance] table an experiment.toml holds near its start.
struct RecordedProvenance {
  bool found = false;
  std::string commit = "unknown";
  std::vector<std::string> earlier_commits;
  std::map<std::string, std::string> scenario_sha256;
};

RecordedProvenance ReadRecordedProvenance(const fs::path& file) {
  // Only the head: the runs that follow may take hundreds of megabytes.
  std::ifstream in(file, std::ios::binary);
  std::string head, line;
  // It comes before the first other table.
  ExperimentLines lines;
  while (head.size() < (1u << 20) && std::getline(in, line)) {
    if (lines.Kept(line) && line.starts_with('[')) break;
    head += line + '\n';
  }
  RecordedProvenance recorded;
  toml::table doc;
  try {
    doc = toml::parse(head);
  } catch (const toml::parse_error&) {
    return recorded;
  }
  const toml::table* table = doc["provenance"].as_table();
  if (table == nullptr) return recorded;
  recorded.found = true;
  recorded.commit = (*table)["commit"].value_or(std::string("unknown"));
  if (const toml::array* earlier = (*table)["earlier-commits"].as_array())
    for (const toml::node& commit : *earlier)
      if (const auto text = commit.value<std::string>()) recorded.earlier_commits.push_back(*text);
  if (const toml::table* digests = (*table)["scenario-sha256"].as_table())
    for (const auto& [name, digest] : *digests)
      if (const auto text = digest.value<std::string>()) recorded.scenario_sha256[std::string(name.str())] = *text;
  return recorded;
}

// Checks OUT before anything is written: --continue must find the same
// experiment, with the same scenario bytes, begun by a program of the same
// commit unless --continue-anyway; a new experiment needs an OUT that is
// missing, empty or its own, unless --overwrite. Returns the commits of the
// other programs that ran earlier runs.
std::vector<std::string> CheckOutFolder(const Plan& plan, const ReplicateSettings& settings,
                                        const std::string& commit) {
  const fs::path out = plan.out;
  const fs::path resolved = out / kResolvedExperimentName;
  std::error_code ec;
  if (!fs::is_directory(out, ec)) return {};
  const bool empty = fs::is_empty(out, ec);
  // A folder that cannot be read fails later, when its files are written.
  if (ec) return {};
  const bool has_experiment = fs::exists(resolved, ec);
  const std::string shown = "'" + Escaped(out.string()) + "'";
  if (!settings.resume) {
    if (settings.overwrite || empty) return {};
    if (!has_experiment)
      throw UsageError{"--out: " + shown + " is not empty and holds no experiment: give another --out, or " +
                       "--overwrite to remove what an experiment writes there"};
    if (const auto why = OtherExperiment(resolved, plan, settings.version))
      throw UsageError{"--out: " + shown + " holds another experiment (" + *why +
                       "): give another --out, or --overwrite to replace it"};
    return {};  // the same experiment again, from its start
  }
  if (!has_experiment) {
    if (empty) return {};
    throw UsageError{"--continue: " + shown + " holds no experiment (no " + kResolvedExperimentName + ")"};
  }
  // Runs of another experiment must not be mixed into these tables.
  if (const auto why = OtherExperiment(resolved, plan, settings.version))
    throw UsageError{"--continue: " + shown + " holds another experiment (" + *why +
                     "); give the same options, or another --out"};
  RecordedProvenance recorded = ReadRecordedProvenance(resolved);
  for (const auto& [file, sha256] : plan.scenario_sha256) {
    const std::string name = Escaped(fs::absolute(file).lexically_normal().string());
    const auto before = recorded.scenario_sha256.find(name);
    if (before != recorded.scenario_sha256.end() && before->second != sha256)
      throw UsageError{"--continue: the scenario '" + name + "' has changed since the experiment began (SHA-256 " +
                       before->second + " then, " + sha256 + " now)"};
  }
  if (recorded.commit != commit) {
    if (!settings.continue_anyway)
      throw UsageError{"--continue: the experiment in " + shown + " was begun by the program of commit " +
                       Escaped(recorded.commit) + ", this one is of commit " + commit +
                       "; give --continue-anyway to go on with this one"};
    if (std::find(recorded.earlier_commits.begin(), recorded.earlier_commits.end(), recorded.commit) ==
        recorded.earlier_commits.end())
      recorded.earlier_commits.push_back(recorded.commit);
  }
  return recorded.earlier_commits;
}

// What --overwrite removes from OUT, which is only what the runner writes
// there: the run folders ("run-" and four or more digits; folders, not links
// to them) with everything in them, links inside removed but never followed,
// and the experiment's own files (experiment.toml, the tables, the plot and
// the temporaries of each) where they are regular files. Everything else in
// OUT stays as it is.
bool IsRunFolderName(std::string_view name) {
  if (!name.starts_with("run-")) return false;
  name.remove_prefix(4);
  return name.size() >= 4 && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsExperimentFileName(std::string_view name) {
  std::vector<std::string> files = {kResolvedExperimentName, kPlotName, "summary.svg", "summary.pdf"};
  for (const char* table : {kRunsTableName, kTimeSeriesTableName, kSummaryTableName, kCompareTableName})
    for (const TableFormat format : {TableFormat::kTsv, TableFormat::kCsv}) files.push_back(TableFileName(table, format));
  for (const std::string& file : files)
    if (name == file || name == file + ".tmp") return true;
  return false;
}

// The names in the open folder `dir`, "." and ".." left out.
std::optional<std::vector<std::string>> NamesIn(int dir) {
  const int own = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return std::nullopt;
  DIR* stream = ::fdopendir(own);
  if (stream == nullptr) {
    ::close(own);
    return std::nullopt;
  }
  ::rewinddir(stream);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int error = errno;
  ::closedir(stream);
  if (error != 0) {
    errno = error;
    return std::nullopt;
  }
  return names;
}

// What `name` in the open folder `dir` is, its last part not followed.
std::optional<mode_t> TypeOf(int dir, const std::string& name) {
  struct stat status{};
  if (::fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return status.st_mode & S_IFMT;
}

// Removes the folder `name` from the open folder `dir` with everything in
// it: inner folders likewise, anything else (a link too) itself. Folders are
// opened without following a link, so nothing outside is ever reached, even
// if an entry is swapped for a link meanwhile. Adds a line to `problems`
// for what stays.
void RemoveFolder(int dir, const std::string& name, const fs::path& shown, int depth,
                  std::vector<std::string>& problems) {
  const auto fail = [&](int error) { problems.push_back(FailureFromErrno(shown.string(), error).Message()); };
  if (depth > 32) return fail(ELOOP);
  const FileDescriptor folder{::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (!folder) return errno == ENOENT ? void() : fail(errno);
  const auto names = NamesIn(folder.get());
  if (!names) return fail(errno);
  for (const std::string& inner : *names) {
    if (TypeOf(folder.get(), inner) == S_IFDIR) {
      RemoveFolder(folder.get(), inner, shown / inner, depth + 1, problems);
    } else if (::unlinkat(folder.get(), inner.c_str(), 0) != 0 && errno != ENOENT) {
      problems.push_back(FailureFromErrno((shown / inner).string(), errno).Message());
    }
  }
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) fail(errno);
}

// --overwrite: clears OUT of the previous experiment. Returns whether all
// of it went; what could not be removed is told on standard error.
bool RemovePreviousExperiment(const fs::path& out) {
  std::vector<std::string> problems;
  // OUT itself is the user's to name: a link to a folder is followed there.
  const FileDescriptor folder{::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (!folder && errno == ENOENT) return true;
  std::optional<std::vector<std::string>> names;
  if (folder) names = NamesIn(folder.get());
  if (!names) {
    problems.push_back(FailureFromErrno(out.string(), errno).Message());
  } else {
    for (const std::string& name : *names) {
      const std::optional<mode_t> type = TypeOf(folder.get(), name);
      if (IsRunFolderName(name) && type == S_IFDIR) {
        RemoveFolder(folder.get(), name, out / name, 0, problems);
      } else if (IsExperimentFileName(name) && type == S_IFREG && ::unlinkat(folder.get(), name.c_str(), 0) != 0 &&
                 errno != ENOENT) {
        problems.push_back(FailureFromErrno((out / name).string(), errno).Message());
      }
    }
  }
  for (const std::string& problem : problems)
    std::cerr << "swarmfield-batch: --overwrite: cannot remove " + Escaped(problem) + "\n";
  return problems.empty();
}

// The plan's runs to do now: all, or the `--only` ones, or with --continue
// those without a finished mark; and the finished runs kept as they are.
struct ChosenRuns {
  std::vector<std::size_t> todo;
  std::size_t kept = 0;
};

ChosenRuns RunsToDo(const Plan& plan, const ReplicateSettings& settings) {
  ChosenRuns chosen;
  for (std::size_t i = 0; i < plan.RunCount(); ++i) {
    const bool wanted = plan.only.empty() || plan.only.contains(i);
    const bool finished = (settings.resume || !wanted) && ReadFinishedMark(plan.out / plan.Run(i).folder);
    if (wanted && (!finished || !plan.only.empty()))
      chosen.todo.push_back(i);
    else if (finished)
      ++chosen.kept;
  }
  return chosen;
}

// Rank 0 writes experiment.toml; false when it could not, which is told.
bool WriteResolvedExperimentFile(const Plan& plan, const ReplicateSettings& settings,
                                 const Provenance& provenance) {
  const fs::path out = plan.out;
  std::error_code ec;
  fs::create_directories(out, ec);
  // Written as it is made: a plan of millions of runs makes a long file.
  // Whole or not at all: a stop or a full disk leaves the old one.
  // The runs go on (the other ranks are under way); the exit status tells.
  WholeFileWriter writer(out / kResolvedExperimentName);
  {
    WholeFileStreamBuf buffer(writer);
    std::ostream file(&buffer);
    WriteResolvedExperiment(file, plan, settings.version, provenance);
  }
  if (const auto failure = writer.Commit()) {
    std::cerr << "swarmfield-batch: cannot write " + failure->Message() + "\n";
    return false;
  }
  return true;
}

// This rank's share of the runs to do: every Size()-th, from its rank on.
std::vector<std::size_t> ShareOf(const Ranks& ranks, const std::vector<std::size_t>& todo) {
  std::vector<std::size_t> mine;
  for (std::size_t i = 0; i < todo.size(); ++i)
    if (static_cast<int>(i % static_cast<std::size_t>(ranks.Size())) == ranks.Rank()) mine.push_back(todo[i]);
  return mine;
}

// Rank 0 gives up the ranks it has heard nothing from for the timeout:
// says which, with the runs each held that it has not reported, and ends
// every rank. `reported` marks the runs whose end rank 0 heard of.
[[noreturn]] void GiveUpRanks(const Plan& plan, const std::vector<std::size_t>& todo, Ranks& ranks,
                              const std::vector<int>& silent, const std::vector<bool>& reported,
                              const char* when, int timeout) {
  constexpr std::size_t kNamed = 10;
  for (const int rank : silent) {
    std::vector<std::size_t> held;
    for (std::size_t i = static_cast<std::size_t>(rank); i < todo.size(); i += static_cast<std::size_t>(ranks.Size()))
      if (reported.empty() || !reported[todo[i]]) held.push_back(todo[i]);
    std::ostringstream line;
    line << "swarmfield-batch: no word from rank " << rank << " for " << timeout << " s " << when
         << " (it died or hangs); ";
    if (held.empty()) {
      line << "it held no runs left to do";
    } else {
      line << "its runs not reported: ";
      for (std::size_t k = 0; k < std::min(held.size(), kNamed); ++k)
        line << (k > 0 ? ", " : "") << plan.Run(held[k]).folder;
      if (held.size() > kNamed) line << ", … (" << held.size() << " in all)";
    }
    line << '\n';
    std::cerr << line.str();
  }
  std::cerr << "swarmfield-batch: " + Escaped(plan.name) +
                   ": stopping every rank; --continue runs what is not finished\n";
  ranks.Abort(1);
}

// How the runs of this process (and, on rank 0, of every rank) ended.
struct RunCounts {
  std::size_t finished = 0, stopped = 0, failed = 0;
};

// Rank 0 after the runs: the tables and the plot. The files written, for
// the closing line; `status` becomes 1 when one failed.
std::string WriteTablesAndPlot(const Plan& plan, const ReplicateSettings& settings, int& status) {
  std::string files;
  for (const char* table : {kRunsTableName, kTimeSeriesTableName, kSummaryTableName, kCompareTableName})
    files += (files.empty() ? "" : ", ") + TableFileName(table, plan.table_format);
  try {
    const Summary summary = WriteTables(plan, plan.table_format);
    if (settings.plot && settings.draw_plot) {
      // Runs of bare steps, or none finished, leave nothing to draw; that is
      // no failure. A plot that cannot be written is one.
      if (summary.columns.empty() || summary.series.empty()) {
        std::cerr << "swarmfield-batch: no statistics to plot\n";
      } else if (const DrawnPlot plot = settings.draw_plot(plan.out / kPlotName, summary); plot.problem.empty()) {
        files += ", summary.png";
        if (!plot.note.empty()) files += " (" + plot.note + ")";
      } else {
        std::cerr << "swarmfield-batch: " + plot.problem + "\n";
        status = 1;
      }
    }
  } catch (const std::runtime_error& e) {
    std::cerr << "swarmfield-batch: " << e.what() << '\n';
    status = 1;
  }
  return files;
}

// "swarmfield-batch: NAME: F of N runs finished ...; FILES in OUT; T s".
void TellClosingLine(const Plan& plan, std::size_t todo, std::size_t kept, const RunCounts& counts,
                     const std::string& files, double seconds) {
  const std::size_t all_finished = kept + counts.finished;
  std::ostringstream line;
  line << "swarmfield-batch: " << Escaped(plan.name) << ": " << all_finished << " of " << plan.RunCount()
       << " runs finished";
  if (counts.failed > 0) line << ", " << counts.failed << " failed";
  if (todo > counts.finished + counts.failed)
    line << ", " << todo - counts.finished - counts.failed << " not run or stopped";
  char time[32];
  std::snprintf(time, sizeof time, "%.1f", seconds);
  line << "; " << files << " in " << plan.out.string() << "; " << time << " s\n";
  std::cerr << line.str();
}

}  // namespace

int DefaultJobs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int RunPlan(const Plan& plan, const ReplicateSettings& settings, Ranks& ranks) {
  RequireFolderOrNothing("out", plan.out);
  Provenance provenance = ThisRunsProvenance(settings.command_line);
  provenance.earlier_commits = CheckOutFolder(plan, settings, provenance.commit);
  const ChosenRuns chosen = RunsToDo(plan, settings);
  const std::vector<std::size_t>& todo = chosen.todo;
  // Every rank has decided from the same marks before anything changes them.
  ranks.SetTimeout(settings.rank_timeout);
  if (const std::vector<int> missing = ranks.Barrier(); !missing.empty())
    GiveUpRanks(plan, todo, ranks, missing, {}, "at the start", settings.rank_timeout);
  const bool coordinator = ranks.Rank() == 0;
  bool overwrite_failed = false;
  if (settings.overwrite) {
    if (coordinator) overwrite_failed = !RemovePreviousExperiment(plan.out);
    // Cleared before any run starts.
    if (const std::vector<int> missing = ranks.Barrier(); !missing.empty())
      GiveUpRanks(plan, todo, ranks, missing, {}, "at the start", settings.rank_timeout);
  }

  const bool table_failed = coordinator && !WriteResolvedExperimentFile(plan, settings, provenance);
  const std::vector<std::size_t> mine = ShareOf(ranks, todo);

  const auto start = SteadyClock::now();
  RunsProgress progress(coordinator && settings.progress, todo.size());
  RunCounts counts;
  const auto count = [&](const RunReport& r) {
    (r.status == RunStatus::Finished ? counts.finished
     : r.status == RunStatus::Stopped ? counts.stopped
                                      : counts.failed) += 1;
    if (r.status != RunStatus::Stopped) progress.RunEnded();
  };
  std::vector<RunReport> arrived;
  bool others_done = ranks.Size() == 1;
  // Rank 0: the runs whose end it heard of, to tell which a rank given up held.
  std::vector<bool> reported(coordinator && !others_done ? plan.RunCount() : 0, false);
  const auto hear_others = [&] {
    if (!others_done) others_done = ranks.Receive(arrived);
    for (const RunReport& r : arrived) {
      count(r);
      if (r.index < reported.size()) reported[r.index] = true;
    }
    arrived.clear();
    if (!others_done)
      if (const std::vector<int> silent = ranks.Silent(); !silent.empty())
        GiveUpRanks(plan, todo, ranks, silent, reported, "during the runs", settings.rank_timeout);
  };
  const int jobs = settings.jobs > 0 ? settings.jobs : DefaultJobs();
  RunOnThreads(
      plan, mine, jobs,
      [&](const RunReport& r) {
        count(r);
        if (!coordinator) ranks.Send(r);
      },
      [&] {
        if (coordinator) {
          hear_others();
          progress.Tick();
        } else {
          ranks.KeepAlive();
        }
      });
  if (!coordinator) {
    ranks.SendDone();
    if (const int signal = PendingStopSignal(); signal != 0) return 128 + signal;
    return counts.failed > 0 ? 1 : 0;
  }
  while (!others_done) {
    hear_others();
    progress.Tick();
    if (!others_done) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  hear_others();
  progress.Finish();

  int status = counts.failed > 0 || table_failed || overwrite_failed ? 1 : 0;
  const std::string files = WriteTablesAndPlot(plan, settings, status);
  if (!settings.quiet)
    TellClosingLine(plan, todo.size(), chosen.kept, counts, files,
                    std::chrono::duration<double>(SteadyClock::now() - start).count());
  if (const int signal = PendingStopSignal(); signal != 0) return 128 + signal;
  return status;
}
