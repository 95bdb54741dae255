// Whole runs as a user meets them: the runner's default 20,000 ticks with
// its files, and one "Faster" timer event of the desktop program (fifty
// iterations, the fans looking in the last; the paint is not included), of a
// freshly placed world and of one that has run for a while; and the swarm
// files those runs make, alone.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "BenchWorld.h"
#include "experiment/SingleRun.h"
#include "bot/LearningFiles.h"
#include "base/Clock.h"

namespace {

// One run a benchmark: each leaves its own files in its own folder.
void BM_DefaultRun(benchmark::State& state) {
  ScratchFolder folder;
  RunOptions o;
  o.ticks = 20000;
  o.clock = "sim";
  o.auto_pop_bots = true;
  o.auto_pop_adversaries = true;
  o.out = folder.path().string();
  o.engine = state.range(0) == 0 ? "literal" : "indexed";
  for (auto _ : state) benchmark::DoNotOptimize(RunSingle(o, false));
}
BENCHMARK(BM_DefaultRun)->ArgName("indexed")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// "Faster" timer events of the desktop window's field grown to the count at
// the default density, after `warm_up` untimed ones.
void FasterTicks(benchmark::State& state, int warm_up) {
  DesktopWorld desktop(static_cast<int>(state.range(0)));
  TimeFasterTicks(state, desktop, warm_up, [] {});
}

// The first events after placing.
void BM_FasterTick(benchmark::State& state) { FasterTicks(state, 0); }
BENCHMARK(BM_FasterTick)->Arg(500)->Arg(2000)->Iterations(5)->Unit(benchmark::kMillisecond);

// The events after twenty (a thousand steps) of a running program. Only
// at 2,000 things: at 500 every bot has died by then.
void BM_FasterTickAfterWarmUp(benchmark::State& state) { FasterTicks(state, 20); }
BENCHMARK(BM_FasterTickAfterWarmUp)->Arg(2000)->Iterations(5)->Unit(benchmark::kMillisecond);

// The same without learning files, as the runner's --no-learning-files.
void BM_FasterTickNoFiles(benchmark::State& state) {
  DesktopWorld desktop(static_cast<int>(state.range(0)), false);
  TimeFasterTicks(state, desktop, 0, [] {});
}
BENCHMARK(BM_FasterTickNoFiles)->Arg(2000)->Iterations(5)->Unit(benchmark::kMillisecond);

// The swarm files alone, as the leaders of a step make them: a new
// leadership's file with its header and one step's rows, 200 leaders taking
// turns, the folder filling up as in a long run.
void BM_SwarmFileLeadership(benchmark::State& state) {
  ScratchFolder folder;
  World world(2024);
  world.UseClock(std::make_unique<SimulatedClock>());
  PrepareLearningFolder(folder.path());
  std::vector<SwarmFile> leaders(200);
  BehaviorState behavior;
  int number = 0;
  for (auto _ : state) {
    number += 1;
    SwarmFile& leader = leaders[static_cast<std::size_t>(number) % leaders.size()];
    leader.Create(world, folder.path(), number);  // closes the leader's previous file
    leader.AppendRows(world, folder.path(), number, behavior);
  }
  for (SwarmFile& leader : leaders) leader.Close(world);
  if (world.output_failure) state.SkipWithError(world.output_failure->Message().c_str());
}
BENCHMARK(BM_SwarmFileLeadership)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
