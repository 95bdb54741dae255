// World steps per second for worlds of about 30, 300 and 3000 things, built
// from a fixed seed: the baseline later work compares against.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "BenchWorld.h"
#include "base/Clock.h"

namespace {

// Steps measured on one world before a fresh one is built, so that the
// population does not thin out as sources and bots die.
constexpr int kStepsPerWorld = 200;

// A mix of 40 % bots, 10 % adversaries, 47 % energy sources and a few wires
// (about one in thirty, at least one), on a field that grows with the count
// so the density stays that of the desktop window with 30 things.
std::unique_ptr<World> BuildWorld(int things) {
  auto world = std::make_unique<World>(12345);
  world->UseClock(std::make_unique<SimulatedClock>());
  world->draw_sonar = false;
  const double scale = std::sqrt(things / 30.0);
  world->field_width = static_cast<int>(942 * scale);
  world->field_height = static_cast<int>(479 * scale);
  const int wires = std::max(1, things / 30);
  const int bots = things * 4 / 10;
  const int adversaries = things / 10;
  PlaceMix(*world, {wires, things - wires - bots - adversaries, adversaries, bots});
  return world;
}

void BM_WorldStep(benchmark::State& state) {
  const int things = static_cast<int>(state.range(0));
  std::unique_ptr<World> world;
  int steps = kStepsPerWorld;
  for (auto _ : state) {
    if (steps == kStepsPerWorld) {
      state.PauseTiming();
      world.reset();
      world = BuildWorld(things);
      steps = 0;
      state.ResumeTiming();
    }
    world->SingleStep();
    ++steps;
    benchmark::DoNotOptimize(world->Things().size());
  }
  state.counters["steps_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_WorldStep)->Arg(30)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);
