// Energy sources, the energy supply and sky wires.

#include <gtest/gtest.h>

#include "RecordingSurface.h"
#include "TestWorld.h"
#include "environment/Battery.h"
#include "environment/EnergySupply.h"
#include "environment/PowerLine.h"

namespace {

// Checks how batteries lose, show and share out energy, how sources are placed and topped up, and
// how sky wires move and draw. The tests build their own world, put things in it with Emplace,
// then step it, resolve contacts or call one function directly. Where placement or movement is
// random, a second Random in the same state replays the expected draws, so the number and order of
// draws are part of what is checked. Drawing is compared as the exact list of calls that a
// RecordingSurface collected.
std::size_t CountOf(const World& world, EThingType type) {
  std::size_t n = 0;
  for (const auto& t : world.Things()) n += t->Type() == type ? 1u : 0u;
  return n;
}

}  // namespace

// A step costs 0.035 energy: 11.0 becomes 10.965. After 314 steps 11 − 10.99 = 0.01 is left, so
// the battery still stands; step 315 takes it below zero and the world drops it.
TEST(Battery, LeaksAndDiesAfter315Steps) {
  auto world = MakeTestWorld();
  CBattery* b = world->Emplace<CBattery>({100, 100}, kBatteryRadius, kPi / 2);
  EXPECT_EQ(b->energy, 11.0);
  EXPECT_EQ(b->Color(), 0x00FFFF);
  EXPECT_EQ(b->Temperature(), 5.0);
  EXPECT_EQ(b->Name(), "+");
  world->SingleStep();
  EXPECT_DOUBLE_EQ(b->energy, 10.965);
  // Starts at 1 because one step has already run; these 313 bring the total to 314.
  for (int i = 1; i < 314; ++i) world->SingleStep();
  ASSERT_EQ(world->Things().size(), 1u);
  world->SingleStep();
  EXPECT_TRUE(world->Things().empty());
}

TEST(Battery, DrawsYellowDiscWithEnergyBelowAndNoHeading) {
  auto world = MakeTestWorld();
  // The fractions are cut off, not rounded: 100.9 draws around x = 100, so radius 10 gives an
  // ellipse from 90 to 110.
  CBattery* b = world->Emplace<CBattery>({100.9, 50.2}, kBatteryRadius, kPi / 2);
  b->energy = 10.965;
  RecordingSurface s;
  b->Draw(s);
  const std::string label = std::to_string(b->id) + " ";
  // Text is centred at 6 units a character, and the label's trailing space is not counted. The
  // energy "10" is 12 wide, so it starts at 100 − 6 = 94.
  const int w = 6 * static_cast<int>(std::to_string(b->id).size());
  const std::vector<std::string> expected = {
      "ellipse 90 40 110 60 brush=ffff pen=0",
      "text " + std::to_string(100 - w / 2) + " 44 \"" + label + "\" brush=ffff pen=0",
      "text 94 56 \"10\" brush=ffff pen=0",
  };
  EXPECT_EQ(s.calls, expected);
}

TEST(Battery, TwoBotsFeedInListOrderWhileItLasts) {
  auto world = MakeTestWorld();
  TestThing* first = world->Emplace<TestThing>({95, 100}, 13.0, 0.0, ttBot, 10.0);
  CBattery* b = world->Emplace<CBattery>({100, 100}, kBatteryRadius, kPi / 2);
  TestThing* second = world->Emplace<TestThing>({105, 100}, 13.0, 0.0, ttBot, 10.0);
  // Less than the 1.0 a bot takes at once: the first bot still gets the full 1.0 and the source
  // ends at −0.5.
  b->energy = 0.5;
  world->ResolveContacts();
  EXPECT_EQ(first->energy, 11.0);
  EXPECT_EQ(b->energy, -0.5);
  EXPECT_EQ(second->energy, 10.0);  // the source was empty by its turn
}

