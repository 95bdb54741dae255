// The learning output's share of a step: 3,000 things at the default
// density stepped bare (as --steps does) with no swarm files, the files in
// Learning_Output, or learning.sqlite.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "BenchWorld.h"
#include "bot/LearningDatabase.h"
#include "bot/LearningFiles.h"

namespace {

constexpr int kThings = 3000;
constexpr int kSteps = 200;

// Arg 0: no files, 1: the files, 2: the database. One iteration is the 200
// steps of a fresh world and the writing of everything they left (the
// files closed, the last step committed); the close sequence is not timed.
void BM_LearningStoreSteps(benchmark::State& state) {
  const int store = static_cast<int>(state.range(0));
  double seconds = 0, steps = 0;
  for (auto _ : state) {
    ScratchFolder folder;
    World world(2024);
    world.UseClock(std::make_unique<SimulatedClock>());
    const double scale = std::sqrt(kThings / 300.0);
    world.field_width = static_cast<int>(942 * scale);
    world.field_height = static_cast<int>(479 * scale);
    world.sense_fans = false;
    world.learning_files = store != 0;
    if (store == 2) UseLearningDatabase(world);
    Driver driver(world, folder.path(), world.field_width, world.field_height);
    driver.place_initial_energy = false;
    driver.Construct();
    const int wires = kThings * 5 / 100, bots = kThings * 40 / 100, adversaries = kThings * 10 / 100;
    PlaceMix(world, {wires, kThings - wires - bots - adversaries, adversaries, bots});

    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kSteps; ++i) world.SingleStep();
    CloseSwarmFiles(world);
    const auto end = std::chrono::steady_clock::now();
    const double taken = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(taken);
    seconds += taken;
    steps += kSteps;
    state.counters["swarms"] = world.swarm_counter;
    driver.Close();
    driver.Destroy();
  }
  state.counters["ms_per_step"] = seconds * 1000.0 / steps;
}
BENCHMARK(BM_LearningStoreSteps)
    ->ArgName("store")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
