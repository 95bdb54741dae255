// The driver's timer loop and its hook order.

#include <gtest/gtest.h>

#include "TempDir.h"
#include "TestWorld.h"
#include "sim/Driver.h"

namespace {

// Counts the energy sources, whose growth is how the tests see a top-up.
std::size_t Sources(const World& world) {
  std::size_t n = 0;
  for (const auto& t : world.Things()) n += t->Type() == ttBattery ? 1u : 0u;
  return n;
}

// The driver is built from the world and the folder's path, so it must stay declared after both.
// Construct places the ten initial sources, and the switch for them has to be set before it.
class DriverTest : public ::testing::Test {
 protected:
  TempDir out;
  std::unique_ptr<World> world = MakeTestWorld();
  Driver driver{*world, out.path(), 942, 479};
  void SetUp() override {
    driver.place_initial_energy = true;
    driver.Construct();
  }
};

}  // namespace

TEST_F(DriverTest, FirstIterationIsTickZeroWithTopUp) {
  // One below zero, so that the first increment wraps to tick 0.
  EXPECT_EQ(world->tick, 0xFFFFFFFFu);
  EXPECT_EQ(Sources(*world), 10u);
  driver.TimerTick();
  EXPECT_EQ(world->tick, 0u);
  EXPECT_EQ(world->step_count, 1);
  EXPECT_EQ(Sources(*world), 11u);
}

TEST_F(DriverTest, FasterRunsFiftyIterationsPerEvent) {
  driver.controls.faster = true;
  driver.TimerTick();
  EXPECT_EQ(world->tick, 49u);
  EXPECT_EQ(world->step_count, 50);
  EXPECT_EQ(Sources(*world), 15u);  // top-ups at ticks 0, 10, 20, 30, 40
}

TEST_F(DriverTest, PausedTicksCountButNothingRuns) {
  driver.controls.run = false;
  // From 0xFFFFFFFF, 1000 events lead to tick 999.
  for (int i = 0; i < 1000; ++i) driver.TimerTick();
  EXPECT_EQ(world->tick, 999u);
  EXPECT_EQ(world->step_count, 0);
  EXPECT_EQ(Sources(*world), 10u);

  // Steps the world directly, past the driver, so the tick stays.
  world->SingleStep();  // "Single Step" while paused
  EXPECT_EQ(world->step_count, 1);
  EXPECT_EQ(world->tick, 999u);

  driver.controls.run = true;
  driver.TimerTick();  // tick 1000: a top-up
  EXPECT_EQ(Sources(*world), 11u);
}

TEST_F(DriverTest, TopUpHonoursItsCheckBox) {
  driver.controls.auto_pop_nrg = false;
  // This is tick 0, which would otherwise add a source.
  driver.TimerTick();
  EXPECT_EQ(Sources(*world), 10u);
}

TEST_F(DriverTest, TickWrapsAround) {
  world->tick = 0xFFFFFFFEu;
  driver.controls.run = false;
  driver.TimerTick();
  driver.TimerTick();
  EXPECT_EQ(world->tick, 0u);
}
