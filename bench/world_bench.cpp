// World steps per second for worlds of about 30, 300 and 3000 things, built
// from a fixed seed: the baseline later work compares against.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "bot/Prey.h"
#include "environment/Battery.h"
#include "environment/EnergySupply.h"
#include "environment/Hunter.h"
#include "environment/PowerLine.h"
#include "world/Clock.h"
#include "world/World.h"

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
  const int sources = things - wires - bots - adversaries;
  auto at = [&] {
    const double x = world->rng.Mod(world->field_width);
    const double y = world->rng.Mod(world->field_height);
    return CVector2D(x, y);
  };
  auto heading = [&] { return world->rng.Mod(628) * 0.01; };
  for (int i = 0; i < wires; ++i) world->Emplace<CPowerLine>(at(), kPowerLineRadius, kPi * 0.5);
  for (int i = 0; i < sources; ++i) world->Emplace<CBattery>(at(), kBatteryRadius, kPi * 0.5);
  for (int i = 0; i < adversaries; ++i) world->Emplace<CHunter>(at(), kHunterRadius, heading());
  for (int i = 0; i < bots; ++i) world->Emplace<CPrey>(at(), kBotRadius, heading());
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
    benchmark::DoNotOptimize(world->things.size());
  }
  state.counters["steps_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_WorldStep)->Arg(30)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
