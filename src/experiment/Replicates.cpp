#include "Replicates.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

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
  MeasuringObserver observer([] { return PendingStopSignal() == 0; });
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
  if (!observer.closed() || observer.advanced() != wanted) return RunStatus::Stopped;
  observer.measures().wall_seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  if (const auto problem = WriteFinishedMark(folder, observer.measures())) {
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

// Compares what is written to it with a stream's bytes, holding neither.
class ComparingBuffer final : public std::streambuf {
 public:
  explicit ComparingBuffer(std::istream& in) : in_(in) {}
  // Whether everything written matched and the stream has no more.
  bool Same() { return same_ && in_.peek() == std::char_traits<char>::eof(); }

 protected:
  std::streamsize xsputn(const char* text, std::streamsize n) override {
    if (same_) {
      read_.resize(static_cast<std::size_t>(n));
      in_.read(read_.data(), n);
      same_ = in_.gcount() == n && std::equal(read_.begin(), read_.end(), text);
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
  std::istream& in_;
  std::string read_;
  bool same_ = true;
};

// Whether `file` holds exactly the resolved experiment.
bool HoldsResolvedExperiment(const fs::path& file, const Plan& plan, const std::string& version) {
  std::ifstream in(file, std::ios::binary);
  ComparingBuffer compare(in);
  std::ostream out(&compare);
  WriteResolvedExperiment(out, plan, version);
  out.flush();
  return in.is_open() && compare.Same();
}

// The plan's runs to do now: all, or with --continue those without a
// finished mark. Throws UsageError when --continue finds another
// experiment's file in the folder.
std::vector<std::size_t> RunsToDo(const Plan& plan, const ReplicateSettings& settings) {
  const fs::path out = plan.out;
  RequireFolderOrNothing("out", out);
  const fs::path resolved_file = out / kResolvedExperimentName;
  // Runs of another experiment must not be mixed into these tables.
  if (settings.resume && fs::exists(resolved_file) &&
      !HoldsResolvedExperiment(resolved_file, plan, settings.version))
    throw UsageError{"--continue: " + resolved_file.string() +
                     " describes another experiment (or another version); give the same options, or another --out"};

  std::vector<std::size_t> todo;
  for (std::size_t i = 0; i < plan.RunCount(); ++i)
    if (!settings.resume || !ReadFinishedMark(out / plan.Run(i).folder)) todo.push_back(i);
  return todo;
}

// Rank 0 writes experiment.toml; false when it could not, which is told.
bool WriteResolvedExperimentFile(const Plan& plan, const ReplicateSettings& settings) {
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
    WriteResolvedExperiment(file, plan, settings.version);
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

// Rank 0 after the runs: runs.tsv, summary.tsv and summary.png. The files
// written, for the closing line; `status` becomes 1 when one failed.
std::string WriteTablesAndPlot(const Plan& plan, const ReplicateSettings& settings, int& status) {
  std::string files = "runs.tsv, summary.tsv";
  try {
    const Summary summary = WriteTables(plan);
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
void TellClosingLine(const Plan& plan, std::size_t todo, const RunCounts& counts, const std::string& files,
                     double seconds) {
  const std::size_t all_finished = plan.RunCount() - todo + counts.finished;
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
  const std::vector<std::size_t> todo = RunsToDo(plan, settings);
  // Every rank has decided from the same marks before anything changes them.
  ranks.SetTimeout(settings.rank_timeout);
  if (const std::vector<int> missing = ranks.Barrier(); !missing.empty())
    GiveUpRanks(plan, todo, ranks, missing, {}, "at the start", settings.rank_timeout);

  const bool coordinator = ranks.Rank() == 0;
  const bool table_failed = coordinator && !WriteResolvedExperimentFile(plan, settings);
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

  int status = counts.failed > 0 || table_failed ? 1 : 0;
  const std::string files = WriteTablesAndPlot(plan, settings, status);
  if (!settings.quiet)
    TellClosingLine(plan, todo.size(), counts,
                    files, std::chrono::duration<double>(SteadyClock::now() - start).count());
  if (const int signal = PendingStopSignal(); signal != 0) return 128 + signal;
  return status;
}