TEST(EnergySupply, TenInitialSourcesXFirst) {
  auto world = MakeTestWorld();
  // Copied before placement, so that it replays the same draws.
  Random expect = world->rng;
  PlaceInitialEnergySources(*world, 942, 479);
  ASSERT_EQ(world->Things().size(), 10u);
  for (const auto& t : world->Things()) {
    // Declarators in one statement are evaluated left to right, so x is drawn before y.
    const int x = expect.Mod(942), y = expect.Mod(479);
    EXPECT_EQ(t->Location(), CVector2D(x, y));
    EXPECT_EQ(t->Type(), ttBattery);
    EXPECT_EQ(t->radius, 10.0);
    EXPECT_EQ(t->heading, kPi * 0.5);
  }
}

TEST(EnergySupply, TopUpRedrawsXNearWires) {
  auto world = MakeTestWorld();
  world->field_width = 942;
  world->field_height = 479;
  world->Emplace<CPowerLine>({100, 0}, kPowerLineRadius, kPi / 2);
  // Find a seed whose first x lands within 32 of the wire, to see the redraw.
  std::uint32_t seed = 1;
  // 63 of the 942 x values (69 to 131) qualify, so a fitting seed turns up soon.
  for (;; ++seed) {
    Random r(seed);
    if (std::abs(r.Mod(942) - 100) < 32) break;
  }
  world->rng = Random(seed);
  Random expect(seed);
  // Drops the x that is too near the wire. y is drawn once, right after it, and only x is drawn
  // again.
  expect.Mod(942);
  const int y = expect.Mod(479);
  int x = expect.Mod(942);
  while (std::abs(x - 100) < 32) x = expect.Mod(942);
  ASSERT_TRUE(TimerAddBatteryTimer(*world, true, true));
  EXPECT_EQ(world->Things().back()->Location(), CVector2D(x, y));

  // Either flag being false prevents the top-up, so the count below stays at 1.
  EXPECT_FALSE(TimerAddBatteryTimer(*world, false, true));
  EXPECT_FALSE(TimerAddBatteryTimer(*world, true, false));
  EXPECT_EQ(CountOf(*world, ttBattery), 1u);
}

TEST(EnergySupply, TopUpIgnoresAWireFarOffTheField) {
  auto world = MakeTestWorld();
  // −3e9 lies beyond the range of a 32-bit int; the wire must still count as far away, leaving the
  // first x and y in force.
  world->Emplace<CPowerLine>({-3e9, 0}, kPowerLineRadius, kPi / 2);
  Random expect = world->rng;
  const int x = expect.Mod(world->field_width), y = expect.Mod(world->field_height);
  ASSERT_TRUE(TimerAddBatteryTimer(*world, true, true));
  EXPECT_EQ(world->Things().back()->Location(), CVector2D(x, y));
}

TEST(EnergySupply, TopUpGivesUpWhenWiresLeaveNoRoom) {
  auto world = MakeTestWorld();
  world->field_width = 40;
  world->field_height = 40;
  world->Emplace<CPowerLine>({20, 0}, kPowerLineRadius, kPi / 2);  // covers x 0…39
  const std::uint32_t before = world->rng.State();
  EXPECT_FALSE(TimerAddBatteryTimer(*world, true, true));
  EXPECT_EQ(CountOf(*world, ttBattery), 0u);
  Random expect(before);
  // One draw each for x and y, then kMaxTopUpRedraws more for x before giving up.
  for (int i = 0; i < kMaxTopUpRedraws + 2; ++i) expect.Next();
  EXPECT_EQ(world->rng.State(), expect.State());  // x, y and the bounded redraws
}

TEST(EnergySupply, TopUpSkipsAnEmptyFieldDrawingOnlyTheOtherSide) {
  struct Case { int width, height, draws; };
  // A side of 0 costs no draw: width 0 still draws y, and with both sides 0 the generator stays
  // untouched.
  for (Case c : {Case{0, 479, 1}, Case{942, 0, 1}, Case{0, 0, 0}}) {
    auto world = MakeTestWorld();
    world->field_width = c.width;
    world->field_height = c.height;
    EXPECT_FALSE(TimerAddBatteryTimer(*world, true, true));
    EXPECT_TRUE(world->Things().empty());
    // Relies on a default Random starting in the same state as the generator of MakeTestWorld().
    Random expect;
    for (int i = 0; i < c.draws; ++i) expect.Next();
    EXPECT_EQ(world->rng.State(), expect.State()) << c.width << 'x' << c.height;
  }
}

