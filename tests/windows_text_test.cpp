// The texts the side windows show, and the charts' regression.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "TestWorld.h"
#include "bot/FeatureText.h"
#include "environment/Battery.h"
#include "environment/PowerLine.h"
#include "stats/Regression.h"
#include "stats/ThingDetails.h"

namespace {

// Checks the text shown for a thing's details, a bot's features and the oldest bots' behaviour
// tables, and the straight-line fit behind the charts. Texts are compared whole or cut into lines
// first, so order and number formatting are part of what is held fixed. The regression tests go
// from a perfect fit through a noisy one to data that has no line. Bots here are plain test things
// whose behaviour fields are set by hand before the text is asked for.
std::vector<std::string> Split(const std::string& text, const std::string& sep) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  // After each cut `from` stands just past the separator: "a|b|" gives "a" and "b" and ends at 4,
  // the text's length.
  for (std::size_t at; (at = text.find(sep, from)) != std::string::npos; from = at + sep.size())
    lines.push_back(text.substr(from, at - from));
  // An unterminated tail is not returned but fails here: "a|b" yields only "a" and leaves `from`
  // at 2 of 3.
  EXPECT_EQ(from, text.size()) << "the separator also ends the last line";
  return lines;
}

}  // namespace

TEST(ThingDetails, TwentyLabelledLinesOfAnEnergySource) {
  auto world = MakeTestWorld();
  CThing* t = world->Emplace<CBattery>(CVector2D(100.5, 240.0), 10.0, kPi * 0.5);
  // 180 / 32 = 5.625 is printed in degrees, while the wander angles stay in radians, where pi / 32
  // is 0.0981748.
  t->rotate_angle = kPi / 32;
  const std::vector<std::string> lines = Split(DetailsText(*t), "\r\n");
  const std::vector<std::string> expected = {
      "Type(): ttBattery",
      "Name(): +",
      "energy: 11",
      "move_dist: 5",
      "rotate_angle(deg): 5.625",
      "sensor_range: 160",
      "sensor_combined_spread_angle: 3.14159",
      "wander.rotate_left: -0.0981748",
      "wander.rotate_right: 0.0981748",
      "wander.move_forward: 5",
      "wander.move_backward: -5",
      "num_times_reproduced: 0",
      "location: (100.5,240)",
      "radius: 10",
      "heading: 1.5708",
      "Temperature(): 5",
      "IsDead(): 0",
      "UsesEnergy(): 1",
      "Color(): 65535",
      "InitialEnergy(): 11",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kDetailLineCount));
}

TEST(ThingDetails, FollowsTheStreamAndTheKind) {
  auto world = MakeTestWorld();
  CThing* wire = world->Emplace<CPowerLine>(CVector2D(3.0, 4.0), 16.0, 0.0);
  // Zero energy means death for an ordinary thing, so the IsDead line below shows that a wire is
  // exempt.
  wire->energy = 0.0;
  // The value 9 has no name among the types, so its text falls back to the number.
  TestThing odd(CVector2D(), 1.0, 0.0, world.get(), static_cast<EThingType>(9));
  std::ostringstream out;
  // The caller's precision must reach the numbers: at 3 digits pi reads 3.14 instead of 3.14159.
  out.precision(3);
  // The inner call returns the stream, so the wire's 20 lines come first and line k of the odd
  // thing is at index 20 + k.
  WriteDetails(WriteDetails(out, *wire, "|"), odd, "|");
  const std::vector<std::string> lines = Split(out.str(), "|");
  ASSERT_EQ(lines.size(), 40u);
  EXPECT_EQ(lines[0], "Type(): ttPLine");
  EXPECT_EQ(lines[2], "energy: 0");
  EXPECT_EQ(lines[6], "sensor_combined_spread_angle: 3.14");
  EXPECT_EQ(lines[16], "IsDead(): 0") << "a wire never dies";
  EXPECT_EQ(lines[17], "UsesEnergy(): 0");
  EXPECT_EQ(lines[18], "Color(): 0");
  EXPECT_EQ(lines[20], "Type(): EThingType(9)");
  EXPECT_EQ(lines[36], "IsDead(): 0");
}

