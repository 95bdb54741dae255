#pragma once
// Runs a plan: the runs that are not yet finished, on threads, spread over
// ranks; then rank 0 writes the tables.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Experiment.h"
#include "Plot.h"
#include "Ranks.h"
#include "Tables.h"

struct ReplicateSettings {
  int jobs = 0;            // threads; 0: the cores this process may use
  bool resume = false;     // --continue: only the runs without a finished mark
  bool progress = false;   // the bar over runs on standard error
  bool quiet = false;      // no closing line
  bool plot = true;        // summary.png
  std::string version;     // the program's, for experiment.toml
  bool overwrite = false;  // --overwrite: a used OUT loses the runner's files first
  bool continue_anyway = false;  // --continue-anyway: also with another commit's program
  std::vector<std::string> command_line;  // the program's arguments, for experiment.toml
  // --rank-timeout: seconds rank 0 waits for word from another rank before
  // it gives that rank up and ends the job.
  int rank_timeout = kDefaultRankTimeout;
  // Draws summary.png; returns why it could not be written (the experiment
  // then fails), and what it left out. Unset where the runner cannot draw.
  std::function<DrawnPlot(const std::filesystem::path&, const Summary&)> draw_plot;
};

inline constexpr const char* kResolvedExperimentName = "experiment.toml";
inline constexpr const char* kPlotName = "summary.png";

// Cores this process may run on (its CPU affinity, as Slurm and mpirun set it).
int DefaultJobs();

// Exit status: 0; 1 when a run or a table failed, or (every rank) when
// rank 0 gave up a rank it heard nothing from; 128 + the signal after a
// stop. Throws UsageError before anything runs: also for an OUT that is not
// empty and holds no experiment or another one (unless --overwrite), and for
// a --continue of another experiment, or of one another commit's program
// ran (unless --continue-anyway).
int RunPlan(const Plan& plan, const ReplicateSettings& settings, Ranks& ranks);
