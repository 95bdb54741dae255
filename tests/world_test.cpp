// Geometry, conversions, the random stream and the thing base class.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

#include "RecordingSurface.h"
#include "TestWorld.h"
#include "bot/Prey.h"
#include "environment/Battery.h"
#include "environment/EnergySupply.h"
#include "environment/Hunter.h"
#include "environment/PowerLine.h"
#include "base/Convert.h"
#include "base/GridCells.h"
#include "base/HugePages.h"
#include "base/Random.h"
#include "world/World.h"

// Fixes the results of the base layer's arithmetic and of the behaviour that things share, from
// vectors, cells and integer conversions to movement costs, bearings and drawing. Conversions are
// tried at NaN, at infinity and at the ends of int as well as at ordinary values. Tests of things
// mostly use a fixture that builds a new world for each test and creates things in it. Drawing
// goes to a surface that records its calls as text, so both their order and their coordinates are
// compared.
TEST(Vector2D, ArithmeticAndText) {
  EXPECT_EQ(CVector2D(3, 4).Length(), 5.0);
  EXPECT_EQ(CVector2D().Length(), 0.0);
  EXPECT_TRUE(CVector2D(1, 2) == CVector2D(1, 2));
  // Equality is exact; there is no tolerance for near values.
  EXPECT_TRUE(CVector2D(1, 2) != CVector2D(1, 2.0000001));
  EXPECT_EQ(Dot({1, 2}, {3, 4}), 11.0);
  // y grows downward on the screen, so a quarter turn points down. The cosine of kPi / 2 is not
  // exactly 0 in doubles, hence the tolerance.
  const CVector2D down = CVector2D::FromPolar(1.0, kPi / 2);
  EXPECT_NEAR(down.x(), 0.0, 1e-9);
  EXPECT_NEAR(down.y(), 1.0, 1e-12);

  std::ostringstream out;
  // The pair takes 11 characters, so a width of 12 puts one blank in front of it.
  out.width(12);
  out << CVector2D(100.5, 240) << '|';
  EXPECT_EQ(out.str(), " (100.5,240)|");  // the width covers the pair as a whole
}

TEST(ThingType, Names) {
  std::ostringstream out;
  out << ttBot << ' ' << ttPLine << ' ' << tt_MAX_ENUM << ' ' << static_cast<EThingType>(9);
  EXPECT_EQ(out.str(), "ttBot ttPLine tt_MAX_ENUM EThingType(9)");
}