TEST(Regression, FitsAStraightLine) {
  const std::vector<double> x = {0, 1, 2}, y = {1, 3, 5};
  // The points lie on y = 1 + 2x, so a_x is the intercept and b_x the slope, and the correlation
  // is exactly 1.
  const std::optional<LineFit> fit = FitLine(x, y);
  ASSERT_TRUE(fit);
  EXPECT_DOUBLE_EQ(fit->x_mean, 1.0);
  EXPECT_DOUBLE_EQ(fit->y_mean, 3.0);
  EXPECT_DOUBLE_EQ(fit->a_x, 1.0);
  EXPECT_DOUBLE_EQ(fit->b_x, 2.0);
  EXPECT_DOUBLE_EQ(fit->r_xy, 1.0);
  EXPECT_EQ(FitText("Bot Count", *fit),
            "Lin Regr for Bot Count\r\nx_mean: 1  y_mean: 3\r\na_x: 1  b_x: 2\r\nr_xy: 1\r\n");
  // The line runs from the bottom of the plot (y_min at x = 0) to its top
  // (y_max at x_max).
  const LineEnds ends = FitLineEnds(*fit, 20.0, 220.0);
  EXPECT_DOUBLE_EQ(ends.left_y, 220.0);
  EXPECT_DOUBLE_EQ(ends.right_y, 20.0);
}

TEST(Regression, NoisyDataGivesAPartialCorrelation) {
  const std::vector<double> x = {0, 1, 2, 3}, y = {2, 1, 4, 3};
  const std::optional<LineFit> fit = FitLine(x, y);
  ASSERT_TRUE(fit);
  // The means are 1.5 and 2.5. The products of the deviations sum to 3 and the squared x
  // deviations to 5, so the slope is 3 / 5 = 0.6 and the intercept 2.5 - 0.6 * 1.5 = 1.6. The
  // squared y deviations also sum to 5, which makes r_xy 0.6 too.
  EXPECT_DOUBLE_EQ(fit->b_x, 0.6);
  EXPECT_DOUBLE_EQ(fit->a_x, 1.6);
  EXPECT_NEAR(fit->r_xy, 0.6, 1e-12);
  const LineEnds ends = FitLineEnds(*fit, 0.0, 300.0);
  // The plot spans the data's y range, 1 to 4, not the line's. At x = 0 the line is at 1.6, 0.6
  // above the bottom, which gives row 300 - 60 = 240; at x = 3 it is at 3.4, which gives row 60.
  EXPECT_DOUBLE_EQ(ends.left_y, 300.0 - 300.0 * 0.6 / 3.0);
  EXPECT_DOUBLE_EQ(ends.right_y, 300.0 - 300.0 * (0.6 * 3 + 1.6 - 1.0) / 3.0);
}

TEST(Regression, DegenerateDataHasNoLine) {
  const double inf = INFINITY, nan = NAN;
  // Equal x would divide the slope by zero, and constant y would do the same to the correlation,
  // so neither yields a result even though a flat line could be drawn.
  struct Case {
    std::vector<double> x, y;
  } cases[] = {
      {{}, {}},
      {{0}, {5}},                 // one point
      {{0, 1, 2}, {10, 10, 10}},  // constant counts
      {{3, 3, 3}, {1, 2, 3}},     // all x equal
      {{0, 1}, {1, inf}},
      {{0, 1}, {nan, 2}},
      {{0, 1}, {-1e308, 1e308}},  // sums overflow
  };
  for (const Case& c : cases) EXPECT_FALSE(FitLine(c.x, c.y)) << c.x.size() << " points";
}

class FeatureTextTest : public ::testing::Test {
 protected:
  // Adds a listed bot that the world owns; the two numbers choose the perception and behaviour
  // texts.
  CThing* Bot(int perception, int next_behavior) {
    auto* bot = world->Add(std::make_unique<TestThing>(CVector2D(), 13.0, 0.0, world.get(), ttBot));
    bot->behavior.perception = perception;
    bot->behavior.next_behavior = next_behavior;
    return bot;
  }
  std::unique_ptr<World> world = MakeTestWorld();
};

TEST_F(FeatureTextTest, AWanderingBot) {
  CThing* bot = Bot(3, 0);
  bot->id = 7;
  EXPECT_EQ(FeatureText(*world, bot),
            "Selected Bot ID# 7 |   Explanation\r\n"
            "-------------------------------------------\r\n"
            "m1                 |   PC: {adversary:lighting detected}\r\n"
            "m3                 |   Survival Value: 0.5\r\n"
            "d                  |   Next Beh: {wander}\r\n"
            "\r\n");
}

