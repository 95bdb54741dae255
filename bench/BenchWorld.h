#pragma once
// Worlds of a given mix of kinds at uniform positions, for the benchmarks.

#include "bot/Prey.h"
#include "environment/Battery.h"
#include "environment/EnergySupply.h"
#include "environment/Hunter.h"
#include "environment/PowerLine.h"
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
