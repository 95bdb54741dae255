// The adversary: construction, the hunt and the wander, its energy cap, its
// drawing and its entry into the world, in process and through the runner.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Batch.h"
#include "RecordingSurface.h"
#include "TestWorld.h"
#include "environment/Hunter.h"
#include "base/Colors.h"
#include "sim/Driver.h"
#include "world/World.h"

namespace fs = std::filesystem;

namespace {

double Radians(double degrees) { return degrees * kPi / 180.0; }

// A point `distance` away from `from` in compass direction `bearing`
// (counter-clockwise on screen, so up is 90).
CVector2D Toward(CVector2D from, double bearing, double distance) {
  // Screen y grows downwards, so the sine is subtracted: from (300, 200), bearing 90 and distance
  // 100 give a point at about (300, 100).
  return from +
         CVector2D{distance * std::cos(Radians(bearing)), -distance * std::sin(Radians(bearing))};
}

}  // namespace

TEST(Hunter, ConstructionTruncatesTheLocation) {
  struct Case {
    CVector2D at, placed;
  };
  // The negative case tells truncation towards zero from rounding down: -3.7 has to become -3, not
  // -4. The roam sizes must come out equal to the truncated coordinates.
  for (const Case& c : {Case{{100.7, 200.2}, {100, 200}}, Case{{-3.7, 5.9}, {-3, 5}}}) {
    auto world = MakeTestWorld();
    const CHunter& h = *world->Emplace<CHunter>(c.at, kHunterRadius, 0.5);
    EXPECT_EQ(h.Location(), c.placed);
    EXPECT_EQ(h.roam_width, TruncToInt(c.placed.x()));
    EXPECT_EQ(h.roam_height, TruncToInt(c.placed.y()));
  }

  auto world = MakeTestWorld();
  const CHunter& h = *world->Emplace<CHunter>({10, 20}, kHunterRadius, 0.5);
  EXPECT_EQ(h.Name(), "Hunter");
  EXPECT_EQ(h.Type(), ttAdversary);
  EXPECT_EQ(h.energy, 25.0);
  EXPECT_EQ(h.behavior_code, 1);
  EXPECT_EQ(h.Color(), colors::clRed);
  EXPECT_EQ(h.Temperature(), 15.0);
  EXPECT_EQ(h.radius, 19.0);
  EXPECT_EQ(h.heading, 0.5);
  EXPECT_EQ(h.move_dist, 5.0);
  EXPECT_EQ(h.rotate_angle, kPi / 32);
  EXPECT_EQ(h.sensor_range, 160.0);
  ASSERT_EQ(h.sensor_array->sensors.size(), 8u);
  // The ring follows the hunter's own state.
  EXPECT_EQ(h.sensor_array->sensors[0].owner_location, &h.Location());
  // These compare addresses, not values. The sensors have to point at the hunter's own location
  // and heading, so that they follow when it moves or turns without being updated.
  EXPECT_EQ(h.sensor_array->sensors[0].owner_heading, &h.heading);
}

// The hunter is the first thing put into the world, so KeepFirst(*world, 1) clears away the bots
// and leaves the hunter reference valid. The world must stay declared before the hunter, whose
// initializer uses it.
class HunterTest : public ::testing::Test {
 protected:
  std::unique_ptr<World> world = MakeTestWorld();
  CHunter& hunter = *world->Emplace<CHunter>({300, 200}, kHunterRadius, 0.0);

  // The bot is a TestThing that only reports type ttBot; its Step just counts, so it neither moves
  // nor spends energy by itself. The returned reference dangles once KeepFirst removes the bot.
  TestThing& PlaceBot(CVector2D at) { return *world->Emplace<TestThing>(at, 5.0, 0.0, ttBot); }
};

