// Whole runs as a user meets them: the runner's default 20,000 ticks with
// its files, and one "Faster" timer event of the desktop program (fifty
// iterations, the fans looking in the last; the paint is not included), of a
// freshly placed world and of one that has run for a while; and the swarm
// files those runs make, alone.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchWorld.h"
#include "batch/SingleRun.h"
#include "bot/LearningFiles.h"
#include "world/Clock.h"
#include "world/Driver.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder under the system's temporary one, removed at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "swarmfield-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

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
// the default density, after `warm_up` untimed ones. The world removes one
// dead thing a step, so it thins out as it runs: the counters say how many
// things and bots the timed events began with, and how many swarm files
// (new leaderships) an event created.
void FasterTicks(benchmark::State& state, int warm_up) {
  const int things = static_cast<int>(state.range(0));
  ScratchFolder folder;
  World world(2024);
  world.UseClock(std::make_unique<SimulatedClock>());
  const double scale = std::sqrt(things / 300.0);
  const int width = static_cast<int>(942 * scale), height = static_cast<int>(479 * scale);
  world.field_width = width;
  world.field_height = height;
  Driver driver(world, folder.path(), width, height);
  driver.place_initial_energy = false;
  driver.Construct();
  driver.controls.faster = true;
  const int wires = things * 5 / 100, bots = things * 40 / 100, adversaries = things * 10 / 100;
  PlaceMix(world, {wires, things - wires - bots - adversaries, adversaries, bots});
  for (int i = 0; i < warm_up; ++i) driver.TimerTick();
  const int swarms_before = world.swarm_counter;
  state.counters["things_timed"] = static_cast<double>(world.things.size());
  state.counters["bots_timed"] = static_cast<double>(
      std::count_if(world.things.begin(), world.things.end(), [](const auto& t) { return t->Type() == ttBot; }));
  for (auto _ : state) driver.TimerTick();
  state.counters["things"] = things;
  state.counters["swarm_files_per_tick"] =
      static_cast<double>(world.swarm_counter - swarms_before) / static_cast<double>(state.iterations());
}

// The first events after placing.
void BM_FasterTick(benchmark::State& state) { FasterTicks(state, 0); }
BENCHMARK(BM_FasterTick)->Arg(500)->Arg(2000)->Iterations(5)->Unit(benchmark::kMillisecond);

// The events after twenty (a thousand steps) of a running program. Only
// at 2,000 things: at 500 every bot has died by then.
void BM_FasterTickAfterWarmUp(benchmark::State& state) { FasterTicks(state, 20); }
BENCHMARK(BM_FasterTickAfterWarmUp)->Arg(2000)->Iterations(5)->Unit(benchmark::kMillisecond);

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
