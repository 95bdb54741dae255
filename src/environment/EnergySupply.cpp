#include "EnergySupply.h"

#include <optional>

#include "Battery.h"
#include "world/World.h"

void PlaceInitialEnergySources(World& world, int width, int height) {
  for (int i = 0; i < world.model.initial_nrg; ++i) {
    const std::optional<int> x = world.rng.ModIfPositive(width);
    const std::optional<int> y = world.rng.ModIfPositive(height);
    if (!x || !y) continue;
    world.Emplace<CBattery>(CVector2D(*x, *y), kBatteryRadius, kPi * 0.5);
  }
}

namespace {

bool NearSkyWire(const World& world, int x) {
  for (const auto& t : world.Things()) {
    if (t->Type() == ttPLine &&
        static_cast<double>(AbsTruncToInt(t->Location().x() - x)) < 2.0 * t->radius)
      return true;
  }
  return false;
}

}  // namespace

bool TimerAddBatteryTimer(World& world, bool run, bool auto_pop_nrg) {
  if (!run || !auto_pop_nrg) return false;
  // A field with no width or height (a minimised window) has no point to
  // draw: that side's number is not drawn and no source is placed.
  const std::optional<int> first_x = world.rng.ModIfPositive(world.field_width);
  const std::optional<int> y = world.rng.ModIfPositive(world.field_height);
  if (!first_x || !y) return false;
  int x = *first_x;
  int redraws = 0;
  while (NearSkyWire(world, x)) {
    if (redraws == kMaxTopUpRedraws) return false;
    x = world.rng.Mod(world.field_width);
    ++redraws;
  }
  world.Emplace<CBattery>(CVector2D(x, *y), kBatteryRadius, kPi * 0.5);
  return true;
}