// The threshold is the hunter's rotate angle, kPi / 32 or 5.625 degrees. Each case puts one bot
// 100 away at the given bearing and expects two turns or none, followed by two moves of 5.
TEST_F(HunterTest, ChasesTheBotItSeesTurningOnlyBeyondTheThreshold) {
  // heading: compass degrees of the hunter; turn: steps of go_to_bot, -1 left.
  struct Case {
    double heading, prey_bearing;
    int turn;
  };
  const Case cases[] = {
      {90, 90, 0},       // straight ahead
      {90, 95.5, 0},     // difference 5: within 5.625
      {90, 84.5, 0},
      {90, 96.5, -1},    // 6: turns left, towards it
      {90, 83.5, 1},
      {358.9, 1, -1},    // 2 degrees apart across 0, seen as 357: turns (left) regardless
      {1.5, 358.5, 1},   // the mirror case turns right
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "heading " << c.heading << " prey " << c.prey_bearing);
    // The previous case's bot must go first, or the hunter could chase that one instead. The
    // hunter itself is reused, so its place, heading, energy and colour are all reset.
    KeepFirst(*world, 1);
    hunter.PlaceAt({300, 200});
    // Headings in the code grow clockwise on screen, compass bearings counter-clockwise, hence the
    // minus sign.
    hunter.heading = -Radians(c.heading);
    hunter.energy = 25.0;
    hunter.color = colors::clRed;
    PlaceBot(Toward(hunter.Location(), c.prey_bearing, 100));
    const std::uint32_t rng_before = world->rng.State();

    hunter.Step();

    // The turn is added twice rather than doubled, to repeat the additions of the step being
    // checked, because the heading is compared exactly. Both moves then use the final heading, so
    // turning has to come before moving.
    double heading = -Radians(c.heading);
    const double turn = c.turn < 0 ? hunter.go_to_bot.rotate_left : hunter.go_to_bot.rotate_right;
    for (int i = 0; i < 2 && c.turn != 0; ++i) heading += turn;
    CVector2D at{300, 200};
    for (int i = 0; i < 2; ++i) at += CVector2D::FromPolar(1.0, heading) * 5.0;
    EXPECT_EQ(hunter.heading, heading);
    EXPECT_NEAR(hunter.Location().x(), at.x(), 1e-9);
    EXPECT_NEAR(hunter.Location().y(), at.y(), 1e-9);
    EXPECT_EQ(hunter.Color(), colors::clSilver);
    // A step costs 0.05, each of the two moves 0.05 and each of the two turns 0.005: 25 becomes
    // 24.85 straight ahead and 24.84 after turning.
    EXPECT_NEAR(hunter.energy, 25.0 - 0.05 - 0.1 - (c.turn != 0 ? 0.01 : 0.0), 1e-12);
    EXPECT_EQ(world->rng.State(), rng_before);  // a chase draws nothing
  }
}

