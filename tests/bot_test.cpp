// The bot's body: construction, its step, reproduction, drawing and the
// auto-population.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "RecordingSurface.h"
#include "TestWorld.h"
#include "bot/Prey.h"
#include "environment/Hunter.h"
#include "base/Colors.h"
#include "sim/Driver.h"

namespace {

int CountBots(const World& world) {
  return static_cast<int>(std::count_if(world.Things().begin(), world.Things().end(),
                                        [](const auto& t) { return t->Type() == ttBot; }));
}

int CountCalls(const RecordingSurface& s, const std::string& what) {
  return static_cast<int>(std::count_if(s.calls.begin(), s.calls.end(), [&](const std::string& c) {
    return c.rfind(what + " ", 0) == 0;
  }));
}

}  // namespace

TEST(Prey, Construction) {
  auto world = MakeTestWorld();
  CPrey* bot = world->Emplace<CPrey>({100, 200}, kBotRadius, 0.5);
  EXPECT_EQ(bot->Name(), "Prey");
  EXPECT_EQ(bot->Type(), ttBot);
  EXPECT_EQ(bot->energy, 25.0);
  EXPECT_EQ(bot->InitialEnergy(), 25.0);
  EXPECT_EQ(bot->Color(), colors::clAqua);
  EXPECT_EQ(bot->Temperature(), 10.0);
  EXPECT_FALSE(bot->leader);
  EXPECT_EQ(bot->swarm_number, 0);
  EXPECT_EQ(bot->leader_location, CVector2D(0, 0));
  EXPECT_EQ(bot->formation_slot, kNoFormationSlot);
  ASSERT_NE(bot->sensor_array, nullptr);
  EXPECT_EQ(bot->sensor_array->sensors.size(), 8u);
}

TEST(Prey, ReproducesOnlyAboveFifty) {
  auto world = MakeTestWorld();
  CPrey* parent = world->Emplace<CPrey>({100, 100}, kBotRadius, 0.25);
  // Not above fifty: exactly fifty, and an energy that is not a number
  // (which compares above nothing, whatever its sign bit).
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const double energy : {50.0, nan, -nan}) {
    parent->energy = energy;
    const std::uint32_t before = world->rng.State();
    parent->EndStep();
    EXPECT_EQ(world->Things().size(), 1u) << energy;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(parent->energy), std::bit_cast<std::uint64_t>(energy));
    EXPECT_EQ(parent->num_times_reproduced, 0);
    EXPECT_EQ(world->rng.State(), before);  // nothing drawn
  }

  parent->energy = 50.01;
  parent->num_times_reproduced = 3;
  Random expected = world->rng;
  const int dy = expected.Mod(21) - 10;
  const int dx = expected.Mod(21) - 10;
  parent->EndStep();
  ASSERT_EQ(world->Things().size(), 2u);
  auto* child = dynamic_cast<CPrey*>(world->Things()[1].get());
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(parent->energy, 25.0);
  EXPECT_EQ(child->energy, 25.0);
  EXPECT_EQ(child->Location(), CVector2D(100 + dx, 100 + dy));
  EXPECT_NE(dx, dy);  // the seed tells the two draws apart
  EXPECT_EQ(child->heading, 0.25 + kPi);
  EXPECT_EQ(child->radius, kBotRadius);
  EXPECT_EQ(child->num_times_reproduced, 3);
  EXPECT_EQ(parent->num_times_reproduced, 4);
  EXPECT_EQ(world->rng.State(), expected.State());
}

// A sensor whose range is not a number makes the energy one: such a bot
// steps, pays and ends its step without a child, as does the whole step.
TEST(Prey, ANotANumberEnergyEndsTheStepWithoutChildren) {
  auto world = MakeTestWorld();
  CPrey* bot = world->Emplace<CPrey>({100, 100}, kBotRadius, 0.0);
  bot->sensor_range = std::numeric_limits<double>::quiet_NaN();
  for (int i = 0; i < 3; ++i) world->SingleStep();
  EXPECT_TRUE(std::isnan(bot->energy));
  EXPECT_EQ(world->Things().size(), 1u);
  EXPECT_EQ(world->counters.reproductions, 0);
}

