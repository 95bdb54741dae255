// The literal and the indexed engine side by side at the default density
// (300 things per 942x479), from 300 to 10,000 things, and the indexed
// engine alone at 100,000 and 1,000,000, with the ratio and the cost per
// thing-step printed at the end. Each run ends by hashing the world's state
// and fails when the two engines (or the indexed engine and its reference)
// end in different states.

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
  // No swarm files, as the runner's --no-learning-files: the world goes
  // exactly as with them.
  world->learning_files = false;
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
  if (things <= 10000) return 12;
  if (things <= 100000) return 6;
  return 3;
}

// The sizes the literal engine is run at too; beyond them it would take
// hours (it is quadratic), and only the indexed engine runs.
constexpr int kLiteralUpTo = 10000;

// The state the indexed engine of the last build before these sizes were
// added ended in, with the fans not looking (StateHash), where the literal
// engine is not run: a later build that ends elsewhere has changed what the
// engine does. Refreshed only for a change of what the world does (a change
// the golden tests show too).
const std::map<int, std::string>& ReferenceHashes() {
  static const std::map<int, std::string> hashes = {
      {100000, "eddc67802e4bbfed"},
      {1000000, "2c873085663b6c3b"},
  };
  return hashes;
}

// The final states of the literal engine's runs, by (fans, things), for the
// indexed runs after them.
std::map<std::pair<bool, int>, std::string>& LiteralHashes() {
  static std::map<std::pair<bool, int>, std::string> hashes;
  return hashes;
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
  // The final state, checked against the literal engine's where that ran
  // (registered first, it runs first) and against the reference elsewhere;
  // after the timed loop.
  const std::string hash = StateHash(*world);
  std::string label = "state " + hash;
  if (engine == Engine::Literal) {
    LiteralHashes()[{fans, things}] = hash;
  } else if (const auto literal = LiteralHashes().find({fans, things}); literal != LiteralHashes().end()) {
    if (literal->second != hash) {
      state.SkipWithError(("state " + hash + " differs from the literal engine's " + literal->second).c_str());
      return;
    }
    label += " = literal";
  } else if (const auto reference = ReferenceHashes().find(things); !fans && reference != ReferenceHashes().end()) {
    if (reference->second != hash) {
      state.SkipWithError(("state " + hash + " differs from the reference " + reference->second).c_str());
      return;
    }
    label += " = reference";
  } else {
    label += " (not compared)";
  }
  state.SetLabel(label);
}

void RegisterEngineBenchmarks() {
  for (bool fans : {false, true}) {
    for (const auto& [name, engine] : {std::pair{"literal", Engine::Literal}, {"indexed", Engine::Indexed}}) {
      for (int things : {300, 1000, 3000, 10000, 100000, 1000000}) {
        if (engine == Engine::Literal && things > kLiteralUpTo) continue;
        // The fans' figures stop where the literal engine's do.
        if (fans && things > kLiteralUpTo) continue;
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
        if (f.literal_us > 0 && f.indexed_us > 0)
          std::printf("%8d %16.2f %16.2f %7.1fx %15.2fx\n", key.second, f.literal_us, f.indexed_us,
                      f.literal_us / f.indexed_us, linear);
        else
          std::printf("%8d %16s %16.2f %8s %15.2fx\n", key.second, "-", f.indexed_us, "-", linear);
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