TEST_F(FeatureTextTest, MatesOfAFormedSwarmFollowInListOrder) {
  CThing* bot = Bot(6, 3);
  CThing* mate_a = Bot(9, 10);
  CThing* mate_b = Bot(-1, 11);   // outside both tables
  CThing* twin = Bot(0, 5);       // same id as mate_a
  twin->id = mate_a->id;
  world->Emplace<CBattery>(CVector2D(), 10.0, 0.0)->id = mate_a->id;  // not a bot
  // The members are listed against creation order, so the expected text shows that this list
  // leads. Where two bots share an id, both appear, mate_a before its later twin.
  bot->swarm_members = {mate_b->id, mate_a->id};

  // The member list is already filled, so the state alone decides whether the mates are shown: 3
  // hides them and 4 shows them.
  bot->swarm_state = 3;
  EXPECT_EQ(FeatureText(*world, bot).find("\r\nBot ID#"), std::string::npos) << "not yet formed";

  bot->swarm_state = 4;
  const std::string text = FeatureText(*world, bot);
  std::vector<std::string> titles, pcs, behaviours;
  std::istringstream in(text);
  // getline splits at the line feed and leaves the carriage return, which is why the expected
  // pieces end in "\r".
  for (std::string line; std::getline(in, line);) {
    if (line.find("ID# ") != std::string::npos) titles.push_back(line.substr(0, line.find(" |")));
    if (line.rfind("m1", 0) == 0) pcs.push_back(line.substr(line.find('{')));
    if (line.rfind("d ", 0) == 0) behaviours.push_back(line.substr(line.find('{')));
  }
  const std::string a = std::to_string(mate_a->id), b = std::to_string(mate_b->id);
  EXPECT_EQ(titles, (std::vector<std::string>{"Selected Bot ID# " + std::to_string(bot->id),
                                              "Bot ID# " + b, "Bot ID# " + a, "Bot ID# " + a}));
  EXPECT_EQ(pcs, (std::vector<std::string>{"{bot detected}\r", "{nothing detected}\r",
                                           "{help signal detected}\r", "{nothing detected}\r"}));
  EXPECT_EQ(behaviours, (std::vector<std::string>{"{run away}\r", "{wander}\r",
                                                  "{attempt rescue}\r", "{go to energy}\r"}));
}

TEST_F(FeatureTextTest, OnlyAListedBotHasFeatures) {
  EXPECT_EQ(FeatureText(*world, nullptr), "Thing does not exist.");
  CThing* source = world->Emplace<CBattery>(CVector2D(), 10.0, 0.0);
  EXPECT_EQ(FeatureText(*world, source), "Thing does not exist.");
  // It has the bot type but was never added to the world, so the type alone is not enough.
  TestThing unlisted(CVector2D(), 13.0, 0.0, world.get(), ttBot);
  EXPECT_EQ(FeatureText(*world, &unlisted), "Thing does not exist.");
}

TEST_F(FeatureTextTest, BlackBoardShowsTheOldestBots) {
  EXPECT_EQ(BlackBoardText(*world), "");
  // Born earliest of all, it would head the text if things other than bots were counted.
  world->Emplace<CBattery>(CVector2D(), 10.0, 0.0)->birth_time = -100;  // not a bot
  CThing* young = Bot(0, 0);
  CThing* old_a = Bot(0, 0);
  CThing* old_b = Bot(0, 0);
  young->birth_time = 5;
  // With equal birth times the bots keep their list order, so old_a's block comes before old_b's.
  old_a->birth_time = old_b->birth_time = 0;
  old_b->behavior.table[1].prob = 0.25;
  old_b->behavior.table[4].prob = 0.0;
  // This 0.5 must not turn up: the text holds only the two bots born at 0.
  young->behavior.table[2].prob = 0.5;
  EXPECT_EQ(BlackBoardText(*world),
            "changeColor 0.01\r\nchangeRadius 0.01\r\nchangeTemp 0.01\r\nrunAway 0.01\r\n"
            "changeColor 0.25\r\nchangeRadius 0.01\r\nchangeTemp 0.01\r\nrunAway 0\r\n");
}