// The one cell function: the floor of the product, for negatives too, the
// ends of int for what lies beyond them, cell 0 for NaN, and never falling
// as its argument grows (a query's cells bracket what it may find only so).
TEST(GridCells, FloorOfTheProductSaturatingAndMonotone) {
  constexpr int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // 1 / 64 is exact in binary and 1 / 160 is not, so the radio cases also check that rounding does
  // not push 160.0 back into cell 0.
  const GridCells grid(64.0), radio(160.0);
  // The negative cases tell floor from truncation: -1e-300 belongs to cell -1 and -64.0001 to cell
  // -2. An ordinary value such as 942 gives 942 / 64 = 14.7, cell 14.
  const struct {
    const GridCells& cells;
    double v;
    int expected;
  } cases[] = {
      {grid, 0.0, 0},           {grid, -0.0, 0},     {grid, 63.999, 0},        {grid, 64.0, 1},
      {grid, -1e-300, -1},      {grid, -64.0, -1},   {grid, -64.0001, -2},     {grid, 942.0, 14},
      {grid, std::nan(""), 0},  {grid, kInf, kMax},  {grid, -kInf, kMin},      {grid, 1e300, kMax},
      {grid, -1e300, kMin},     {radio, 159.9, 0},   {radio, 160.0, 1},        {radio, -0.5, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.cells.Of(c.v), c.expected) << c.v;
  EXPECT_EQ(grid.Size(), 64.0);
  // Magnitudes from 1e-3 to 3e11 on both sides, in order, and each value's
  // next double up.
  std::vector<double> values;
  // 3e11 / 64 is about 4.7e9, beyond int, so the largest values also cross into the saturated
  // range.
  for (double m = 1e-3; m < 3e11; m *= 1.37) {
    values.push_back(m);
    values.push_back(-m);
  }
  std::sort(values.begin(), values.end());
  // Starting at the smallest int lets the first comparison pass whatever cell comes first.
  int previous = kMin;
  for (const double v : values) {
    const int c = grid.Of(v);
    EXPECT_GE(c, previous) << v;
    // The smallest possible increase must not lower the cell, which catches rounding slips that
    // the coarse steps would miss.
    EXPECT_GE(grid.Of(std::nextafter(v, kInf)), c) << v;
    previous = c;
  }
}

TEST(TruncToInt, TowardZeroAndSaturating) {
  EXPECT_EQ(TruncToInt(2.9), 2);
  // Toward zero, unlike the grid cells, where the floor would give -3.
  EXPECT_EQ(TruncToInt(-2.9), -2);
  EXPECT_EQ(TruncToInt(-2.3), -2);
  EXPECT_EQ(TruncToInt(std::nan("")), 0);
  EXPECT_EQ(TruncToInt(std::numeric_limits<double>::infinity()), std::numeric_limits<int>::max());
  EXPECT_EQ(TruncToInt(-std::numeric_limits<double>::infinity()), std::numeric_limits<int>::min());
  EXPECT_EQ(TruncToInt(1e300), std::numeric_limits<int>::max());
  EXPECT_EQ(TruncToInt(-1e300), std::numeric_limits<int>::min());
  // Still inside the range, so saturation must not set in early; the next line is exactly the
  // lowest int.
  EXPECT_EQ(TruncToInt(2147483646.9), 2147483646);
  EXPECT_EQ(TruncToInt(-2147483648.0), std::numeric_limits<int>::min());
  // The sum 97.5 is truncated as a whole; truncating the offset first would give 98.
  EXPECT_EQ(AddPixels(100, -2.5), 97);
  EXPECT_EQ(AddPixels(std::numeric_limits<int>::min(), -6), std::numeric_limits<int>::min());
  EXPECT_EQ(AddPixels(std::numeric_limits<int>::max(), 6), std::numeric_limits<int>::max());

  EXPECT_EQ(AbsTruncToInt(-2.9), 2);
  EXPECT_EQ(AbsTruncToInt(2.9), 2);
  // The result has to be wider than int, because negating INT_MIN does not fit in one.
  EXPECT_EQ(AbsTruncToInt(-1e300), 2147483648LL);  // the magnitude of the saturated INT_MIN
}

TEST(Random, ClassicSequenceAndGuard) {
  Random r;
  // Fixes the generator itself: a change to its arithmetic would alter what every seeded run
  // draws.
  for (int expected : {346, 130, 10982, 1090, 11656}) EXPECT_EQ(r.Next(), expected);
  Random a(7), b(7);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(a.Next(), b.Next());

  Random g;
  // A range of 0 has no remainder to take, so no value comes back and the stream stays where it
  // was. The next call therefore still gets the first number, 346.
  EXPECT_FALSE(g.ModIfPositive(0).has_value());
  EXPECT_EQ(g.State(), 1u);  // nothing drawn for an empty range
  EXPECT_EQ(g.ModIfPositive(1000), 346);
}

// Arrays on either side of a huge page's size keep what they hold through
// growing and shrinking (the sanitizers see each block freed as it came).
TEST(HugePageAllocator, ArraysSmallAndLargeKeepTheirValues) {
  constexpr std::size_t kPageInts = HugePageAllocator<int>::kPage / sizeof(int);
  // Empty, tiny, just below a page, exactly one page and several pages with a remainder, so both
  // sides of the size limit are met.
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, kPageInts - 1, kPageInts, 3 * kPageInts + 5}) {
    SCOPED_TRACE(n);
    std::vector<int, HugePageAllocator<int>> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<int>(i);
    // From one int short of a page this growth crosses the limit, and the shrinking below may
    // cross back, so the values can move between blocks of both kinds.
    v.resize(n + kPageInts / 2);
    v.resize(n);
    v.shrink_to_fit();
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(v[i], static_cast<int>(i));
  }
}

