// Behaviour selection and learning: the pair choice, both reward rules, the
// turn helpers and the decisions of one step.

#include <gtest/gtest.h>

#include <cmath>

#include "TempDir.h"
#include "TestWorld.h"
#include "bot/Behavior.h"
#include "bot/Prey.h"
#include "base/Colors.h"

namespace {

// Seeds whose first draw is even (the coin picks a pair's first row) or odd.
constexpr std::uint32_t kCoinFirst = 1;   // 346, 130, ...
constexpr std::uint32_t kCoinSecond = 4;  // 1385, ...

BehaviorState WithRow(int row, double prob, double reward, double swarm_energy) {
  BehaviorState b;
  b.action = row;
  b.table[static_cast<std::size_t>(row)].prob = prob;
  b.table[static_cast<std::size_t>(row)].reward = reward;
  b.swarm_energy = swarm_energy;
  return b;
}

// A bot whose compass heading is refreshed as its Step would.
CPrey* AddBot(World& world, CVector2D at, double heading) {
  CPrey* bot = world.Emplace<CPrey>(at, kBotRadius, heading);
  bot->heading_degrees = CThing::CompassDegrees(heading);
  return bot;
}

void See(SensorReading& reading, const CPrey& bot, CVector2D where) {
  reading.detected = true;
  reading.location = where;
  reading.distance = (where - bot.Location()).Length();
  reading.bearing = CThing::BearingTo(where, bot.Location());
}

void JoinAsLeader(CPrey& bot, std::vector<int> mates) {
  bot.swarm_state = ssInSwarm;
  bot.swarm_members = std::move(mates);
  bot.leader = true;
}

}  // namespace

TEST(NameTables, CodesAndOutOfRange) {
  EXPECT_EQ(PerceptionName(0), "nothing detected");
  EXPECT_EQ(PerceptionName(3), "adversary:lighting detected");
  EXPECT_EQ(PerceptionName(6), "bot detected");
  EXPECT_EQ(PerceptionName(9), "help signal detected");
  EXPECT_EQ(PerceptionName(10), "nothing detected");
  EXPECT_EQ(PerceptionName(-1), "nothing detected");
  EXPECT_EQ(BehaviorName(0), "wander");
  EXPECT_EQ(BehaviorName(6), "go to Bot");
  EXPECT_EQ(BehaviorName(10), "attempt rescue");
  EXPECT_EQ(BehaviorName(11), "wander");
  EXPECT_EQ(BehaviorName(-3), "wander");
}

TEST(PatternBased, UpdateStaysInsideItsBounds) {
  struct Case {
    double prob, reward, swarm_energy;
    double new_prob, new_reward;
    int success, perception;
  } cases[] = {
      {0.02, 0.01, 50.0, 0.03, 0.011, 1, 0},
      {0.99, 0.02, 50.0, 0.99, 0.021, 1, 0},     // 1.01 is not below 1
      {0.5, 0.9995, 50.0, 0.5, 0.9995, 1, 0},    // 1.4995 and 1.0005 both stay out
      {0.015, 0.01, 10.0, 0.015, 0.01, 0, 9},    // 0.005 and 0.009 are not above 0.01
      {0.5, 0.1, 10.0, 0.4, 0.099, 0, 9},
      {0.5, 0.1, 40.0, 0.4, 0.099, 0, 9},        // exactly the threshold fails
  };
  for (const Case& c : cases) {
    BehaviorState b = WithRow(5, c.prob, c.reward, c.swarm_energy);
    PatternBasedUpdate(b);
    const TableRow& row = b.table[5];
    EXPECT_DOUBLE_EQ(row.prob, c.new_prob) << c.prob << " " << c.reward;
    EXPECT_DOUBLE_EQ(row.reward, c.new_reward) << c.prob << " " << c.reward;
    EXPECT_EQ(b.success, c.success);
    EXPECT_EQ(b.perception, c.perception);
    EXPECT_EQ(b.table[4].prob, 0.01);  // only the chosen row learns
  }
}

TEST(Classical, UpdateSoftmaxesAllSixRowsThenMovesThePreference) {
  BehaviorState b = WithRow(7, 0.0, 0.2, 40.0);  // a failure
  b.reference_reward = 0.1;
  for (TableRow& row : b.table) row.preference = 0.3;
  b.table[0].prob = 0.25;
  ClassicalUpdate(b);
  EXPECT_EQ(b.success, 0);
  EXPECT_EQ(b.perception, 9);
  EXPECT_DOUBLE_EQ(b.table[7].reward, 0.199);
  for (int r : kUsedRows) EXPECT_DOUBLE_EQ(b.table[static_cast<std::size_t>(r)].prob, 1.0 / 6.0);
  EXPECT_EQ(b.table[0].prob, 0.25);  // unused rows keep their values
  EXPECT_DOUBLE_EQ(b.table[7].preference, 0.3 + (0.199 - 0.1) * 0.9);

  b.swarm_energy = 40.5;
  b.table[7].reward = -3.0;  // no bounds
  ClassicalUpdate(b);
  EXPECT_EQ(b.success, 1);
  EXPECT_DOUBLE_EQ(b.table[7].reward, -2.999);
}

