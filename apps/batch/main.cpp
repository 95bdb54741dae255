// swarmfield-batch: builds a world as the desktop program does, runs it
// without a window and leaves the same files, plus an exact state dump.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "base/BuildInfo.h"
#include "bot/LearningDatabase.h"
#include "experiment/Experiment.h"
#include "experiment/Plot.h"
#include "experiment/Ranks.h"
#include "experiment/Replicates.h"
#include "experiment/RunOptions.h"
#include "experiment/Signals.h"
#include "experiment/SingleRun.h"
#include "experiment/Tables.h"
#include "sim/Driver.h"

namespace {

// One text serves both --version and the version that RunMany hands to a plan's settings, so the
// two cannot drift apart.
std::string VersionText() {
  return std::string("swarmfield-batch ") + SWARMFIELD_VERSION + " (" + kVersionText + ")";
}

// What one run is: its world, its files, its film and checkpoints.
void AddRunOptions(CLI::App& app, RunOptions& o) {
  // The option is kept so that --steps can exclude it: a command line with both is refused while
  // parsing.
  auto* ticks = AddCountOption(app, "--ticks", o.ticks,
                               "Driver iterations with \"Run\" down, hooks included");
  AddCountOption(app, "--steps", o.steps, "Bare world steps, as \"Single Step\" does")
      ->excludes(ticks);
  // AddCountOption registers a callback, not a variable, so CLI11 has no default to capture for
  // the help text. It is given by hand here and at the other counts that show one.
  AddCountOption(app, "--seed", o.seed, "Seed of the random generator")
      ->default_str(std::to_string(o.seed));
  app.add_option("--field", o.field, "World image size WIDTHxHEIGHT")->capture_default_str();
  AddPathOption(app, "--scenario", o.scenario, "Things to place after start-up");
  app.add_flag("--no-initial-nrg", o.no_initial_nrg, "Start-up places no energy sources");
  app.add_flag("--no-auto-pop-nrg", o.no_auto_pop_nrg, "Leave \"Auto Pop. NRG\" unchecked");
  app.add_flag("--auto-pop-bots", o.auto_pop_bots, "Check \"Auto Pop. Bot\"");
  app.add_flag("--auto-pop-adversaries", o.auto_pop_adversaries, "Check \"Auto Pop. Adv.\"");
  // IsMember turns away any other word while parsing, so main ends with status 2 before a run is
  // checked or planned.
  app.add_option("--clock", o.clock,
                 "Ages from simulated time (100 ms per iteration) or the wall clock")
      ->check(CLI::IsMember({"wall", "sim"}))
      ->capture_default_str();
  AddPathOption(app, "--out", o.out, "Folder for the output files")->default_str(o.out);
  app.add_option("--reward", o.reward,
                 "Reward mode; classical is a press of \"Classical Reward\" at start")
      ->check(CLI::IsMember({"pattern", "classical"}))
      ->capture_default_str();
  app.add_flag("--export-sensor-data", o.export_sensor_data,
               "Write sensor_data.tab before the first tick, as \"Test\" does");
  AddPathOption(app, "--dump-state", o.dump_state, "Write the final state table to this file");
  AddPathOption(app, "--frames", o.frames,
                "Write the field as PNG frames DIR/frame-000001.png ...");
  // The least value sets the template type together with the target, so it must be exactly
  // std::uint64_t: a plain 1 would be deduced as int and not compile. It also makes 0 a parse
  // error.
  AddCountOption(app, "--every", o.every, "A frame after every N ticks (default 1)",
                 std::uint64_t{1});
  app.add_flag("--frames-without-sonar", o.frames_without_sonar,
               "Frames leave out the sonar, so that they do not change the run");
  auto* checkpoint =
      AddPathOption(app, "--checkpoint", o.checkpoint,
                    "End the run by writing the whole world to this file instead of closing it");
  // Without --checkpoint there is no file to write to on the way, so this option alone is a parse
  // error.
  AddCountOption(app, "--checkpoint-every", o.checkpoint_every,
                 "Also write the --checkpoint file every N ticks (or steps) on the way",
                 std::uint64_t{1})
      ->needs(checkpoint);
  AddPathOption(app, "--resume", o.resume,
                "Go on from this checkpoint; --ticks/--steps count from the run's start, the other "
                "options must be the checkpoint's");
  app.add_flag("--progress", o.progress,
               "Progress bar on standard error (default when it is a terminal)");
  app.add_flag("--no-progress", o.no_progress, "No progress bar");
  app.add_option("--engine", o.engine,
                 "How the world finds what is near; both give the same results")
      ->check(CLI::IsMember({"literal", "indexed"}))
      ->capture_default_str();
  app.add_flag("--no-learning-files", o.no_learning_files,
               "Write no swarm learning files (the runs go exactly as with them)");
  app.add_option("--learning-store", o.learning_store,
                 "Swarm files into Learning_Output, or all into one database learning.sqlite")
      ->check(CLI::IsMember({"files", "sqlite"}))
      ->capture_default_str();
  // The runner's own samples.
  app.add_option("--stop-when", o.stop_when,
                 "End the run after the first sample for which this expression holds (\"prey_cnt == 0\")");
  AddCountOption(app, "--sample-every", o.sample_every,
                 "Ticks between the samples of timeseries.tsv and of --stop-when (default 100)", std::uint64_t{1})
      ->default_str(std::to_string(o.sample_every));
  AddCountOption(app, "--max-input-bytes", o.max_input_bytes,
                 "Refuse a scenario or experiment file longer than this")
      ->default_str(std::to_string(o.max_input_bytes));
  AddCountOption(app, "--max-things", o.max_things, "Refuse a scenario of more things than this")
      ->default_str(std::to_string(o.max_things));
}

// What makes many runs of one, and how they are run.
struct PlanOptions {
  // 0 means not given: the parser accepts nothing below 1. RunMany still decides by the option's
  // name in `given`, not by this value.
  int runs = 0;
  int jobs = 0;
  std::string experiment;
  bool resume = false, no_plot = false, quiet = false;
  bool overwrite = false, continue_anyway = false;
  std::string only;
  std::string table_format = "tsv";
  int rank_timeout = kDefaultRankTimeout;
};

// The model's parameters: listed, or set by name.
struct ModelOptions {
  bool list = false;
  // Held as raw NAME=VALUE texts; main applies them one by one after parsing, where a bad one can
  // be reported.
  std::vector<std::string> settings;
};

void AddModelOptions(CLI::App& app, ModelOptions& m) {
  app.add_flag("--params", m.list,
               "List the model's parameters (name, default, unit, allowed range, meaning) and exit");
  // Without allow_extra_args(false) a list option would go on taking the words after its value. As
  // it is, each --set takes one word: "--set a=1 --set b=2" gives two settings, while the b=2 in
  // "--set a=1 b=2" is refused.
  app.add_option("--set", m.settings, "Set a model parameter (repeatable; --params lists them)")
      ->type_name("NAME=VALUE")
      ->allow_extra_args(false);
}

void AddPlanOptions(CLI::App& app, PlanOptions& p) {
  auto* runs_option = AddCountOption(app, "--runs", p.runs,
                                     "Replicates with seeds S, S+1, … into OUT/run-0001, …", 1);
  AddCountOption(app, "--jobs", p.jobs, "Runs at a time (default: the cores this process may use)",
                 1);
  // RunMany takes --runs first and otherwise reads the experiment file, so the two must not come
  // together; the parser sees to that.
  AddPathOption(app, "--experiment", p.experiment,
                "Experiment file (TOML): base options, sweep and replicates")
      ->excludes(runs_option);
  // Stored as PlanOptions::resume, which is not the --resume of AddRunOptions: that one names a
  // checkpoint of a single run, this one goes on with the unfinished runs of a plan.
  auto* continue_flag = app.add_flag("--continue", p.resume, "Only the runs of OUT without a finished mark");
  // Excludes --continue because one removes the earlier run folders and the other builds on them.
  app.add_flag("--overwrite", p.overwrite,
               "Into a used OUT: first remove its run folders, tables and experiment.toml")
      ->excludes(continue_flag);
  app.add_flag("--continue-anyway", p.continue_anyway,
               "--continue also an experiment that a program of another commit began")
      ->needs(continue_flag);
  app.add_option("--only", p.only, "Run just these runs (numbers as in runs.tsv: 3,7-9), finished or not");
  app.add_option("--format", p.table_format, "The experiment's tables as tab- or comma-separated values")
      ->check(CLI::IsMember({"tsv", "csv"}))
      ->capture_default_str();
  app.add_flag("--no-plot", p.no_plot, "No summary.png");
  app.add_flag("--quiet", p.quiet, "No closing line on standard error");
  AddCountOption(app, "--rank-timeout", p.rank_timeout,
                 "Seconds rank 0 waits for word from another rank before it stops the job", 1)
      ->default_str(std::to_string(kDefaultRankTimeout));
}

// The long names of the options the command line gave.
std::set<std::string> GivenOptions(const CLI::App& app) {
  // Tells an explicit value from a default: "--seed 1" equals the default but still lands in the
  // set, so it can win over an experiment file. Names are the first long name without dashes, the
  // form the contains() tests below use.
  std::set<std::string> given;
  for (const CLI::Option* option : app.get_options())
    if (option->count() > 0 && !option->get_lnames().empty())
      given.insert(option->get_lnames().front());
  return given;
}

// --runs or --experiment: the plan's runs on threads and ranks, then rank 0's
// tables. Throws UsageError.
int RunMany(const RunOptions& o, const PlanOptions& p, const std::set<std::string>& given,
            const std::vector<std::string>& command_line, bool show_progress, Ranks& ranks) {
  // Frames are painted on the main thread, and one folder of frames is one film.
  for (const char* option : {"frames", "every", "frames-without-sonar"})
    if (given.contains(option))
      throw UsageError{std::string("--") + option +
                       " films a single run: not with --runs or --experiment"};
  // A checkpoint holds one world, so the runs of a plan cannot share its file.
  for (const char* option : {"checkpoint", "checkpoint-every", "resume"})
    if (given.contains(option))
      throw UsageError{std::string("--") + option +
                       " continues a single run: not with --runs or --experiment"};
  // main comes here only with --runs or --experiment given, and the parser refuses both together,
  // so without "runs" there is an experiment file to read.
  Plan plan =
      given.contains("runs") ? PlanReplicates(o, p.runs) : PlanExperiment(p.experiment, o, given);
  // Can be read only now: the list is parsed against the number of runs, which is known once the
  // plan is made.
  if (given.contains("only")) plan.only = ParseRunList(p.only, plan.RunCount());
  CheckPlan(plan);
  // The parser lets through only "tsv" and "csv", so whatever is not csv here is tsv.
  plan.table_format = p.table_format == "csv" ? TableFormat::kCsv : TableFormat::kTsv;
  ReplicateSettings settings;
  settings.jobs = p.jobs;
  settings.resume = p.resume;
  settings.progress = show_progress;
  settings.quiet = p.quiet;
  settings.plot = !p.no_plot;
  settings.version = VersionText();
  settings.rank_timeout = p.rank_timeout;
  settings.overwrite = p.overwrite;
  settings.continue_anyway = p.continue_anyway;
  settings.command_line = command_line;
#ifdef SWARMFIELD_HAVE_PLOT
  // Holds the plan by reference, which works because RunPlan is called below while the plan is
  // still alive. The callback must not be kept beyond this function.
  settings.draw_plot = [&plan](const std::filesystem::path& file, const Summary& summary) {
    return DrawSummaryPlot(file, plan.name, summary);
  };
#else
  // In a build without the plot, DrawSummaryPlot is called with an empty path and summary just for
  // its message. Rank 0 alone prints it, so a job of many ranks says it once.
  if (settings.plot && ranks.Rank() == 0)
    std::cerr << "swarmfield-batch: " + DrawSummaryPlot({}, plan.name, {}).problem + "\n";
#endif
  // Installed after the plan is made and checked, so an interrupt during those checks is not taken
  // as a request to stop running worlds.
  InstallStopSignals();
  return RunPlan(plan, settings, ranks);
}

// One run in this process, with its closing line. Throws UsageError.
int RunAlone(RunOptions& o, const PlanOptions& p, const std::set<std::string>& given,
             bool show_progress, const Ranks& ranks) {
  // Options that only a plan can use are refused instead of silently ignored. --quiet is not among
  // them, as it also silences the closing line below.
  for (const char* option :
       {"jobs", "continue", "no-plot", "format", "only", "overwrite", "continue-anyway", "rank-timeout"})
    if (given.contains(option))
      throw UsageError{std::string("--") + option + " needs --runs or --experiment"};
  // Otherwise each rank would run the same world into the same folder.
  if (ranks.Size() > 1)
    throw UsageError{"a single run is not spread over ranks: give --runs or --experiment"};
  CheckRunInputs(o);
  // Asks whether the options were given, not whether they are above zero: "--ticks 0" passes this
  // test.
  if (!given.contains("ticks") && !given.contains("steps"))
    throw UsageError{
        "nothing to run: give --ticks N (iterations with \"Run\" down) or --steps N, "
        "or --runs K or --experiment FILE with them"};
  MeasuringObserver observer(o);
  // From here a first SIGINT or SIGTERM ends the run after its tick, closed.
  InstallStopSignals();
  // The steady clock keeps the measured time right when the system's clock is set during a run.
  const auto start = std::chrono::steady_clock::now();
  // Not held here as well: the run lets go of the scenario once placed.
  RunOptions run = o;
  o.scenario_entries.reset();
  // The run gets its own copy of the options, so `o` can still describe it in the summary line
  // afterwards. An exit status other than 0 prints no such line.
  const int status = RunSingle(std::move(run), show_progress, &observer);
  if (status == 0 && !p.quiet)
    std::cerr << RunSummaryLine(
        o, observer,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return status;
}

// --export-learning DB DIR: the swarm files of a run's learning.sqlite,
// written into DIR as the run would have written them into Learning_Output.
// Runs nothing. Throws UsageError.
int ExportLearning(const std::vector<std::string>& paths, const std::set<std::string>& given) {
  // `given` is sorted, so of several unfit options the alphabetically first is named: with --seed
  // and --runs it is --runs. Parameters set by --set are in it too and are refused likewise.
  for (const std::string& option : given)
    if (option != "export-learning" && option != "no-progress" && option != "progress" && option != "quiet")
      throw UsageError{"--export-learning writes files from a database and runs nothing: not with --" + option};
  long written = 0;
  // The parser's expected(2) ensures both paths are there: the database, then the folder. A
  // problem marked as usage becomes a UsageError and ends in status 2 through main; any other is
  // printed here and gives 1.
  if (const auto problem = ExportLearningDatabase(paths.at(0), paths.at(1), &written)) {
    if (problem->usage) throw UsageError{"--export-learning: " + problem->message};
    std::cerr << "swarmfield-batch: --export-learning: " + problem->message + "\n";
    return 1;
  }
  if (!given.contains("quiet"))
    std::cerr << "swarmfield-batch: " + std::to_string(written) + (written == 1 ? " swarm file" : " swarm files") +
                     " written into " + paths.at(1) + "\n";
  return 0;
}

}  // namespace

// Parses the command line, then takes one of four ways: list the parameters, export a learning
// database, run a plan, or run one world. Bad input on these ways ends with status 2; otherwise
// the status is that of the chosen function.
int main(int argc, char** argv) {
  CLI::App app{"Runs a swarmfield world without a window.", "swarmfield-batch"};
  app.set_version_flag("--version", VersionText() + "\n" + BuildDescription());
  // The option callbacks hold references into `o`, `p` and `m`, so all three must outlive
  // app.parse, which fills them.
  RunOptions o;
  AddRunOptions(app, o);
  PlanOptions p;
  AddPlanOptions(app, p);
  ModelOptions m;
  AddModelOptions(app, m);
  std::vector<std::string> export_learning;
  app.add_option("--export-learning", export_learning,
                 "Write the swarm files of a learning.sqlite into the empty or new folder DIR, and exit")
      ->expected(2)
      ->type_name("DB DIR")
      ->allow_extra_args(false);
  // As given, for experiment.toml: MPI takes its own arguments out below.
  const std::vector<std::string> command_line(argv, argv + argc);

  // MPI takes its own arguments out before the runner reads them.
  std::unique_ptr<Ranks> ranks = MakeRanks(argc, argv);

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    // CLI11 reports --help and --version by throwing Success; exit() prints the text and returns
    // 0. Success derives from ParseError, so it must be caught first.
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Returns a plain 2 like the other usage errors here, not CLI11's own code for the kind of
    // error.
    std::cerr << "swarmfield-batch: " << e.what() << "\nRun with --help for the options.\n";
    return 2;
  }
  // Comes before the --set texts are applied, so --params lists and exits even next to a bad
  // setting.
  if (m.list) {
    std::cout << ModelParameterListing();
    return 0;
  }
  std::set<std::string> given = GivenOptions(app);
  for (const std::string& setting : m.settings) {
    // The first bad setting ends the program. The other ranks return the same status but leave the
    // message to rank 0.
    if (const auto problem = SetModelParameter(o.model, setting)) {
      if (ranks->Rank() == 0) std::cerr << "swarmfield-batch: " << *problem << '\n';
      return 2;
    }
    // "NAME=VALUE" is recorded as "model.NAME", so that PlanExperiment can see which parameters
    // the command line fixed, just as it sees the ordinary options.
    given.insert("model." + setting.substr(0, setting.find('=')));
  }
  // Tested before the choice between one run and many, so that --export-learning together with
  // --runs reaches the refusal in ExportLearning instead of starting a plan.
  if (given.contains("export-learning")) {
    try {
      return ExportLearning(export_learning, given);
    } catch (const UsageError& e) {
      std::cerr << "swarmfield-batch: " << e.what() << '\n';
      return 2;
    }
  }
  const bool many = given.contains("runs") || given.contains("experiment");
  // --progress wins, even with --no-progress beside it. With neither, the bar shows only when
  // standard error is a terminal, so a redirected log stays free of it.
  const bool show_progress = o.progress || (!o.no_progress && isatty(STDERR_FILENO) == 1);
  // The value alone cannot tell "--every 1" from the default of 1, so the run is told whether the
  // option was given.
  o.every_given = given.contains("every");
  try {
    return many ? RunMany(o, p, given, command_line, show_progress, *ranks)
                : RunAlone(o, p, given, show_progress, *ranks);
  } catch (const UsageError& e) {
    // The ranks read the same options and may fail alike; only rank 0 prints the message, while
    // the others just return 2.
    if (ranks->Rank() == 0) std::cerr << "swarmfield-batch: " << e.what() << '\n';
    return 2;
  }
}