TEST(Prey, ChildInheritsMotionAndSensingButNothingElse) {
  auto world = MakeTestWorld();
  CPrey* parent = world->Emplace<CPrey>({100, 100}, kBotRadius, 0.0);
  // As if loaded from best_prey.txt: every parameter differs from its default.
  for (std::size_t i = 0; i < parent->parameters.size(); ++i)
    *parent->parameters[i] = 1000.0 + static_cast<double>(i);
  parent->behavior.table[4].prob = 0.7;
  parent->behavior.reference_reward = 0.3;
  parent->swarm_state = ssInSwarm;
  parent->swarm_members = {5};
  parent->leader = true;
  parent->energy = 60.0;
  parent->EndStep();

  ASSERT_EQ(world->Things().size(), 2u);
  auto* child = dynamic_cast<CPrey*>(world->Things()[1].get());
  ASSERT_NE(child, nullptr);
  // sensor_range, spread, move_dist, rotate_angle and the five motion
  // records are parameters 1 to 24; the prototypes (25 to 48) are not inherited.
  const CPrey fresh({0, 0}, kBotRadius, 0.0, world.get());
  for (std::size_t i = 0; i < parent->parameters.size(); ++i) {
    const double expected = i < 24 ? *parent->parameters[i] : *fresh.parameters[i];
    EXPECT_EQ(*child->parameters[i], expected) << "parameter " << i + 1;
  }
  EXPECT_EQ(child->behavior.table[4].prob, 0.01);
  EXPECT_EQ(child->behavior.reference_reward, 0.1);
  EXPECT_EQ(child->swarm_state, ssInvite);
  EXPECT_TRUE(child->swarm_members.empty());
  EXPECT_FALSE(child->leader);
}

TEST(Prey, ChildIsSteppedInTheSameWorldStep) {
  auto world = MakeTestWorld();
  world->field_width = 0;  // nothing wraps
  CPrey* parent = world->Emplace<CPrey>({100, 100}, kBotRadius, 0.0);
  parent->energy = 80.0;
  world->SingleStep();
  ASSERT_EQ(world->Things().size(), 2u);
  // The child paid for sensing and refreshed its compass heading (it faces
  // away from its parent, so not 0), so it was stepped.
  EXPECT_LT(world->Things()[1]->energy, 25.0);
  EXPECT_NE(world->Things()[1]->heading_degrees, 0.0);
}

TEST(Prey, StepSensesPaysAndClearsItsInbox) {
  auto world = MakeTestWorld();
  CPrey* bot = world->Emplace<CPrey>({100, 100}, kBotRadius, kPi / 2);
  world->Emplace<TestThing>({100, 130}, 10.0, 0.0, ttBattery);  // straight below: ahead
  bot->Step();
  EXPECT_EQ(bot->heading_degrees, 270.0);
  EXPECT_TRUE(bot->sensor_array->energy_reading.detected);
  EXPECT_TRUE(bot->inbox.empty());
  // A lone bot that sees energy goes to it: sensing 0.05, one move 0.05.
  EXPECT_DOUBLE_EQ(bot->energy, 25.0 - 0.05 - 0.05);
  EXPECT_DOUBLE_EQ(bot->Location().y(), 105.0);
}