class ThingTest : public ::testing::Test {
 protected:
  std::unique_ptr<World> world = MakeTestWorld();
  // The world owns the new thing; the reference is good only while the thing stays in it.
  TestThing& Make(CVector2D at, double radius = 13.0, double heading = 0.0,
                  EThingType type = ttThing) {
    return *world->Emplace<TestThing>(at, radius, heading, type);
  }
};

TEST_F(ThingTest, ConstructionDefaults) {
  CThing plain({1, 2}, 5.0, 0.25, world.get());
  EXPECT_EQ(plain.energy, 999999.0);
  EXPECT_EQ(plain.id, 1);
  EXPECT_EQ(plain.move_dist, 5.0);
  EXPECT_EQ(plain.rotate_angle, kPi / 32);
  EXPECT_EQ(plain.sensor_range, 160.0);
  EXPECT_EQ(plain.sensor_combined_spread_angle, kPi);
  EXPECT_EQ(plain.Color(), 0xC0C0C0);
  EXPECT_EQ(plain.Name(), "?");
  EXPECT_EQ(plain.Type(), ttThing);

  // 4 single numbers, 5 motion records of 4 and 4 prototypes of 6 make 48. Motion records
  // therefore start at 4, 8, 12, 16 and 20, and prototypes at 24, 30, 36 and 42.
  ASSERT_EQ(plain.parameters.size(), static_cast<std::size_t>(kParameterCount));
  EXPECT_EQ(plain.parameters[0], &plain.sensor_range);
  EXPECT_EQ(plain.parameters[3], &plain.rotate_angle);
  EXPECT_EQ(plain.parameters[4], &plain.wander.rotate_left);
  EXPECT_EQ(plain.parameters[7], &plain.wander.move_backward);
  EXPECT_EQ(plain.parameters[8], &plain.go_to_energy.rotate_left);
  EXPECT_EQ(plain.parameters[12], &plain.go_to_bot.rotate_left);
  EXPECT_EQ(plain.parameters[16], &plain.spare_motion.rotate_left);
  EXPECT_EQ(plain.parameters[20], &plain.run_away.rotate_left);
  EXPECT_EQ(plain.parameters[24], &plain.energy_prototype.range_centre);
  EXPECT_EQ(plain.parameters[30], &plain.green_prototype.range_centre);
  EXPECT_EQ(plain.parameters[36], &plain.bot_prototype.range_centre);
  EXPECT_EQ(plain.parameters[47], &plain.adversary_prototype.temperature_spread);
  double values[kParameterCount];
  // Reads the defaults by position: within a prototype, offset 2 is the radius centre and offset 4
  // the temperature centre, so 26 is 24 + 2 and 46 is 42 + 4.
  for (int i = 0; i < kParameterCount; ++i) values[i] = *plain.parameters[static_cast<std::size_t>(i)];
  EXPECT_EQ(values[1], kPi);
  EXPECT_EQ(values[4], -kPi / 32);
  EXPECT_EQ(values[6], 5.0);
  EXPECT_EQ(values[26], 10.0);  // energy prototype: radius centre
  EXPECT_EQ(values[40], 10.0);  // bot prototype: temperature centre
  EXPECT_EQ(values[46], 15.0);  // adversary prototype: temperature centre
}