// Energy 0 does not make a wire dead, whereas a battery is removed once it runs out.
TEST(PowerLine, FixedProperties) {
  auto world = MakeTestWorld();
  CPowerLine* wire = world->Emplace<CPowerLine>({50, 50}, kPowerLineRadius, kPi / 2);
  EXPECT_EQ(wire->energy, 0.0);
  EXPECT_FALSE(wire->IsDead());
  EXPECT_FALSE(wire->UsesEnergy());
  EXPECT_EQ(wire->Name(), "");
  EXPECT_EQ(wire->Color(), 0x000000);
}

TEST(PowerLine, PushAlongDominantAxis) {
  struct Case { CVector2D push, moved; };
  // Whatever the push's size, the wire moves 2.5 along the axis with the larger magnitude, keeping
  // its sign: {-7, 2} gives {-2.5, 0}. A tie such as {3, 3} goes to y.
  for (Case c : {Case{{3, 3}, {0, 2.5}}, Case{{0.4, 0.9}, {0, 2.5}}, Case{{-7, 2}, {-2.5, 0}},
                 Case{{1.5, -0.5}, {2.5, 0}}, Case{{0.2, -3}, {0, -2.5}},
                 Case{{-3e9, 1}, {-2.5, 0}}}) {  // a saturated x still dominates
    auto world = MakeTestWorld();
    CPowerLine* wire = world->Emplace<CPowerLine>({100, 100}, kPowerLineRadius, kPi / 2);
    wire->Move(c.push);
    EXPECT_EQ(wire->Location(), CVector2D(100, 100) + c.moved) << c.push;
  }
  // A tiny push: y drawn first, x second.
  auto world = MakeTestWorld(5);
  CPowerLine* wire = world->Emplace<CPowerLine>({100, 100}, kPowerLineRadius, kPi / 2);
  Random expect(5);
  // Mod(3) − 1 gives −1, 0 or 1, so a tiny push moves the wire by at most 1 on each axis, and
  // perhaps not at all.
  const int b = expect.Mod(3) - 1, a = expect.Mod(3) - 1;
  wire->Move({0.00001, 0});
  EXPECT_EQ(wire->Location(), CVector2D(100 + a, 100 + b));
}

TEST(PowerLine, DrawsWireDampersAndClampAtFixedHeights) {
  auto world = MakeTestWorld();
  // Only x matters to the picture: 200.7 is cut to 200, while y = 50 appears in none of the
  // expected calls.
  CPowerLine* wire = world->Emplace<CPowerLine>({200.7, 50}, kPowerLineRadius, kPi / 2);
  RecordingSurface s(942, 479);
  wire->Draw(s);
  const std::vector<std::string> expected = {
      "rectangle 199 1 201 479 brush=0 pen=0",
      "roundrect 195 100 205 110 3 3 brush=c0c0c0 pen=0",
      "ellipse 195 110 205 120 brush=c0c0c0 pen=0",
      "roundrect 195 120 205 130 3 3 brush=c0c0c0 pen=0",
      "roundrect 190 260 210 270 3 3 brush=c0c0c0 pen=0",
      "ellipse 195 260 205 270 brush=c0c0c0 pen=0",
      "roundrect 195 400 205 410 3 3 brush=c0c0c0 pen=0",
      "ellipse 195 410 205 420 brush=c0c0c0 pen=0",
      "roundrect 195 420 205 430 3 3 brush=c0c0c0 pen=0",
  };
  EXPECT_EQ(s.calls, expected);  // no label, no heading, no energy
  // The brush must end up white although the last shape was filled with c0c0c0.
  EXPECT_EQ(s.BrushColor(), 0xFFFFFF);
}
