#pragma once
// Small worlds for tests, built in a line or two.

#include <memory>

#include "TempDir.h"
#include "world/World.h"

// A plain thing of a chosen kind, for pairings whose real kind is not needed.
class TestThing : public CThing {
 public:
  TestThing(CVector2D at, double r, double h, World* w,
            EThingType type = ttThing, double initial_energy = 10.0)
      : CThing(at, r, h, w), type_(type) {
    energy = initial_energy;
  }
  EThingType Type() const override { return type_; }
  void Step() override { ++steps; }

  int steps = 0;

 private:
  EThingType type_;
};

// One folder for the files of the test worlds of this test program (their
// Learning_Output, statistics.txt), removed when the program ends, so that no
// test writes into the folder it runs in.
inline const std::filesystem::path& TestWorldFolder() {
  static const TempDir folder;
  return folder.path();
}

// A world on the simulated clock, so ages are reproducible, writing its files
// into TestWorldFolder(), whose grids a debug build checks after every
// indexed step.
inline std::unique_ptr<World> MakeTestWorld(std::uint32_t seed = 1) {
  auto world = std::make_unique<World>(seed);
  world->UseClock(std::make_unique<SimulatedClock>());
  world->output_dir = TestWorldFolder();
  world->validate_index_after_step = true;
  return world;
}

// Deletes every thing after the first `count`, last first.
inline void KeepFirst(World& world, std::size_t count) {
  while (world.Things().size() > count) world.Remove(world.Things().back().get());
}