TEST(Prey, SensingCostFollowsSpreadAndRange) {
  struct Case {
    double spread, range, cost;
  } cases[] = {{kPi, 160.0, 0.05}, {kPi / 2, 160.0, 0.025}, {kPi, 320.0, 0.1}, {-kPi, 160.0, 0.05}};
  for (const Case& c : cases) {
    auto world = MakeTestWorld();
    CPrey* bot = world->Emplace<CPrey>({100, 100}, kBotRadius, kPi / 2);
    world->Emplace<TestThing>({100, 130}, 10.0, 0.0, ttBattery);
    bot->sensor_combined_spread_angle = c.spread;
    bot->sensor_range = c.range;
    bot->Step();
    EXPECT_NEAR(bot->energy, 25.0 - c.cost - 0.05, 1e-12) << c.spread << " " << c.range;
  }
}

TEST(Prey, StepWithdrawsWhatItSentTheStepBefore) {
  auto world = MakeTestWorld();
  CPrey* bot = world->Emplace<CPrey>({100, 100}, kBotRadius, 0.0);
  for (int i = 0; i < 5; ++i) {
    bot->Step();
    for (const packet& p : world->radio.Queue()) {
      EXPECT_EQ(p.sender_id, bot->id);
      EXPECT_EQ(p.sent_time, world->NowSeconds());
    }
    EXPECT_LE(world->radio.Queue().size(), 1u);  // at most this step's invitation
  }
}

TEST(Prey, DrawRestoresBodyRadiusAndDrawsSonarOnRequest) {
  auto world = MakeTestWorld();
  CPrey* bot = world->Emplace<CPrey>({10.7, 50}, kBotRadius, 0.0);
  bot->radius = 30.0;
  RecordingSurface surface;
  bot->Draw(surface);
  EXPECT_EQ(bot->radius, 13.0);
  EXPECT_EQ(CountCalls(surface, "ellipse"), 1);
  EXPECT_NE(std::find(surface.calls.begin(), surface.calls.end(),
                      "ellipse -2 37 23 63 brush=ffff00 pen=0"),
            surface.calls.end());
  EXPECT_EQ(CountCalls(surface, "pie"), 8);

  world->draw_sonar = false;
  RecordingSurface quiet;
  bot->Draw(quiet);
  EXPECT_EQ(CountCalls(quiet, "pie"), 0);
  EXPECT_EQ(CountCalls(quiet, "ellipse"), 1);
}

TEST(Prey, AutoPopulationDrawsPlaceThenHeading) {
  auto world = MakeTestWorld(10);  // draws 463, 457, 5, then k = 0 (redrawn) and 2
  AutoPopulateBot(*world);
  ASSERT_EQ(world->Things().size(), 1u);
  const CThing& bot = *world->Things()[0];
  EXPECT_EQ(bot.Type(), ttBot);
  EXPECT_EQ(bot.Location(), CVector2D(463, 457));
  EXPECT_EQ(bot.heading, 5 * kPi / 2);
  EXPECT_EQ(bot.radius, 13.0);
  Random expected(10);
  for (int i = 0; i < 5; ++i) expected.Next();
  EXPECT_EQ(world->rng.State(), expected.State());
}

TEST(Prey, AutoPopulationStopsAtSevenBots) {
  auto world = MakeTestWorld();
  for (int i = 0; i < 6; ++i) world->Emplace<CPrey>({50.0 * i, 0}, kBotRadius, 0.0);
  world->Emplace<TestThing>({0, 0}, 1.0, 0.0, ttAdversary);
  AutoPopulateBot(*world);
  EXPECT_EQ(CountBots(*world), 7);
  const std::uint32_t before = world->rng.State();
  AutoPopulateBot(*world);
  EXPECT_EQ(CountBots(*world), 7);
  EXPECT_EQ(world->rng.State(), before);
}

TEST(Prey, DriverAddsOneBotPerIterationOnlyWhenChecked) {
  for (const bool checked : {false, true}) {
    auto world = MakeTestWorld();
    const TempDir dir;
    Driver driver(*world, dir.path(), 942, 479);
    driver.place_initial_energy = false;
    driver.controls.auto_pop_nrg = false;
    driver.controls.auto_pop_bots = checked;
    driver.Construct();
    for (int i = 0; i < 3; ++i) {
      driver.Iteration();
      EXPECT_EQ(CountBots(*world), checked ? i + 1 : 0);
    }
  }
}

