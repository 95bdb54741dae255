#pragma once
// Worlds of a given mix of kinds at uniform positions, for the benchmarks.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "bot/Prey.h"
#include "environment/Battery.h"
#include "environment/EnergySupply.h"
#include "environment/Hunter.h"
#include "environment/PowerLine.h"
#include "base/Clock.h"
#include "experiment/StateDump.h"
#include "sim/Driver.h"
#include "world/World.h"

struct KindMix {
  int wires;
  int sources;
  int adversaries;
  int bots;
};

// Adds the mix, kind by kind in that order, at points of the world's field
// drawn from its own generator.
inline void PlaceMix(World& world, const KindMix& mix) {
  auto at = [&] {
    const double x = world.rng.Mod(world.field_width);
    const double y = world.rng.Mod(world.field_height);
    return CVector2D(x, y);
  };
  auto heading = [&] { return world.rng.Mod(628) * 0.01; };
  for (int i = 0; i < mix.wires; ++i) world.Emplace<CPowerLine>(at(), kPowerLineRadius, kPi * 0.5);
  for (int i = 0; i < mix.sources; ++i) world.Emplace<CBattery>(at(), kBatteryRadius, kPi * 0.5);
  for (int i = 0; i < mix.adversaries; ++i) world.Emplace<CHunter>(at(), kHunterRadius, heading());
  for (int i = 0; i < mix.bots; ++i) world.Emplace<CPrey>(at(), kBotRadius, heading());
}

// The FNV-1a hash of the runner's state dump of `world` (every member of
// every thing that the dump holds, doubles to 17 digits), as 16 hex digits:
// what a benchmark prints so that runs of either engine, or of another
// build, can be seen to have ended in the same state.
inline std::string StateHash(const World& world) {
  std::ostringstream dump;
  WriteStateDump(dump, world);
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : dump.str()) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// A fresh folder under the system's temporary one, removed at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "swarmfield-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The desktop window's field grown to `things` at the default density, run
// by its driver with "Faster" checked, its learning files in a folder of
// their own (or, with `learning_files` false, none at all).
class DesktopWorld {
 public:
  explicit DesktopWorld(int things, bool learning_files = true) : world_(2024) {
    world_.UseClock(std::make_unique<SimulatedClock>());
    world_.learning_files = learning_files;
    const double scale = std::sqrt(things / 300.0);
    world_.field_width = static_cast<int>(942 * scale);
    world_.field_height = static_cast<int>(479 * scale);
    driver_ = std::make_unique<Driver>(world_, folder_.path(), world_.field_width, world_.field_height);
    driver_->place_initial_energy = false;
    driver_->Construct();
    driver_->controls.faster = true;
    const int wires = things * 5 / 100, bots = things * 40 / 100, adversaries = things * 10 / 100;
    PlaceMix(world_, {wires, things - wires - bots - adversaries, adversaries, bots});
  }
  ~DesktopWorld() {
    driver_->Close();
    driver_->Destroy();
  }
  DesktopWorld(const DesktopWorld&) = delete;
  DesktopWorld& operator=(const DesktopWorld&) = delete;

  World& world() { return world_; }
  // One "Faster" timer event: fifty iterations, the fans looking in the last.
  void Tick() { driver_->TimerTick(); }
  int SwarmsFormed() const { return world_.swarm_counter; }
  // The things, and the bots among them, the world holds now.
  void CountThings(benchmark::State& state) const {
    state.counters["things_timed"] = static_cast<double>(world_.Things().size());
    state.counters["bots_timed"] = static_cast<double>(std::count_if(
        world_.Things().begin(), world_.Things().end(), [](const auto& t) { return t->Type() == ttBot; }));
  }

 private:
  ScratchFolder folder_;
  World world_;
  std::unique_ptr<Driver> driver_;
};

// Times "Faster" timer events of `desktop`, each followed by `after` (the
// paint, say), after `warm_up` untimed ones. The world removes one dead
// thing a step, so it thins out as it runs: the counters say how many
// things were placed, how many things and bots the timed events began
// with, and how many swarm files (new leaderships) an event created.
template <class Desktop, class After>
void TimeFasterTicks(benchmark::State& state, Desktop& desktop, int warm_up, After after) {
  for (int i = 0; i < warm_up; ++i) {
    desktop.Tick();
    after();
  }
  const int swarms_before = desktop.SwarmsFormed();
  desktop.CountThings(state);
  for (auto _ : state) {
    desktop.Tick();
    after();
  }
  state.counters["things"] = static_cast<double>(state.range(0));
  state.counters["swarm_files_per_tick"] =
      static_cast<double>(desktop.SwarmsFormed() - swarms_before) / static_cast<double>(state.iterations());
}