// The list as it reads in full: the four sensing and motion numbers, the
// five motion records, the four prototypes' six numbers.
std::vector<double*> ParametersSpelledOut(CThing& t) {
  // Written out by hand so that the test does not lean on the table it checks; a new or moved
  // parameter must be changed here too.
  std::vector<double*> all{&t.sensor_range, &t.sensor_combined_spread_angle, &t.move_dist, &t.rotate_angle};
  for (MotionParams* m : {&t.wander, &t.go_to_energy, &t.go_to_bot, &t.spare_motion, &t.run_away})
    all.insert(all.end(), {&m->rotate_left, &m->rotate_right, &m->move_forward, &m->move_backward});
  for (KindPrototype* k : {&t.energy_prototype, &t.green_prototype, &t.bot_prototype, &t.adversary_prototype})
    all.insert(all.end(), {&k->range_centre, &k->range_spread, &k->radius_centre, &k->radius_spread,
                           &k->temperature_centre, &k->temperature_spread});
  return all;
}

TEST_F(ThingTest, ParametersPointIntoEachThingInTheirOrder) {
  // Each thing's list reaches its own members, whatever its kind and however
  // many things share the table.
  std::vector<std::unique_ptr<CThing>> things;
  things.push_back(std::make_unique<CThing>(CVector2D(), 1.0, 0.0, world.get()));
  things.push_back(std::make_unique<CPrey>(CVector2D(), kBotRadius, 0.0, world.get()));
  things.push_back(std::make_unique<CHunter>(CVector2D(), kHunterRadius, 0.0, world.get()));
  things.push_back(std::make_unique<CBattery>(CVector2D(), kBatteryRadius, 0.0, world.get()));
  things.push_back(std::make_unique<CPowerLine>(CVector2D(), kPowerLineRadius, 0.0, world.get()));
  for (auto& t : things) {
    const std::vector<double*> expected = ParametersSpelledOut(*t);
    // Stops the test on a length mismatch, before the loops below index both lists together.
    ASSERT_EQ(expected.size(), t->parameters.size());
    std::vector<double*> iterated;
    // Iterating and indexing are separate ways into the list, so each is compared with the
    // expected order.
    for (double* p : t->parameters) iterated.push_back(p);
    EXPECT_EQ(iterated, expected);
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(t->parameters[i], expected[i]) << i;
    const CThing& seen = *t;  // a const thing still gives its numbers to write into, as before
    EXPECT_EQ(*seen.parameters.begin(), &t->sensor_range);
  }
  // Writing through one thing's list leaves the others alone.
  for (double* p : things[1]->parameters) *p = -1.0;
  // This tells the two things apart only while none of the hunter's defaults is -1.
  for (double* p : things[2]->parameters) EXPECT_NE(*p, -1.0);
  EXPECT_EQ(things[1]->adversary_prototype.temperature_spread, -1.0);
}

TEST_F(ThingTest, IdsWrapAtThousandSerialsNever) {
  std::vector<std::unique_ptr<CThing>> made;
  // Thing 1000 gets id 0 and thing 1001 gets id 1 again, so an id alone does not identify a thing;
  // the serial still differs.
  for (int i = 0; i < 1001; ++i) made.push_back(std::make_unique<CThing>(CVector2D(), 1.0, 0.0, world.get()));
  EXPECT_EQ(made[0]->id, 1);
  EXPECT_EQ(made[998]->id, 999);
  EXPECT_EQ(made[999]->id, 0);
  EXPECT_EQ(made[1000]->id, 1);
  EXPECT_NE(made[0]->Serial(), made[1000]->Serial());
}

