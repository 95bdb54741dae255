#pragma once
// Supplies the world with energy sources: ten at start-up and a steady top-up
// while the simulation runs.

class World;

inline constexpr double kBatteryRadius = 10.0;
inline constexpr double kPowerLineRadius = 16.0;
// The top-up redraws x while it falls too near a sky wire; when the wires
// leave no room it gives up after this many redraws and places nothing.
inline constexpr int kMaxTopUpRedraws = 1000;

// Ten sources at random points of a width x height field, x drawn first.
void PlaceInitialEnergySources(World& world, int width, int height);

// The top-up, run every tenth running tick. Returns whether a source was placed.
bool TimerAddBatteryTimer(World& world, bool run, bool auto_pop_nrg);