TEST_F(HunterTest, WandersWhenNoBotIsVisible) {
  struct Case {
    const char* what;
    CVector2D bot;
    bool camouflaged;
  };
  // The hunter stands at (300, 200) facing right along x. The side and 160 cases sit exactly on
  // the edge of what it sees and must count as unseen; the camouflaged bot is 50 straight ahead
  // and hidden only by its colour.
  const Case cases[] = {
      {"no bot", {900, 900}, false},
      {"exactly to the side", {300, 150}, false},
      {"behind", {250, 200}, false},
      {"exactly 160 ahead", {460, 200}, false},
      {"camouflaged", {350, 200}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeepFirst(*world, 1);
    hunter.PlaceAt({300, 200});
    hunter.heading = 0.0;
    // Starting from the chase colour makes the later check for red prove that this step changed
    // it.
    hunter.color = colors::clSilver;
    TestThing& bot = PlaceBot(c.bot);
    if (c.camouflaged) bot.behavior.camouflage_color = bot.Color();
    // A copy of the generator makes the one draw a wander needs. Equal states afterwards show that
    // the hunter drew exactly that and nothing more.
    Random expected = world->rng;
    expected.Mod(3);

    hunter.Step();

    EXPECT_EQ(hunter.Color(), colors::clRed);
    EXPECT_EQ(world->rng.State(), expected.State());
  }
}

TEST_F(HunterTest, EachWanderStepTakesExactlyOneAction) {
  std::set<int> seen;
  for (int step = 0; step < 30; ++step) {
    // The copied generator predicts the action before the world takes its step: 0 turns left, 1
    // turns right, 2 moves 5 forward. Equal states after the step also show that nothing else in
    // it drew a number.
    Random expected = world->rng;
    const int action = expected.Mod(3);
    seen.insert(action);
    const double heading = hunter.heading;
    const CVector2D at = hunter.Location();
    const double energy = hunter.energy;

    world->SingleStep();

    ASSERT_EQ(world->rng.State(), expected.State());
    const double turn = action == 0 ? hunter.wander.rotate_left
                        : action == 1 ? hunter.wander.rotate_right
                                      : 0.0;
    EXPECT_EQ(hunter.heading, heading + turn);
    const CVector2D moved = action == 2 ? at + CVector2D::FromPolar(1.0, heading) * 5.0 : at;
    EXPECT_EQ(hunter.Location(), moved);
    // A move costs 0.1 in total and a turn 0.055, including the 0.05 charged for every step.
    EXPECT_NEAR(energy - hunter.energy, 0.05 + (action == 2 ? 0.05 : 0.005), 1e-12);
  }
  // Without this, 30 steps that missed one of the actions would still pass.
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(HunterTest, EnergyIsCappedAtEndStepNotInTheContactPass) {
  hunter.PlaceAt({100, 100});
  hunter.energy = 49.0;
  // The bot lies 20 ahead, closer than the summed radii of 19 + 13 = 32. After two moves of 5 the
  // gap is 10, so the two still touch when contacts are handled.
  TestThing& bot = PlaceBot({120, 100});
  bot.radius = 13.0;
  bot.energy = 4.0;

  // Chases (two moves), then bites in the contact pass: above the cap.
  world->SingleStep();
  // The bot's whole energy of 4 goes to the hunter: 49 - 0.15 + 4 = 52.85, above the cap of 50.
  EXPECT_NEAR(hunter.energy, 49.0 - 0.05 - 0.1 + 4.0, 1e-12);
  ASSERT_EQ(world->Things().size(), 1u);  // the drained bot is gone

  // The next step spends its costs, and its EndStep brings it back.
  hunter.Step();
  // Step and EndStep are called separately here to see the energy between them. With no bot left
  // the hunter wanders, which costs 0.1 at most, so it still holds over 50 until EndStep.
  EXPECT_GT(hunter.energy, 50.0);
  hunter.EndStep();
  EXPECT_EQ(hunter.energy, 50.0);

  hunter.energy = 0.0;
  EXPECT_TRUE(hunter.IsDead());
}

TEST_F(HunterTest, DrawsSonarThenBodyInItsColour) {
  struct Case {
    bool sonar;
    int color;
  };
  for (const Case& c : {Case{true, colors::clRed}, Case{false, colors::clSilver}}) {
    world->draw_sonar = c.sonar;
    hunter.color = c.color;
    RecordingSurface surface;
    hunter.Draw(surface);
    // Eight sensors that detect nothing draw three calls each, so with sonar on the body is the
    // call at index 24, otherwise the one at index 0.
    const std::size_t sonar_calls = c.sonar ? 8 * 3 : 0;
    ASSERT_GT(surface.calls.size(), sonar_calls);
    std::ostringstream body;
    // The box is the location (300, 200) plus and minus the radius 19. Comparing the whole line
    // also demands a solid brush, as RecordingSurface would otherwise add " clear".
    body << "ellipse 281 181 319 219 brush=" << std::hex << c.color << " pen=0";
    EXPECT_EQ(surface.calls[sonar_calls], body.str());
    if (c.sonar) {
      EXPECT_EQ(surface.calls[0].rfind("pie ", 0), 0u);
    }
  }
}

TEST(HunterSeen, OtherSensorsLabelIt) {
  auto world = MakeTestWorld();
  CVector2D at{0, 0};
  double heading = 0.0, range = 160.0, spread = kPi;
  // The sensor is given pointers to these locals, so they have to outlive it.
  CDirectionalSensor sensor(&heading, &at, 0.0, world.get(), &range, &spread);
  world->Emplace<CHunter>({50, 0}, kHunterRadius, 0.0);
  sensor.Sense();
  RecordingSurface surface;
  sensor.Draw(surface);
  // That is two calls more than a sensor draws when it detects nothing, and the label is among
  // them. Its 19 and 15 equal the hunter's radius and temperature.
  ASSERT_EQ(surface.calls.size(), 5u);
  EXPECT_NE(surface.calls[2].find("\"19 15 r H\""), std::string::npos);
}

TEST(AutoPopulateAdversary, EntersAtTheCornerWithHeadingFromTwoDraws) {
  bool redrawn = false;
  for (std::uint32_t seed : {1u, 2u, 18u, 54u}) {
    SCOPED_TRACE(seed);
    auto world = MakeTestWorld(seed);
    // With another thing already in the world, the checks below show that the adversary is
    // appended after it.
    world->Emplace<TestThing>({1, 1}, 5.0, 0.0);
    Random expected = world->rng;
    const int a = expected.Mod(11);
    int k = expected.Mod(6);
    int draws = 2;
    // A divisor of 0 is drawn again, leaving k from 1 to 5 and the heading free of a division by
    // zero. For example, a = 3 and k = 2 give 3 * kPi / 2. More than two draws means that this
    // happened.
    for (; k < 1; ++draws) k = expected.Mod(6);
    redrawn = redrawn || draws > 2;

    const CHunter* h = AutoPopulateAdversary(*world, 640, 400);

    ASSERT_EQ(world->Things().size(), 2u);
    EXPECT_EQ(world->Things().back().get(), h);
    EXPECT_EQ(h->Location(), CVector2D(640, 400));
    EXPECT_EQ(h->radius, 19.0);
    EXPECT_EQ(h->heading, a * kPi / k);
    EXPECT_EQ(world->rng.State(), expected.State());
  }
  EXPECT_TRUE(redrawn);  // the seeds include a divisor drawn again
}

TEST(AutoPopulateAdversary, OnPositiveMultiplesOf250WhileRunningAndChecked) {
  struct Case {
    bool run, checked;
    std::vector<std::uint32_t> ticks;
  };
  const Case cases[] = {{true, true, {250, 500}}, {true, false, {}}, {false, true, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "run " << c.run << " checked " << c.checked);
    auto world = MakeTestWorld();
    const TempDir dir;
    Driver driver(*world, dir.path(), 640, 400);
    driver.controls.run = c.run;
    // With energy population off, only an adversary can make the number of things grow.
    driver.controls.auto_pop_nrg = false;
    driver.controls.auto_pop_adversaries = c.checked;
    std::vector<std::uint32_t> added;
    // These 501 iterations end at tick 500 in all three cases, running or not. Tick 0 is a
    // multiple of 250 too, but must add nothing.
    for (int i = 0; i <= 500; ++i) {
      const std::size_t before = world->Things().size();
      driver.Iteration();
      if (world->Things().size() > before) {
        added.push_back(world->tick);
        EXPECT_EQ(world->Things().back()->Type(), ttAdversary);
        EXPECT_EQ(world->Things().back()->Location(), CVector2D(640, 400));
      }
    }
    EXPECT_EQ(world->tick, 500u);
    EXPECT_EQ(added, c.ticks);
  }
}

TEST(HunterRunner, ScenarioAdversaryWandersAsInProcess) {
  const TempDir temp;
  const fs::path& dir = temp.path();
  {
    // The inner block closes the stream, so the scenario is on disk before the runner reads it.
    std::ofstream scenario(dir / "one.scn");
    scenario << "adversary 300.7 200.2 1.5\n";
  }
  ASSERT_EQ(RunBatch("--steps 40 --no-initial-nrg --scenario \"" + (dir / "one.scn").string() +
                     "\" --out \"" + dir.string() + "\" --dump-state \"" +
                     (dir / "state.tsv").string() + "\""),
            0);

  // No seed is passed to the runner, so the comparison holds only while its default gives the same
  // random sequence as World(1).
  World world(1);
  CHunter& h = *world.Emplace<CHunter>({300.7, 200.2}, kHunterRadius, 1.5);
  for (int i = 0; i < 40; ++i) world.SingleStep();
  // The start is the truncated (300, 200). A hunter that never acted in either run would match as
  // well, and this rules that out.
  ASSERT_TRUE(h.Location() != CVector2D(300, 200) || h.heading != 1.5);  // it did wander

  const auto rows = ReadDump(dir / "state.tsv");
  ASSERT_EQ(rows.size(), 1u);
  const auto& row = rows[0];
  EXPECT_EQ(row.at("type"), "ttAdversary");
  EXPECT_EQ(row.at("radius"), "19");
  // 17 significant digits identify a double uniquely, so equal text means that both runs reached
  // the same value.
  EXPECT_EQ(row.at("x"), Exact(h.Location().x()));
  EXPECT_EQ(row.at("y"), Exact(h.Location().y()));
  EXPECT_EQ(row.at("heading"), Exact(h.heading));
  EXPECT_EQ(row.at("energy"), Exact(h.energy));
}

TEST(HunterRunner, AutoPopulationFlag) {
  const TempDir temp;
  const fs::path& dir = temp.path();
  for (bool flag : {false, true}) {
    SCOPED_TRACE(flag);
    const fs::path dump = dir / "state.tsv";
    // Both kinds of energy supply are off, so the dump has a row only for an adversary. 251 ticks
    // are just enough to include tick 250.
    const std::string args = std::string("--ticks 251 --no-initial-nrg --no-auto-pop-nrg ") +
                             "--field 640x400 " + (flag ? "--auto-pop-adversaries " : "") +
                             "--out \"" + dir.string() + "\" --dump-state \"" + dump.string() + "\"";
    ASSERT_EQ(RunBatch(args), 0);
    const auto rows = ReadDump(dump);
    ASSERT_EQ(rows.size(), flag ? 1u : 0u);
    if (flag) {
      EXPECT_EQ(rows[0].at("type"), "ttAdversary");
      // The exact corner coordinates show that the adversary had not yet moved when the state was
      // dumped.
      EXPECT_EQ(rows[0].at("x"), "640");
      EXPECT_EQ(rows[0].at("y"), "400");
    }
  }
}