TEST_F(ThingTest, MoveHalfStepOrRandomPixel) {
  TestThing& t = Make({100, 100});
  // Only the direction of the argument counts: a length of 10 and one of 0.0001 both move 2.5,
  // half of move_dist.
  t.Move({10, 0});
  EXPECT_EQ(t.Location(), CVector2D(102.5, 100));

  TestThing& u = Make({0, 0});
  u.Move({0.0001, 0});
  EXPECT_EQ(u.Location(), CVector2D(2.5, 0));

  // Below 0.0001 a random pixel step: y from the first draw, x from the second.
  TestThing& v = Make({0, 0});
  // A copy of the generator foretells the draws without advancing the world's own stream.
  Random expect = world->rng;
  // Mod(3) - 1 gives -1, 0 or 1. The declarators are evaluated from left to right, so `a` is the
  // first draw and belongs to y.
  const int a = expect.Mod(3) - 1, b = expect.Mod(3) - 1;
  v.Move({0.00009, 0});
  EXPECT_EQ(v.Location(), CVector2D(b, a));
}

TEST_F(ThingTest, ForwardTurnAndNudgeCosts) {
  TestThing& t = Make({0, 0});
  // A full step covers move_dist, 5, and costs 0.05; stepping back costs the same again rather
  // than refunding it.
  t.StepForward();
  EXPECT_EQ(t.Location(), CVector2D(5, 0));
  EXPECT_DOUBLE_EQ(t.energy, 10.0 - 0.05);
  t.StepBackward();
  EXPECT_EQ(t.Location(), CVector2D(0, 0));
  EXPECT_DOUBLE_EQ(t.energy, 10.0 - 0.1);

  TestThing& r = Make({0, 0});
  r.RotateRight();
  EXPECT_DOUBLE_EQ(r.energy, 10.0 - 0.005);
  EXPECT_DOUBLE_EQ(r.heading, kPi / 32);
  // Twice the angle costs twice as much: 0.005 + 0.01 = 0.015. The heading becomes pi/32 - 2 *
  // pi/32 and is allowed to go negative.
  r.rotate_angle = 2 * kPi / 32;
  r.RotateLeft();
  EXPECT_DOUBLE_EQ(r.energy, 10.0 - 0.015);
  EXPECT_DOUBLE_EQ(r.heading, -kPi / 32);

  // Up cancels down and one right cancels the left, which leaves a single 5 pixel shift; nudges
  // cost no energy.
  TestThing& n = Make({10, 10});
  n.NudgeUp();
  n.NudgeRight();
  n.NudgeRight();
  n.NudgeDown();
  n.NudgeLeft();
  EXPECT_EQ(n.Location(), CVector2D(15, 10));
  EXPECT_EQ(n.energy, 10.0);
}

TEST(Compass, Degrees) {
  struct Case { double radians, degrees; };
  // Compass degrees run against the heading's sign, so -pi/2, which points up on the screen, is
  // 90. Angles as small as 0.01 snap to 0, while 0.02 no longer does and gives 360 - 1.146 =
  // 358.854.
  for (Case c : {Case{0.0, 0.0}, Case{0.01, 0.0}, Case{-0.01, 0.0}, Case{-kPi / 2, 90.0},
                 Case{kPi / 2, 270.0}, Case{kPi, 180.0}, Case{2 * kPi + kPi / 2, 270.0}})
    EXPECT_NEAR(CThing::CompassDegrees(c.radians), c.degrees, 1e-6) << c.radians;
  EXPECT_NEAR(CThing::CompassDegrees(0.02), 358.854, 1e-3);
}

TEST(Compass, BearingTo) {
  const CVector2D o(100, 100);
  // The target comes first and the point looked from second: a target 50 above the origin is at
  // 90.
  EXPECT_EQ(CThing::BearingTo({100, 50}, o), 90.0);
  EXPECT_EQ(CThing::BearingTo({100, 150}, o), 270.0);
  EXPECT_EQ(CThing::BearingTo({150, 100}, o), 0.0);
  EXPECT_EQ(CThing::BearingTo({50, 100}, o), 180.0);
  // Coinciding points have no direction, yet a fixed answer of 180 is expected.
  EXPECT_EQ(CThing::BearingTo(o, o), 180.0);
  EXPECT_NEAR(CThing::BearingTo({110, 90}, o), 45.0, 1e-6);
  EXPECT_NEAR(CThing::BearingTo({90, 90}, o), 135.0, 1e-6);
  EXPECT_NEAR(CThing::BearingTo({90, 110}, o), 225.0, 1e-6);
  EXPECT_NEAR(CThing::BearingTo({110, 110}, o), 315.0, 1e-6);
}