TEST(Prey, AdversaryChasesAFleeingBotButNotAHiddenOne) {
  // The bot's first draw is its swarm state, the second the threat coin:
  // seed 1 gives flight, seed 3 camouflage.
  for (const bool hide : {false, true}) {
    auto world = MakeTestWorld(hide ? 3 : 1);
    CPrey* bot = world->Emplace<CPrey>({200, 100}, kBotRadius, kPi);  // facing the adversary
    CHunter* hunter = world->Emplace<CHunter>({100, 100}, kHunterRadius, 0.0);
    world->SingleStep();
    EXPECT_TRUE(bot->behavior.alerted);
    EXPECT_EQ(bot->behavior.table[7].decided, hide ? 0.0 : 1.0);
    EXPECT_EQ(bot->behavior.table[8].decided, hide ? 1.0 : 0.0);
    EXPECT_EQ(bot->Color(), hide ? colors::clWhite : colors::clAqua);
    if (hide) {
      EXPECT_EQ(bot->Location(), CVector2D(200, 100));
    }
    // A hidden bot is not seen: the adversary wanders instead of chasing.
    EXPECT_EQ(hunter->Color(), hide ? colors::clRed : colors::clSilver);
  }
}

// The runner's births and deaths: each event counted once, where it happens,
// and nothing else counted (a thing that is not a bot or an adversary, the
// seven-bot floor reached).
TEST(Prey, BirthsAndDeathsAreCountedWhereTheyHappen) {
  auto world = MakeTestWorld();
  world->tick = 41;
  CPrey* rich = world->Emplace<CPrey>({100, 100}, kBotRadius, 0.0);
  rich->energy = 80.0;
  world->Emplace<CPrey>({300, 100}, kBotRadius, 0.0)->energy = 0.0;
  world->Emplace<CHunter>({100, 300}, kHunterRadius, 0.0)->energy = -1.0;
  world->Add(std::make_unique<TestThing>(CVector2D(300, 300), 5.0, 0.0, world.get(), ttBattery, 0.0));
  struct Expected {
    int reproductions, auto_populated, bot_deaths, adversary_deaths;
    std::optional<std::uint32_t> last_bot_death_tick;
  };
  const auto expect = [&](const Expected& e, const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(world->counters.reproductions, e.reproductions);
    EXPECT_EQ(world->counters.bots_auto_populated, e.auto_populated);
    EXPECT_EQ(world->counters.bot_deaths, e.bot_deaths);
    EXPECT_EQ(world->counters.adversary_deaths, e.adversary_deaths);
    EXPECT_EQ(world->counters.last_bot_death_tick, e.last_bot_death_tick);
  };
  expect({0, 0, 0, 0, std::nullopt}, "at the start");
  // One step: the rich bot has a child, and the first dead thing (the poor
  // bot) goes; one dead thing goes per step.
  world->SingleStep();
  expect({1, 0, 1, 0, 41}, "after the first step");
  world->tick = 42;
  world->SingleStep();
  expect({1, 0, 1, 1, 41}, "after the adversary went");
  world->tick = 43;
  world->SingleStep();  // the dead nrg goes uncounted
  expect({1, 0, 1, 1, 41}, "after the nrg went");
  AutoPopulateBot(*world);
  expect({1, 1, 1, 1, 41}, "after one auto-populated bot");
  while (CountBots(*world) < 7) AutoPopulateBot(*world);
  AutoPopulateBot(*world);  // seven bots: none added
  expect({1, 5, 1, 1, 41}, "at seven bots");
  world->Things().front()->energy = 0.0;
  world->tick = 99;
  world->SingleStep();
  expect({1, 5, 2, 1, 99}, "after the second death");
}