TEST(Classical, SoftmaxOfUnequalPreferences) {
  BehaviorState b;
  for (int r : kUsedRows) b.table[static_cast<std::size_t>(r)].preference = 0.0;
  b.table[10].preference = std::log(5.0);  // weight 5 against five weights of 1
  ClassicalSoftmax(b);
  EXPECT_DOUBLE_EQ(b.table[10].prob, 0.5);
  EXPECT_DOUBLE_EQ(b.table[4].prob, 0.1);

  b.row_count = 8;  // rows 10 and 11 are not in use
  ClassicalSoftmax(b);
  EXPECT_DOUBLE_EQ(b.table[4].prob, 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(b.table[10].prob, 0.5);
}

TEST(Classical, PostUpdateUsesTheNewReference) {
  BehaviorState b = WithRow(11, 0.0, 0.6, 0.0);
  b.reference_reward = 0.1;
  b.table[11].preference = 0.2;
  ClassicalPostUpdate(b);
  const double reference = 0.1 + (0.6 - 0.1) * 0.9;
  EXPECT_DOUBLE_EQ(b.reference_reward, reference);
  EXPECT_DOUBLE_EQ(b.table[11].preference, 0.2 + (0.6 - reference) * 0.9);
}

TEST(PairChoice, LargerWinsAndTiesTossACoin) {
  BehaviorState b;
  b.table[4].prob = 0.2;
  Random rng(kCoinSecond);
  EXPECT_EQ(ComparePair(b, rng, 4, 5), 4);
  EXPECT_EQ(ComparePair(b, rng, 5, 4), 4);
  EXPECT_EQ(rng.State(), Random(kCoinSecond).State());  // no draw without a tie

  Random first(kCoinFirst), second(kCoinSecond);
  EXPECT_EQ(ComparePair(b, first, 7, 8), 7);
  EXPECT_EQ(ComparePair(b, second, 7, 8), 8);
  EXPECT_NE(first.State(), Random(kCoinFirst).State());

  ChooseRow(b, 8);
  EXPECT_EQ(b.action, 8);
  EXPECT_EQ(b.table[8].decided, 1.0);
}

TEST(TurnHelpers, UnreducedGapsAndDirections) {
  EXPECT_EQ(AngleGap(2.0, 358.0), 356);
  EXPECT_EQ(AngleGap(10.9, 0.0), 10);
  auto world = MakeTestWorld();
  CPrey* bot = AddBot(*world, {0, 0}, 0.0);
  EXPECT_DOUBLE_EQ(TurnStepDegrees(*bot), 5.625);

  TurnToward(*bot, 90.0, bot->go_to_bot);  // on the left: counter-clockwise on screen
  EXPECT_DOUBLE_EQ(bot->heading, -kPi / 32);
  TurnAway(*bot, 90.0, bot->go_to_bot);
  EXPECT_DOUBLE_EQ(bot->heading, 0.0);
  TurnToward(*bot, 270.0, bot->go_to_bot);
  EXPECT_DOUBLE_EQ(bot->heading, kPi / 32);
  EXPECT_DOUBLE_EQ(bot->energy, 25.0 - 3 * 0.005);
}

TEST(Decide, LoneBotIsResetEveryStepAndWanders) {
  for (const RewardMode mode : {rmPatternBased, rmClassical}) {
    auto world = MakeTestWorld(kCoinSecond);
    world->reward_mode = mode;
    CPrey* bot = AddBot(*world, {100, 100}, 0.0);
    bot->behavior.table[5].prob = 0.9;
    bot->leader = true;  // left over; a bot alone leads nothing
    bot->DecideAndAct();
    const double reset = mode == rmClassical ? 0.0 : 0.01;
    EXPECT_FALSE(bot->leader);
    EXPECT_EQ(bot->behavior.table[5].prob, reset);
    EXPECT_EQ(bot->behavior.table[0].preference, reset);
    EXPECT_EQ(bot->behavior.perception, 3);
    EXPECT_EQ(bot->behavior.action, 5);  // the coin's second row
    EXPECT_EQ(bot->behavior.table[5].decided, 1.0);
    EXPECT_EQ(bot->behavior.swarm_energy, 25.0);
  }
}

TEST(Decide, WanderMoveFollowsTheDrawAndTheRow) {
  // A bot alone draws the energy coin (whose result it ignores), the
  // wander coin, then k = rand() % 3: 0 turns left, 1 right, 2 moves.
  // Seeds 1 to 4 and 9 give every row and k.
  for (const std::uint32_t seed : {1u, 2u, 3u, 4u, 9u}) {
    auto world = MakeTestWorld(seed);
    CPrey* bot = AddBot(*world, {100, 100}, 0.0);
    Random peek(seed);
    peek.Next();
    const int row = peek.Next() % 2 == 0 ? 4 : 5;
    const int k = peek.Mod(3);
    bot->DecideAndAct();
    EXPECT_EQ(bot->behavior.action, row);
    const double strides = row == 4 ? 1 : 3;
    const double heading = k == 0 ? -kPi / 32 : k == 1 ? kPi / 32 : 0.0;
    EXPECT_DOUBLE_EQ(bot->heading, heading) << seed;
    EXPECT_DOUBLE_EQ(bot->Location().x(), 100 + (k == 2 ? 5 * strides : 0.0)) << seed;
    EXPECT_DOUBLE_EQ(bot->energy, 25.0 - (k == 2 ? 0.05 * strides : 0.005)) << seed;
    EXPECT_EQ(world->rng.State(), peek.State());
  }
}

TEST(Decide, ThreatenedLoneBotFleesAndThenGoesToEnergy) {
  auto world = MakeTestWorld(kCoinFirst);  // the coin picks flight (row 7)
  CPrey* bot = AddBot(*world, {100, 100}, 0.0);
  See(bot->sensor_array->adversary_reading, *bot, {150, 100});  // bearing 0, ahead
  See(bot->sensor_array->energy_reading, *bot, {100, 50});      // bearing 90
  bot->DecideAndAct();

  const BehaviorState& b = bot->behavior;
  EXPECT_EQ(b.action, 10);
  for (int r = 0; r < kTableRows; ++r)
    EXPECT_EQ(b.table[static_cast<std::size_t>(r)].decided, r == 7 || r == 10 ? 1.0 : 0.0) << r;
  EXPECT_TRUE(b.alerted);
  EXPECT_EQ(b.perception, 6);
  EXPECT_EQ(bot->Color(), colors::clAqua);
  // Away from bearing 0 (not on the left: turn left), four strides; then the
  // energy at 90 is on the left (the compass was not refreshed): one more
  // left turn and one stride.
  const CVector2D expected = CVector2D(100, 100) + CVector2D::FromPolar(1.0, -kPi / 32) * 20.0 +
                             CVector2D::FromPolar(1.0, -kPi / 32 - kPi / 32) * 5.0;
  EXPECT_NEAR(bot->Location().x(), expected.x(), 1e-9);
  EXPECT_NEAR(bot->Location().y(), expected.y(), 1e-9);
  EXPECT_DOUBLE_EQ(bot->heading, -kPi / 32 - kPi / 32);
  EXPECT_NEAR(bot->energy, 25.0 - 0.005 - 4 * 0.05 - 0.005 - 0.05, 1e-12);
  EXPECT_TRUE(world->radio.Queue().empty());  // no mates, no messages
}

TEST(Decide, CamouflageEndsTheStep) {
  auto world = MakeTestWorld();
  CPrey* bot = AddBot(*world, {100, 100}, 0.0);
  JoinAsLeader(*bot, {42});
  bot->energy = 10.0;  // low: would ask the mates for energy
  bot->behavior.swarm_energy = 35.0;
  bot->behavior.table[8].prob = 0.5;  // camouflage wins without a coin
  See(bot->sensor_array->adversary_reading, *bot, {150, 100});
  See(bot->sensor_array->energy_reading, *bot, {100, 50});
  const std::uint32_t draws = world->rng.State();
  bot->DecideAndAct();

  EXPECT_EQ(bot->behavior.action, 8);
  EXPECT_EQ(bot->Color(), colors::clWhite);
  EXPECT_EQ(bot->Color(), bot->behavior.camouflage_color);
  EXPECT_EQ(bot->Location(), CVector2D(100, 100));
  EXPECT_EQ(bot->heading, 0.0);
  EXPECT_EQ(bot->energy, 10.0);
  EXPECT_EQ(bot->behavior.perception, 6);
  EXPECT_EQ(world->rng.State(), draws);
  // Only the alert went out: no energy request, no energy found.
  ASSERT_EQ(world->radio.Queue().size(), 1u);
  const packet& alert = world->radio.Queue().front();
  EXPECT_EQ(alert.phase, phSwarm);
  EXPECT_EQ(alert.message, smAlert);
  EXPECT_EQ(alert.receiver_id, 42);
  EXPECT_EQ(alert.sender_id, bot->id);
  EXPECT_EQ(alert.location, CVector2D(150, 100));
  EXPECT_EQ(alert.origin, CVector2D(100, 100));

  // The next step starts in the bot's own colour again.
  bot->sensor_array->adversary_reading = {};
  bot->PerformBehavior();
  EXPECT_EQ(bot->Color(), colors::clAqua);
}

TEST(Decide, LeaderLearnsBeforeItChooses) {
  auto world = MakeTestWorld();
  CPrey* bot = AddBot(*world, {100, 100}, 0.0);
  JoinAsLeader(*bot, {42});
  bot->behavior.action = 5;  // chosen last step
  bot->behavior.swarm_energy = 20.0;  // with its own 25: a success
  bot->DecideAndAct();
  EXPECT_EQ(bot->behavior.success, 1);
  EXPECT_DOUBLE_EQ(bot->behavior.table[5].prob, 0.02);
  EXPECT_EQ(bot->behavior.action, 5);  // the update decided the comparison
  EXPECT_EQ(bot->behavior.perception, 3);
}

TEST(Decide, FailingLeaderRestsOrGoesToEnergyByItsTable) {
  struct Case {
    bool sees_energy;
    double go_prob, rest_prob;
    int action;
  } cases[] = {
      {true, 0.5, 0.01, 10},
      {true, 0.01, 0.5, 11},
      {false, 0.5, 0.01, 11},  // nothing seen counts as rest
  };
  for (const Case& c : cases) {
    auto world = MakeTestWorld();
    CPrey* bot = AddBot(*world, {100, 100}, kPi / 2);  // facing down, compass 270
    JoinAsLeader(*bot, {42});
    bot->behavior.action = 4;
    bot->behavior.swarm_energy = 0.0;  // 25 in all: a failure
    bot->behavior.table[10].prob = c.go_prob;
    bot->behavior.table[11].prob = c.rest_prob;
    if (c.sees_energy) See(bot->sensor_array->energy_reading, *bot, {100, 150});
    bot->DecideAndAct();
    EXPECT_EQ(bot->behavior.perception, 9);
    EXPECT_EQ(bot->behavior.action, c.action);
    if (c.action == 11) {
      EXPECT_EQ(bot->energy, 26.0);
      EXPECT_EQ(bot->Location(), CVector2D(100, 100));
    } else {
      EXPECT_DOUBLE_EQ(bot->Location().y(), 105.0);  // straight ahead: no turn
      EXPECT_DOUBLE_EQ(bot->energy, 24.95);
    }
    // The leader tells its mates what it saw.
    EXPECT_EQ(world->radio.Queue().size(), c.sees_energy ? 1u : 0u);
  }
}

TEST(Decide, FollowerKeepsFormation) {
  struct Case {
    const char* what;
    double heading_degrees;  // of the follower
    CVector2D target;        // where its slot puts it
    int turns;               // signed: + clockwise on screen
    int strides;
  } cases[] = {
      {"unreduced gap: 356 degrees", 2.0, {300, 100 + 200 * std::tan(2.0 * kPi / 180)}, 2, 0},
      {"beyond two steps", 0.0, {100, 0}, -2, 0},
      {"between one and two steps", 0.0, {200, 100 - 100 * std::tan(8.0 * kPi / 180)}, -1, 0},
      {"within a step", 0.0, {200, 100 - 100 * std::tan(5.0 * kPi / 180)}, 0, 2},
  };
  for (const Case& c : cases) {
    auto world = MakeTestWorld();
    const double heading = -c.heading_degrees * kPi / 180;
    CPrey* bot = AddBot(*world, {100, 100}, heading);
    bot->swarm_state = ssInSwarm;
    bot->swarm_members = {42};
    bot->formation_slot = 2;
    bot->leader_location = c.target - CVector2D(50, 50);
    bot->DecideAndAct();
    EXPECT_NEAR(bot->heading, heading + c.turns * kPi / 32, 1e-12) << c.what;
    EXPECT_NEAR((bot->Location() - CVector2D(100, 100)).Length(), 5.0 * c.strides, 1e-9) << c.what;
    EXPECT_EQ(bot->behavior.perception, 0) << c.what;  // a follower does not wander
  }
}

TEST(Decide, FollowerAtItsSlotTakesTheLeadersHeading) {
  struct Case {
    double leader_heading;
    double turn;
  } cases[] = {{0.0, 0.0}, {-kPi / 2, -kPi / 32}, {-0.09, 0.0}};  // 5.16 degrees is within a step
  for (const Case& c : cases) {
    auto world = MakeTestWorld();
    CPrey* bot = AddBot(*world, {100, 100}, 0.0);
    bot->swarm_state = ssInSwarm;
    bot->swarm_members = {42};
    bot->formation_slot = 4;
    bot->leader_location = {103, -3};  // slot 4 is 100 below: 3 away
    bot->leader_heading = c.leader_heading;
    bot->DecideAndAct();
    EXPECT_DOUBLE_EQ(bot->heading, c.turn) << c.leader_heading;
    EXPECT_EQ(bot->Location(), CVector2D(100, 100));
  }
}

TEST(Decide, AlertedFollowerFleesFromItsFormationTarget) {
  // The adversary is reported far ahead (bearing 0), the leader stands just
  // above (bearing 90, within 5: no formation move in slot 0).
  struct Case {
    int slot;
    double turn;     // the flight's turn
    double advance;  // formation strides toward the target first
  } cases[] = {
      {0, kPi / 32, 0.0},    // flees from the leader: its target replaced the alert point
      {7, -kPi / 32, 10.0},  // not a slot: heads for the reported point, then flees from it
      {kNoFormationSlot, -kPi / 32, 10.0},  // a newcomer before any heartbeat likewise
  };
  for (const Case& c : cases) {
    auto world = MakeTestWorld(kCoinFirst);  // flight
    CPrey* bot = AddBot(*world, {100, 100}, 0.0);
    bot->swarm_state = ssInSwarm;
    bot->swarm_members = {42};
    bot->formation_slot = c.slot;
    bot->leader_location = {100, 97};
    packet alert;
    alert.phase = phSwarm;
    alert.message = smAlert;
    alert.sender_id = 42;
    alert.location = {200, 100};
    bot->inbox.push_back(alert);
    bot->DecideAndAct();
    EXPECT_TRUE(bot->behavior.alerted);
    EXPECT_EQ(bot->behavior.action, 7);
    EXPECT_NEAR(bot->heading, c.turn, 1e-12) << c.slot;
    const CVector2D expected =
        CVector2D(100 + c.advance, 100) + CVector2D::FromPolar(1.0, c.turn) * 20.0;
    EXPECT_NEAR(bot->Location().x(), expected.x(), 1e-9) << c.slot;
    EXPECT_NEAR(bot->Location().y(), expected.y(), 1e-9) << c.slot;
  }
}

TEST(Decide, LowFollowerAsksItsMatesForEnergy) {
  auto world = MakeTestWorld();
  CPrey* bot = AddBot(*world, {100, 100}, 0.0);
  bot->swarm_state = ssInSwarm;
  bot->swarm_members = {42, 43};
  bot->formation_slot = 0;
  bot->leader_location = {100, 100};
  bot->energy = 14.5;
  bot->DecideAndAct();
  ASSERT_EQ(world->radio.Queue().size(), 2u);
  for (const packet& p : world->radio.Queue()) {
    EXPECT_EQ(p.message, smEnergyRequest);
    EXPECT_EQ(p.energy, 14.5);
  }
  EXPECT_EQ(world->radio.Queue()[0].receiver_id, 42);
  EXPECT_EQ(world->radio.Queue()[1].receiver_id, 43);
}

TEST(Decide, ClassicalLeaderWritesItsRowsAfterThePostUpdate) {
  TempDir dir;
  auto world = MakeTestWorld();
  world->output_dir = dir.path();
  world->reward_mode = rmClassical;
  std::filesystem::create_directory(dir / "Learning_Output");
  CPrey* bot = AddBot(*world, {100, 100}, 0.0);
  bot->swarm_state = ssInSwarm;
  bot->swarm_members = {42};
  packet beat;
  beat.phase = phConfirm;
  beat.sender_id = 42;
  bot->inbox.push_back(beat);
  bot->UpdateSwarm();
  ASSERT_TRUE(bot->leader);
  bot->PerformBehavior();
  const auto lines = ReadLines(dir / "Learning_Output" / "SwarmFile_1.txt");
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines[0], "Table \"SwarmFile_1.txt\"");
  EXPECT_EQ(lines[1], "Features 7");
  EXPECT_EQ(lines[9].rfind("x0 ", 0), 0u);
  EXPECT_EQ(world->swarm_row_counter, 6);
}