TEST_F(ThingTest, IsOnLeftBoundaries) {
  TestThing& t = Make({0, 0});
  // At heading 90 the left side is the open range from 90 to 270, without its ends. At 200 it
  // wraps through 0, and there both ends, 200 and 20, count as left.
  t.heading_degrees = 90;
  EXPECT_FALSE(t.IsOnLeft(90));
  EXPECT_TRUE(t.IsOnLeft(91));
  EXPECT_TRUE(t.IsOnLeft(269));
  EXPECT_FALSE(t.IsOnLeft(270));
  t.heading_degrees = 200;
  EXPECT_TRUE(t.IsOnLeft(200));
  EXPECT_TRUE(t.IsOnLeft(20));
  EXPECT_FALSE(t.IsOnLeft(21));
  EXPECT_FALSE(t.IsOnLeft(199));
}

TEST_F(ThingTest, DeadAtZero) {
  TestThing& t = Make({0, 0});
  t.energy = 0.0;
  EXPECT_TRUE(t.IsDead());
  t.energy = 0.0001;
  EXPECT_FALSE(t.IsDead());
}

TEST_F(ThingTest, AgeFollowsWorldClock) {
  auto clock = std::make_unique<SimulatedClock>();
  // The raw pointer is taken before the move empties `clock`; the world owns the clock from then
  // on.
  SimulatedClock* sim = clock.get();
  world->UseClock(std::move(clock));
  // Made after the clock is installed, so its age is counted on the simulated clock.
  TestThing& t = Make({0, 0});
  for (int i = 0; i < 25; ++i) sim->IterationCompleted();
  EXPECT_EQ(t.Age(), 2);
}

TEST_F(ThingTest, DrawComposesBodyHeadingLabelEnergy) {
  TestThing& t = Make({100, 100});
  t.id = 12;
  t.swarm_members = {7, 30};
  // The energy is cut to a whole number, so 24.6 is drawn as "24", not rounded to 25.
  t.energy = 24.6;
  RecordingSurface s;
  t.Draw(s);
  // Radius 13 around 100 spans 87 to 113, and at heading 0 the mark runs from 109 out to the right
  // rim at 113.
  const std::vector<std::string> expected = {
      "ellipse 87 87 113 113 brush=c0c0c0 pen=0",
      "moveto 109 100 brush=c0c0c0 pen=0",
      "lineto 113 100 brush=c0c0c0 pen=0",
      // ID "12" is 12 wide, 13 high: centred by the ID alone.
      "text 94 94 \"12 7 30 \" brush=c0c0c0 pen=0",
      "text 94 106 \"24\" brush=c0c0c0 pen=0",
  };
  EXPECT_EQ(s.calls, expected);
  EXPECT_EQ(s.BrushColor(), 0xFFFFFF);  // restored

  // Far beyond the int range the label and energy text saturate.
  TestThing& far = Make({-3e9, 3e9});
  RecordingSurface f;
  far.Draw(f);
  // The last call is the energy text. Its offset below the label is added to an already saturated
  // y, which must stay at the largest int and not wrap.
  EXPECT_EQ(f.calls.back().substr(0, 27), "text -2147483648 2147483647");

  // Negative coordinates truncate toward zero.
  TestThing& edge = Make({10.7, 50}, 13.0);
  RecordingSurface e;
  edge.DrawBody(e);
  // The left edge 10.7 - 13 = -2.3 becomes -2, where a floor would give -3, and the right edge
  // 23.7 becomes 23.
  EXPECT_EQ(e.calls.at(0).substr(0, 20), "ellipse -2 37 23 63 ");
}
