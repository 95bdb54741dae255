// The contact pass alone, under the indexed engine, at the default density
// (300 things per 942x479) from 1,000 to 1,000,000 things: the part of a
// step that pushes touching things apart, with the moves it makes in the
// grids. Measured apart from the rest of a step, whose noise would hide it.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "BenchWorld.h"
#include "base/Clock.h"
#include "base/Random.h"

namespace {

void BM_ContactPass(benchmark::State& state) {
  const int things = static_cast<int>(state.range(0));
  World world(2024);
  world.UseClock(std::make_unique<SimulatedClock>());
  world.SetEngine(Engine::Indexed);
  world.learning_files = false;
  const double scale = std::sqrt(things / 300.0);
  world.field_width = static_cast<int>(942 * scale);
  world.field_height = static_cast<int>(479 * scale);
  const int wires = things * 5 / 100;
  const int bots = things * 40 / 100;
  const int adversaries = things * 10 / 100;
  PlaceMix(world, {wires, things - wires - bots - adversaries, adversaries, bots});
  // Before each pass every thing but the wires moves up to 5 pixels each
  // way, as a step's turns move it (untimed), so that each pass meets about
  // the contacts a step's pass does rather than the few left by the last.
  Random jitter(7);
  auto shake = [&] {
    for (const auto& t : world.Things()) {
      if (t->Type() == ttPLine) continue;
      const CVector2D by(jitter.Mod(11) - 5, jitter.Mod(11) - 5);
      t->PlaceAt(t->Location() + by);
    }
  };
  world.ResolveContacts();
  for (auto _ : state) {
    state.PauseTiming();
    shake();
    state.ResumeTiming();
    world.ResolveContacts();
  }
  state.counters["things"] = static_cast<double>(world.Things().size());
  // Seconds per thing and pass.
  state.counters["per_thing"] =
      benchmark::Counter(static_cast<double>(world.Things().size()) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_ContactPass)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(10)->Unit(benchmark::kMillisecond);
