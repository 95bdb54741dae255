// Many runs at once: K runs on J threads against one run alone, and what the
// tables of a 100-run sweep cost. The targets: K runs on J cores within
// 1.25 × K/J single-run times (up to the machine's cores), and the tables
// and plot under 5 % of the sweep.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "BenchWorld.h"
#include "experiment/Experiment.h"
#include "experiment/Ranks.h"
#include "experiment/Replicates.h"
#include "experiment/SingleRun.h"
#include "experiment/Tables.h"

namespace fs = std::filesystem;

namespace {

// A world with bots in it: 2,000 ticks, the bots topped up to seven.
RunOptions SweepRun(const fs::path& out) {
  RunOptions o;
  o.ticks = 2000;
  o.auto_pop_bots = true;
  o.no_learning_files = true;
  o.out = out.string();
  return o;
}

int RunQuietly(const Plan& plan, int jobs) {
  ReplicateSettings settings;
  settings.jobs = jobs;
  settings.quiet = true;
  settings.plot = false;
  Ranks alone;
  return RunPlan(plan, settings, alone);
}

void BM_SingleRun(benchmark::State& state) {
  ScratchFolder dir;
  for (auto _ : state) benchmark::DoNotOptimize(RunSingle(SweepRun(dir.path()), false));
  state.counters["runs/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SingleRun)->Unit(benchmark::kMillisecond)->UseRealTime();

// 2 × J runs on J threads; runs/s over the single run's is the speed-up.
void BM_Replicates(benchmark::State& state) {
  const int jobs = static_cast<int>(state.range(0));
  ScratchFolder dir;
  const Plan plan = PlanReplicates(SweepRun(dir.path()), 2 * jobs);
  for (auto _ : state) benchmark::DoNotOptimize(RunQuietly(plan, jobs));
  state.counters["runs/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 2.0 * jobs,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Replicates)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// runs.tsv and summary.tsv of 100 finished 2,000-tick runs.
void BM_TablesOfAHundredRuns(benchmark::State& state) {
  ScratchFolder dir;
  Plan plan = PlanReplicates(SweepRun(dir.path()), 100);
  if (RunQuietly(plan, DefaultJobs()) != 0) state.SkipWithError("the runs failed");
  for (auto _ : state) benchmark::DoNotOptimize(WriteTables(plan));
}
BENCHMARK(BM_TablesOfAHundredRuns)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
