// Directional sensors, the sensor ring and its three readings.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "RecordingSurface.h"
#include "TestWorld.h"
#include "environment/Battery.h"
#include "environment/PowerLine.h"
#include "sensing/Sensor1.h"
#include "base/Colors.h"
#include "world/World.h"

namespace {

double Degrees(double d) { return d * kPi / 180.0; }

// What a sensor reads of its owner, held apart from any thing.
struct Owner {
  CVector2D location{100, 100};
  double heading = 0.0;
  double range = 160.0;
  double spread = kPi;
};

// A fan whose half width is acos(0.6) exactly, so that points on its edge
// can be placed without rounding: (96, +-128) from the owner is 160 away at
// that angle from the axis (0 radians).
constexpr CVector2D kEdge{96, 128};
const double kEdgeAngle = std::acos(0.6);

}  // namespace

TEST(DirectionalSensor, RangeAndFanEdgeAreInclusiveAHairBeyondIsNot) {
  struct Case {
    const char* what;
    CVector2D at;
    bool in_range, in_sector;
  };
  const Case cases[] = {
      {"on the axis at the range", {260, 100}, true, true},
      {"a hair beyond the range", {std::nextafter(260.0, 300.0), 100}, false, true},
      {"on one edge at the range", CVector2D{100, 100} + kEdge, true, true},
      {"on the other edge", {100 + kEdge.x(), 100 - kEdge.y()}, true, true},
      {"a hair outside the edge", {100 + kEdge.x() - 1e-9, 100 + kEdge.y()}, true, false},
      {"on the owner's point", {100, 100}, false, false},
      {"behind", {0, 100}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto world = MakeTestWorld();
    Owner owner;
    owner.spread = 16 * kEdgeAngle;  // a sensor is one eighth wide, half of that each side
    CDirectionalSensor sensor(&owner.heading, &owner.location, 0.0, world.get(), &owner.range,
                              &owner.spread);
    const CThing& thing = *world->Emplace<TestThing>(c.at, 7.0, 0.0, ttBot);
    EXPECT_EQ(sensor.InRange(thing), c.in_range);
    EXPECT_EQ(sensor.InSector(thing), c.in_sector);
    sensor.Sense();
    EXPECT_EQ(sensor.hit_type, c.in_range && c.in_sector ? ttBot : ttNone);
  }
}

// The range test answers early for things far off on one axis; it must agree
// with the plain length everywhere, also a rounding step from the range and
// at ranges so small that squares leave the normal numbers.
TEST(DirectionalSensor, RangeTestAgreesWithTheLength) {
  auto world = MakeTestWorld();
  Owner owner;
  owner.location = {0, 0};  // so that tiny offsets are not lost in the sum
  CDirectionalSensor sensor(&owner.heading, &owner.location, 0.0, world.get(), &owner.range,
                            &owner.spread);
  CThing& thing = *world->Emplace<TestThing>({1, 1}, 7.0, 0.0, ttBot);
  Random r(99);
  for (double range : {160.0, 3.0, 1e-160, 0.0}) {
    owner.range = range;
    for (int i = 0; i < 4000; ++i) {
      // Points around the circle, a few ulps inside or outside, and on the axes.
      const double angle = r.Mod(3600) * kPi / 1800.0;
      double scale = range * (0.999 + r.Mod(3) * 0.001);
      for (int k = r.Mod(5) - 2; k != 0; k += k > 0 ? -1 : 1)
        scale = std::nextafter(scale, k > 0 ? 1e300 : 0.0);
      CVector2D v = CVector2D::FromPolar(scale, angle);
      if (i % 7 == 0) v = {r.Mod(2) ? scale : -scale, 0.0};
      if (i % 11 == 0) v = {1e-170 * r.Mod(100), 1e-170 * r.Mod(100)};
      thing.PlaceAt(owner.location + v);
      const CVector2D d = thing.Location() - owner.location;
      EXPECT_EQ(sensor.InRange(thing), d != CVector2D() && d.Length() <= range)
          << range << " " << v;
    }
  }
}

TEST(DirectionalSensor, NearestWinsAndEqualDistancesGoToTheEarlier) {
  // Two things 50.25 away either side of the axis, and one further away
  // listed before them; radii tell them apart.
  struct Case {
    std::vector<double> radii_in_order;  // 1 = far, 2 = above the axis, 3 = below
    double expected_radius;
  };
  const Case cases[] = {{{1, 2, 3}, 2}, {{1, 3, 2}, 3}, {{3, 1, 2}, 3}};
  for (const Case& c : cases) {
    auto world = MakeTestWorld();
    Owner owner;
    CDirectionalSensor sensor(&owner.heading, &owner.location, 0.0, world.get(), &owner.range,
                              &owner.spread);
    for (double r : c.radii_in_order) {
      const CVector2D at = r == 1 ? CVector2D{200, 100} : CVector2D{150, r == 2 ? 95.0 : 105.0};
      world->Emplace<TestThing>(at, r, 0.0, ttBot);
    }
    sensor.Sense();
    EXPECT_EQ(sensor.hit_radius, c.expected_radius);
    EXPECT_EQ(sensor.hit_distance, std::sqrt(50.0 * 50.0 + 5.0 * 5.0));
  }
}

TEST(DirectionalSensor, EachSenseStartsAfreshAndABlindRangeSeesNothing) {
  auto world = MakeTestWorld();
  Owner owner;
  CDirectionalSensor sensor(&owner.heading, &owner.location, 0.0, world.get(), &owner.range,
                            &owner.spread);
  EXPECT_EQ(sensor.hit_distance, 160.0);
  EXPECT_EQ(sensor.hit_radius, 0.0);

  CBattery& nrg = *world->Emplace<CBattery>({150, 100}, 10.0, 0.0);
  sensor.Sense();
  EXPECT_EQ(sensor.hit_distance, 50.0);
  EXPECT_EQ(sensor.hit_radius, 10.0);
  EXPECT_EQ(sensor.hit_temperature, 5.0);
  EXPECT_EQ(sensor.hit_color, colors::clYellow);
  EXPECT_EQ(sensor.hit_type, ttBattery);

  // Behind the owner; then in the fan but with a range of 0.
  for (auto [range, where] : {std::pair{160.0, CVector2D{0, 100}}, {0.0, CVector2D{150, 100}}}) {
    owner.range = range;
    nrg.PlaceAt(where);
    sensor.Sense();
    EXPECT_EQ(sensor.hit_distance, 99999999.0);
    EXPECT_EQ(sensor.hit_radius, 0.0);
    EXPECT_EQ(sensor.hit_temperature, 0.0);
    EXPECT_EQ(sensor.hit_color, colors::clWhite);
    EXPECT_EQ(sensor.hit_type, ttNone);
  }
}

TEST(DirectionalSensor, DrawsFanHitLabelAndHeadingTick) {
  auto world = MakeTestWorld();
  Owner owner;
  CDirectionalSensor sensor(&owner.heading, &owner.location, 0.0, world.get(), &owner.range,
                            &owner.spread);
  world->Emplace<CBattery>({150, 100}, 10.0, 0.0);
  sensor.Sense();

  RecordingSurface surface;
  surface.SetPenColor(0x123456);
  Random expected_rng = world->rng;
  const int r = 160 + expected_rng.Mod(5);
  sensor.Draw(surface);
  EXPECT_EQ(world->rng.State(), expected_rng.State());  // one draw per fan

  // Fan edges at +-11.25 degrees: 160 (cos, sin) = (156.9, +-31.2).
  const std::string style = " brush=ffffff pen=ff00 clear";
  const std::vector<std::string> expected = {
      "pie " + std::to_string(100 - r) + " " + std::to_string(100 - r) + " " +
          std::to_string(100 + r) + " " + std::to_string(100 + r) + " 256 131 256 68" + style,
      "arc 50 50 150 150 256 131 256 68" + style,
      // "10 5 y +" is 48 x 13, centred on the hit at (150, 100).
      "text 126 94 \"10 5 y +\"" + style,
      "moveto 100 100" + style,
      "lineto 180 100" + style,
  };
  EXPECT_EQ(surface.calls, expected);
  EXPECT_EQ(surface.PenColor(), 0x123456);
  EXPECT_EQ(surface.GetBrushStyle(), BrushStyle::Solid);

  // Nothing found: only the fan and the tick.
  world->ClearAll();
  sensor.Sense();
  surface.calls.clear();
  sensor.Draw(surface);
  ASSERT_EQ(surface.calls.size(), 3u);
  EXPECT_EQ(surface.calls[0].rfind("pie ", 0), 0u);
  EXPECT_EQ(surface.calls[1], "moveto 100 100" + style);
}

TEST(DirectionalSensor, DrawingFarBeyondIntegerCoordinatesSaturates) {
  // A range read from a hand-edited best-bot file, or an owner placed far
  // out, takes the fan's box, the label and the heading tick past what an
  // int holds.
  struct Case {
    const char* what;
    CVector2D location;
    double range;
    std::vector<std::string> starts;  // of each call, in order
  };
  const Case cases[] = {
      {"huge range",
       {100, 100},
       5e9,
       {"pie -2147483547 -2147483547 2147483647 2147483647 ", "arc 50 50 150 150 ",
        "text 126 94 ", "moveto 100 100 ", "lineto 2147483647 100 "}},
      {"far to the left",
       {-3e9, 100},
       160,
       {"pie -2147483648 ", "arc -2147483648 50 -2147483598 150 ", "text -2147483648 94 ",
        "moveto -2147483648 100 ", "lineto -2147483568 100 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto world = MakeTestWorld();
    Owner owner;
    owner.location = c.location;
    owner.range = c.range;
    CDirectionalSensor sensor(&owner.heading, &owner.location, 0.0, world.get(), &owner.range,
                              &owner.spread);
    world->Emplace<CBattery>(c.location + CVector2D{50, 0}, 10.0, 0.0);
    sensor.Sense();
    RecordingSurface surface;
    sensor.Draw(surface);
    ASSERT_EQ(surface.calls.size(), c.starts.size());
    for (std::size_t i = 0; i < c.starts.size(); ++i)
      EXPECT_EQ(surface.calls[i].rfind(c.starts[i], 0), 0u) << surface.calls[i];
  }
}

TEST(DirectionalSensor, Letters) {
  const std::pair<EThingType, const char*> types[] = {
      {ttNone, "."},  {ttThing, "T"},   {ttAdversary, "H"},
      {ttBot, "P"},   {ttPLine, "#"},   {ttBattery, "+"},
      {tt_MAX_ENUM, "?"}, {static_cast<EThingType>(9), "?"}};
  for (auto [type, letter] : types) EXPECT_STREQ(CDirectionalSensor::TypeLetter(type), letter);
  const std::pair<int, const char*> hues[] = {
      {colors::clRed, "r"},    {colors::clGreen, "g"}, {colors::clYellow, "y"},
      {colors::clAqua, "c"},   {colors::clSilver, "?"}, {colors::clWhite, "?"}};
  for (auto [color, letter] : hues) EXPECT_STREQ(CDirectionalSensor::ColorLetter(color), letter);
}

// A ring on a bot standing at (300, 200), heading along +x.
class SensorArrayTest : public ::testing::Test {
 protected:
  std::unique_ptr<World> world = MakeTestWorld();
  TestThing& owner = *world->Emplace<TestThing>({300, 200}, 13.0, 0.0, ttBot);
  CSensorArray array{&owner.heading, &owner.Location(), world.get(), &owner.sensor_range,
                     &owner.sensor_combined_spread_angle};

  // `distance` away, `degrees` clockwise on screen from the heading.
  CVector2D At(double distance, double degrees) const {
    return owner.Location() + CVector2D::FromPolar(distance, owner.heading + Degrees(degrees));
  }
  CThing& Place(double distance, double degrees, EThingType type = ttBot) {
    return *world->Emplace<TestThing>(At(distance, degrees), 5.0, 0.0, type);
  }
  void Sense(int mode = 0) {
    array.Sense(owner.Location(), CThing::CompassDegrees(owner.heading), owner.Type(), mode);
  }
  // Which sensors found something.
  std::string Hits() const {
    std::string s;
    for (const auto& sensor : array.sensors) s += CDirectionalSensor::TypeLetter(sensor.hit_type);
    return s;
  }
};

TEST_F(SensorArrayTest, EightFansCoverTheFrontHalf) {
  ASSERT_EQ(array.sensors.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_NEAR(array.sensors[i].offset_angle, Degrees(-78.75 + 22.5 * static_cast<double>(i)),
                1e-12);
    EXPECT_EQ(array.sensors[i].SpreadAngle(), kPi / 8);
  }
  Place(100, 30);
  Place(100, -85);
  Place(100, 120);  // behind the side
  Sense();
  EXPECT_EQ(Hits(), "P....P..");
}

TEST_F(SensorArrayTest, SpreadAndRangeChangesReachTheFansButNotTheReadings) {
  // Narrower fans keep their axes: 68 degrees now falls between sensors 6 and 7.
  owner.sensor_combined_spread_angle = kPi / 2;
  Place(100, 68);
  Sense();
  EXPECT_NEAR(array.sensors[7].offset_angle, Degrees(78.75), 1e-12);
  EXPECT_EQ(array.sensors[7].SpreadAngle(), kPi / 16);
  EXPECT_EQ(Hits(), "........");
  EXPECT_TRUE(array.bot_reading.detected);

  KeepFirst(*world, 1);
  Place(80, 78);
  Sense();
  EXPECT_EQ(Hits(), ".......P");

  // Range: the fans follow it, the readings keep their 160.
  owner.sensor_combined_spread_angle = kPi;
  KeepFirst(*world, 1);
  owner.sensor_range = 100;
  Place(120, 0);
  Sense();
  EXPECT_EQ(Hits(), "........");
  EXPECT_TRUE(array.bot_reading.detected);

  KeepFirst(*world, 1);
  owner.sensor_range = 200;
  Place(180, 5);
  Sense();
  EXPECT_EQ(Hits(), "....P...");
  EXPECT_FALSE(array.bot_reading.detected);
}

TEST_F(SensorArrayTest, ReadingsReachStrictly160) {
  for (auto [distance, seen] : {std::pair{159.999, true}, {160.0, false}, {200.0, false}}) {
    SCOPED_TRACE(distance);
    KeepFirst(*world, 1);
    owner.sensor_range = 300;  // the fans reach further; the readings do not
    Place(distance, 0, ttBattery);
    Sense();
    EXPECT_EQ(array.energy_reading.detected, seen);
  }
}

TEST(SensorArray, InFrontIsStrictAndWrapsAround) {
  struct Case {
    double bearing, heading;
    bool in_front;
  };
  const Case cases[] = {
      {300, 10, true},   {280, 10, false},  {280.5, 10, true}, {100, 10, false},
      {99.9, 10, true},  {359, 0, true},    {0, 0, true},      {90, 0, false},
      {270, 0, false},   {29.9, 300, true}, {30, 300, false},  {210, 300, false},
      {210.1, 300, true}, {0, 90, false},   {180, 90, false},  {1, 90, true},
      {180, 270, false}, {359.9, 270, true}, {0, 270, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CSensorArray::InFront(c.bearing, c.heading), c.in_front)
        << "bearing " << c.bearing << " heading " << c.heading;
}

TEST(SensorArray, BearingAndDistance) {
  const CVector2D o{50, 50};
  struct Case {
    CVector2D target;
    double bearing;
  };
  const Case cases[] = {{{50, 10}, 90},  {{50, 90}, 270}, {{90, 50}, 0},   {{10, 50}, 180},
                        {{50, 50}, 180}, {{60, 40}, 45},  {{40, 40}, 135}, {{40, 60}, 225},
                        {{60, 60}, 315}};
  for (const Case& c : cases) EXPECT_NEAR(CSensorArray::Bearing(c.target, o), c.bearing, 1e-7);
  EXPECT_EQ(CSensorArray::Distance({1, 2}, {4, 6}), 5.0);
}

TEST_F(SensorArrayTest, ReadingsByKindOwnerPointAndSidesExcluded) {
  world->Emplace<TestThing>(owner.Location(), 5.0, 0.0, ttBattery);  // on the owner's point
  world->Emplace<TestThing>(owner.Location() + CVector2D{0, -50}, 5.0, 0.0, ttBot);  // exactly 90
  world->Emplace<TestThing>(owner.Location() + CVector2D{0, 50}, 5.0, 0.0, ttBot);   // exactly 270
  const CThing& nrg = Place(40, -30, ttBattery);
  const CThing& adversary = Place(60, 45, ttAdversary);
  const CThing& bot = Place(70, 10, ttBot);
  Place(30, 0, ttThing);
  Sense();

  struct Expect {
    const char* channel;
    const SensorReading& reading;
    const CThing& thing;
    double distance, bearing;
  };
  const Expect expected[] = {{"energy", array.energy_reading, nrg, 40, 30},
                             {"adversary", array.adversary_reading, adversary, 60, 315},
                             {"bot", array.bot_reading, bot, 70, 350}};
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.channel);
    EXPECT_TRUE(e.reading.detected);
    EXPECT_NEAR(e.reading.distance, e.distance, 1e-9);
    EXPECT_NEAR(e.reading.bearing, e.bearing, 1e-7);
    EXPECT_EQ(e.reading.location, e.thing.Location());
  }

  // The next Sense starts from nothing.
  for (auto& t : world->Things())
    if (t.get() != &owner) t->PlaceAt({900, 900});
  Sense();
  for (const SensorReading* r :
       {&array.energy_reading, &array.bot_reading, &array.adversary_reading}) {
    EXPECT_FALSE(r->detected);
    EXPECT_EQ(r->distance, 9999.0);
    EXPECT_EQ(r->bearing, 0.0);
    EXPECT_EQ(r->location, CVector2D(0, 0));
  }
}

TEST_F(SensorArrayTest, EqualDistancesGoToTheEarlier) {
  // 75 away either side of the heading, at exact coordinates.
  for (double first_dy : {45.0, -45.0}) {
    KeepFirst(*world, 1);
    const CThing& a =
        *world->Emplace<TestThing>(owner.Location() + CVector2D{60, first_dy}, 5.0, 0.0, ttBattery);
    world->Emplace<TestThing>(owner.Location() + CVector2D{60, -first_dy}, 5.0, 0.0, ttBattery);
    Sense();
    EXPECT_EQ(array.energy_reading.location, a.Location());
  }
}

TEST_F(SensorArrayTest, SkyWiresAreInTheFansButInNoReading) {
  world->Emplace<CPowerLine>(At(50, 12), 16.0, 0.0);
  Sense();
  EXPECT_EQ(Hits(), "....#...");
  EXPECT_FALSE(array.energy_reading.detected);
  EXPECT_FALSE(array.bot_reading.detected);
  EXPECT_FALSE(array.adversary_reading.detected);
}

TEST(SensorArray, CamouflageHidesOnlyThatBotAndOnlyFromAnAdversaryInMode1) {
  struct Case {
    EThingType sensing;
    int mode;
    int expected;  // which bot is reported
  };
  // Bots in list order: far (120), camouflaged and nearest (40), middle (80).
  const Case cases[] = {{ttAdversary, 1, 2}, {ttBot, 0, 1}, {ttBot, 1, 1}};
  for (const Case& c : cases) {
    auto world = MakeTestWorld();
    TestThing& owner = *world->Emplace<TestThing>({300, 200}, 19.0, 0.0, c.sensing);
    CSensorArray array(&owner.heading, &owner.Location(), world.get(), &owner.sensor_range,
                       &owner.sensor_combined_spread_angle);
    std::vector<CThing*> bots;
    for (double distance : {120.0, 40.0, 80.0})
      bots.push_back(world->Emplace<TestThing>(owner.Location() + CVector2D{distance, 0}, 5.0,
                                               0.0, ttBot));
    bots[1]->behavior.camouflage_color = bots[1]->Color();
    array.Sense(owner.Location(), 0.0, owner.Type(), c.mode);
    EXPECT_EQ(array.bot_reading.location, bots[static_cast<std::size_t>(c.expected)]->Location())
        << "sensing " << c.sensing << " mode " << c.mode;
  }
}

TEST_F(SensorArrayTest, SonarDrawsEightFansOnlyWhenSwitchedOn) {
  for (bool on : {false, true}) {
    world->draw_sonar = on;
    RecordingSurface surface;
    const std::uint32_t before = world->rng.State();
    Random expected = world->rng;
    for (int i = 0; i < 8; ++i) expected.Mod(5);
    array.DrawSonar(surface);
    EXPECT_EQ(surface.calls.size(), on ? 24u : 0u);  // fan, tick move and line, each
    EXPECT_EQ(world->rng.State(), on ? expected.State() : before);
  }
}

TEST(SensorArray, SensingCost) {
  EXPECT_EQ(CSensorArray::SensingCost(kPi, 160.0), 0.05);
  EXPECT_DOUBLE_EQ(CSensorArray::SensingCost(kPi / 2, 160.0), 0.025);
  EXPECT_DOUBLE_EQ(CSensorArray::SensingCost(kPi, 320.0), 0.1);
  EXPECT_DOUBLE_EQ(CSensorArray::SensingCost(-kPi, 160.0), 0.05);
}
