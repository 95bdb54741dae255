// The literal and the indexed engine side by side at the default density
// (300 things per 942x479), from 300 to 10,000 things, with the ratio and
// the cost per thing-step printed at the end.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "BenchWorld.h"
#include "base/Clock.h"

namespace {

// 40 % bots, 10 % adversaries, 45 % energy sources and 5 % sky wires at
// uniform positions of a field that grows with the count; the same world
// for either engine.
std::unique_ptr<World> DefaultDensityWorld(int things, Engine engine, bool fans) {
  auto world = std::make_unique<World>(2024);
  world->UseClock(std::make_unique<SimulatedClock>());
  world->SetEngine(engine);
  world->draw_sonar = false;
  // Off as in the runner, where no picture is made; on as in every step
  // before the fans looked only for a picture.
  world->sense_fans = fans;
  const double scale = std::sqrt(things / 300.0);
  world->field_width = static_cast<int>(942 * scale);
  world->field_height = static_cast<int>(479 * scale);
  const int wires = things * 5 / 100;
  const int bots = things * 40 / 100;
  const int adversaries = things * 10 / 100;
  PlaceMix(*world, {wires, things - wires - bots - adversaries, adversaries, bots});
  return world;
}

// Both engines take the same number of steps from the same world, so they
// do the very same work; fewer steps where the literal engine is slow.
int StepsFor(int things) {
  if (things <= 300) return 200;
  if (things <= 1000) return 60;
  return 12;
}

void BM_EngineStep(benchmark::State& state, Engine engine, bool fans) {
  const int things = static_cast<int>(state.range(0));
  auto world = DefaultDensityWorld(things, engine, fans);
  // Things die, are born and are removed as the world steps: the cost per
  // thing-step is taken over the things each step begins with.
  double thing_steps = 0.0;
  for (auto _ : state) {
    thing_steps += static_cast<double>(world->Things().size());
    world->SingleStep();
    benchmark::DoNotOptimize(world->Things().size());
  }
  state.counters["things"] = things;
  state.counters["mean_things"] = thing_steps / static_cast<double>(state.iterations());
  state.counters["fans"] = fans;
}

void RegisterEngineBenchmarks() {
  for (bool fans : {false, true}) {
    for (const auto& [name, engine] : {std::pair{"literal", Engine::Literal}, {"indexed", Engine::Indexed}}) {
      for (int things : {300, 1000, 3000, 10000}) {
        const std::string family = fans ? "BM_EngineStepFans/" : "BM_EngineStep/";
        benchmark::RegisterBenchmark((family + name).c_str(), BM_EngineStep, engine, fans)
            ->Arg(things)
            ->Iterations(StepsFor(things))
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
}

// The console table, then per size: µs per thing-step (per thing a step
// begins with) under each engine, their ratio, and the indexed cost against
// that at 300 things.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Plain text, so that the table can be kept in a file.
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With repetitions, the median stands for them (it comes after them).
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      const auto things = run.counters.find("things"), fans = run.counters.find("fans");
      const auto mean_things = run.counters.find("mean_things");
      if (things == run.counters.end() || fans == run.counters.end() ||
          mean_things == run.counters.end() || run.iterations == 0 || mean_things->second.value <= 0.0)
        continue;
      const bool literal = run.benchmark_name().find("/literal") != std::string::npos;
      const double us = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e6 /
                        mean_things->second.value;
      Figures& f = figures[{fans->second.value != 0.0, static_cast<int>(things->second.value)}];
      (literal ? f.literal_us : f.indexed_us) = us;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (bool fans : {false, true}) {
      const auto base = figures.find({fans, 300});
      bool header = false;
      for (const auto& [key, f] : figures) {
        if (key.first != fans) continue;
        if (!header) {
          std::printf("\nFans %s every step\n%8s %16s %16s %8s %16s\n", fans ? "looking" : "not looking",
                      "things", "literal us/t-s", "indexed us/t-s", "ratio", "indexed vs 300");
          header = true;
        }
        const double linear = base != figures.end() && base->second.indexed_us > 0
                                  ? f.indexed_us / base->second.indexed_us
                                  : 0.0;
        std::printf("%8d %16.2f %16.2f %7.1fx %15.2fx\n", key.second, f.literal_us, f.indexed_us,
                    f.indexed_us > 0 ? f.literal_us / f.indexed_us : 0.0, linear);
      }
    }
  }

 private:
  struct Figures {
    double literal_us = 0.0;
    double indexed_us = 0.0;
  };
  // By (fans looking, things).
  std::map<std::pair<bool, int>, Figures> figures;
};

}  // namespace

int main(int argc, char** argv) {
  RegisterEngineBenchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
