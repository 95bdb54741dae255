// The indexed engine against the literal one: random worlds stepped side by
// side agree in every recorded value after every iteration, and the runner
// leaves the same bytes under either. Also the grid's promise on its own: a
// superset of what the exact tests pass, in list order, for any position.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "Batch.h"
#include "Mounts.h"
#include "TestWorld.h"
#include "bot/Prey.h"
#include "environment/Battery.h"
#include "environment/EnergySupply.h"
#include "environment/Hunter.h"
#include "environment/PowerLine.h"
#include "sensing/Sensor1.h"
#include "sim/Driver.h"
#include "world/SpatialIndex.h"

namespace fs = std::filesystem;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Bit for bit, so NaNs and signed zeros compare too.
std::string Bits(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%a", v);
  return text;
}

void Reading(std::ostringstream& out, const SensorReading& r) {
  out << ' ' << r.detected << ' ' << Bits(r.distance) << ' ' << Bits(r.bearing) << ' '
      << Bits(r.location.x()) << ' ' << Bits(r.location.y());
}

void Array(std::ostringstream& out, const CSensorArray& array, bool with_fans) {
  Reading(out, array.energy_reading);
  Reading(out, array.bot_reading);
  Reading(out, array.adversary_reading);
  if (!with_fans) return;
  for (const auto& fan : array.sensors)
    out << " fan " << Bits(fan.hit_distance) << ' ' << Bits(fan.hit_radius) << ' '
        << Bits(fan.hit_temperature) << ' ' << fan.hit_type << ' ' << fan.hit_color;
}

// Everything a step can change, in list order.
std::string Snapshot(const World& w) {
  std::ostringstream out;
  out << "world " << w.step_count << ' ' << w.tick << ' ' << w.next_thing_id << ' ' << w.rng.State()
      << ' ' << w.swarm_counter << ' ' << w.swarm_row_counter << ' ' << w.Things().size() << '\n';
  for (const packet& p : w.radio.Queue())
    out << "packet " << p.sender_id << ' ' << p.receiver_id << ' ' << p.phase << ' ' << p.message
        << ' ' << Bits(p.origin.x()) << ' ' << Bits(p.origin.y()) << '\n';
  for (const auto& tp : w.Things()) {
    const CThing& t = *tp;
    out << t.Serial() << ' ' << t.id << ' ' << t.Type() << ' ' << Bits(t.Location().x()) << ' '
        << Bits(t.Location().y()) << ' ' << Bits(t.heading) << ' ' << Bits(t.heading_degrees) << ' '
        << Bits(t.energy) << ' ' << Bits(t.radius) << ' ' << t.swarm_state << ' '
        << Bits(t.behavior.swarm_energy) << ' ' << t.behavior.perception << ' '
        << t.behavior.action << ' ' << t.color << ' ' << t.num_times_reproduced << ' '
        << t.inbox.size() << " mates";
    for (int m : t.swarm_members) out << ' ' << m;
    if (const auto* bot = dynamic_cast<const CPrey*>(&t)) {
      out << " bot " << bot->leader << ' ' << bot->swarm_number << ' ' << t.behavior.success << " table";
      // A leader's table, clamped or not as its swarm file opened.
      for (const TableRow& row : t.behavior.table)
        out << ' ' << Bits(row.prob) << ' ' << Bits(row.reward) << ' ' << Bits(row.decided) << ' '
            << Bits(row.preference);
      Array(out, *bot->sensor_array, w.sense_fans);
    }
    if (const auto* adversary = dynamic_cast<const CHunter*>(&t))
      Array(out, *adversary->sensor_array, w.sense_fans);
    out << '\n';
  }
  return out.str();
}

// Every file below `dir` by relative path.
std::map<std::string, std::string> Files(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = ReadFile(e.path());
  return files;
}

// How a random world is laid out.
struct Layout {
  const char* name;
  int things;
  int iterations;
  bool clumps;       // most things in a few tight clumps, some on one point
  bool far_away;     // some things far off the field, at huge or non-finite points
  bool odd_params;   // random radii, sensor ranges (also vast and NaN) and moves
  bool shared_ids;   // ids from a small range, so one id names several things
  bool bot_crowd = false;  // bots alone, all within radio range of each other
};

// Fills `w` from `seed` alone (never from the world's own generator), so two
// worlds built alike start alike.
void Populate(World& w, std::uint32_t seed, const Layout& layout) {
  std::mt19937 gen(seed);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); };
  auto chance = [&](double p) { return uniform(0.0, 1.0) < p; };
  std::vector<CVector2D> clump_centres;
  for (int i = 0; i < 4; ++i) clump_centres.emplace_back(uniform(0, w.field_width), uniform(0, w.field_height));
  const CVector2D one_point(uniform(0, w.field_width), uniform(0, w.field_height));
  auto position = [&]() -> CVector2D {
    if (layout.far_away && chance(0.15)) {
      static constexpr double far[] = {-1e5, 3e4, 1e12, -1e15, 1e300, -1e300, kInf, -kInf, kNaN};
      const double x = far[gen() % std::size(far)];
      return chance(0.5) ? CVector2D(x, uniform(0, w.field_height)) : CVector2D(uniform(0, w.field_width), x);
    }
    if (layout.clumps && chance(0.2)) return one_point;
    if (layout.clumps && chance(0.7)) {
      const CVector2D c = clump_centres[gen() % clump_centres.size()];
      return c + CVector2D(uniform(-30, 30), uniform(-30, 30));
    }
    return {uniform(-50, w.field_width + 50.0), uniform(-50, w.field_height + 50.0)};
  };
  for (int i = 0; i < layout.things; ++i) {
    if (layout.bot_crowd) {
      w.Emplace<CPrey>(CVector2D(400 + uniform(0, 100), 200 + uniform(0, 100)), kBotRadius,
                       uniform(0, 2 * kPi));
      continue;
    }
    const double kind = uniform(0, 1);
    const double heading = uniform(0, 2 * kPi);
    CThing* t;
    if (kind < 0.40)
      t = w.Emplace<CPrey>(position(), kBotRadius, heading);
    else if (kind < 0.50)
      t = w.Emplace<CHunter>(position(), kHunterRadius, heading);
    else if (kind < 0.95)
      t = w.Emplace<CBattery>(position(), kBatteryRadius, kPi * 0.5);
    else
      t = w.Emplace<CPowerLine>(position(), kPowerLineRadius, kPi * 0.5);
    if (layout.odd_params) {
      if (chance(0.2)) t->radius = uniform(-5, 60);
      // A wire that reaches every x (a thing that did would feed every bot
      // from every source, and the bots would multiply without end).
      if (t->Type() == ttPLine && chance(0.2)) t->radius = 1e9;
      if (chance(0.2)) t->sensor_range = uniform(0, 400);
      // Not NaN for a bot: its energy would turn NaN, and a bot with NaN
      // energy reproduces in every step, its children too, in one pass.
      if (chance(0.02)) t->sensor_range = chance(0.5) || t->Type() == ttBot ? 1e12 : kNaN;
      if (chance(0.1)) t->move_dist = uniform(0, 40);
      // Rich bots reproduce at the end of their first step.
      if (t->Type() == ttBot && chance(0.3)) t->energy = uniform(0, 60);
    }
    if (layout.shared_ids && chance(0.5)) t->id = static_cast<int>(gen() % 12);
    if (t->Type() == ttBot && chance(0.3))
      for (int m = 0; m < 3; ++m) t->swarm_members.push_back(static_cast<int>(gen() % (layout.shared_ids ? 12 : 400)));
    // A wire at a NaN x touches everything (|trunc(NaN)| is 0); one at an
    // infinite x touches nothing.
    if (layout.far_away && i == layout.things / 2) {
      w.Emplace<CPowerLine>(CVector2D(kNaN, 100.0), kPowerLineRadius, kPi * 0.5);
      w.Emplace<CPowerLine>(CVector2D(kInf, 100.0), kPowerLineRadius, kPi * 0.5);
    }
  }
}

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

class EngineDifferentialTest : public ::testing::TestWithParam<Layout> {};

// SWARMFIELD_DIFFERENTIAL_SCALE=N runs N times the seeds and iterations: the
// longer version, for a release build (see bench/README.md).
int DifferentialScale() {
  const char* text = std::getenv("SWARMFIELD_DIFFERENTIAL_SCALE");
  const int scale = text ? std::atoi(text) : 1;
  return scale > 0 ? scale : 1;
}

TEST_P(EngineDifferentialTest, BothEnginesAgreeAfterEveryIteration) {
  const Layout& layout = GetParam();
  const int scale = DifferentialScale();
  for (std::uint32_t seed = 11; seed < 11 + 2 * static_cast<std::uint32_t>(scale); ++seed) {
    SCOPED_TRACE(seed);
    TempDir dir_literal, dir_indexed, dir_switching;
    auto literal = MakeTestWorld(seed), indexed = MakeTestWorld(seed), switching = MakeTestWorld(seed);
    literal->SetEngine(Engine::Literal);
    indexed->SetEngine(Engine::Indexed);
    // The swarm files made in place under one, on the writer's thread from
    // the first call under the other: neither may change a byte.
    literal->swarm_file_calls_for_thread = std::numeric_limits<int>::max();
    indexed->swarm_file_calls_for_thread = 0;
    Driver driver_literal(*literal, dir_literal.path(), 942, 479);
    Driver driver_indexed(*indexed, dir_indexed.path(), 942, 479);
    // A third world takes another engine now and then between iterations:
    // the choice may be made again at any step.
    Driver driver_switching(*switching, dir_switching.path(), 942, 479);
    std::mt19937 controls(seed);
    for (Driver* d : {&driver_literal, &driver_indexed, &driver_switching}) {
      d->world().field_width = 942;
      d->world().field_height = 479;
      d->controls.auto_pop_bots = seed % 2 == 1;
      d->controls.auto_pop_adversaries = true;
      d->Construct();
      Populate(d->world(), seed, layout);
      // Classical tables soon hold negative values for the swarm files' clamp.
      if (seed % 2 == 0) d->world().reward_mode = rmClassical;
    }
    ASSERT_EQ(Snapshot(*literal), Snapshot(*indexed));
    ASSERT_EQ(Snapshot(*literal), Snapshot(*switching));
    for (int i = 0; i < layout.iterations * scale; ++i) {
      const bool fans = controls() % 3 == 0;
      literal->sense_fans = indexed->sense_fans = switching->sense_fans = fans;
      if (controls() % 4 == 0)
        switching->SetEngine(switching->EngineKind() == Engine::Literal ? Engine::Indexed : Engine::Literal);
      driver_literal.Iteration();
      driver_indexed.Iteration();
      driver_switching.Iteration();
      const std::string expected = Snapshot(*literal);
      ASSERT_EQ(expected, Snapshot(*indexed)) << "after iteration " << i;
      ASSERT_EQ(expected, Snapshot(*switching)) << "after iteration " << i;
    }
    for (Driver* d : {&driver_literal, &driver_indexed, &driver_switching}) d->Close();
    for (Driver* d : {&driver_literal, &driver_indexed, &driver_switching}) d->Destroy();
    EXPECT_EQ(Files(dir_literal.path()), Files(dir_indexed.path()));
    EXPECT_EQ(Files(dir_literal.path()), Files(dir_switching.path()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    RandomWorlds, EngineDifferentialTest,
    ::testing::Values(Layout{"sparse", 150, 80, false, false, false, false},
                      Layout{"clumps", 160, 80, true, false, false, true},
                      Layout{"far_away", 120, 80, false, true, true, false},
                      Layout{"odd_clumps", 120, 80, true, true, true, true},
                      Layout{"ids_repeat", 1100, 3, false, true, false, false},
                      // More senders in range than an inbox takes.
                      Layout{"bot_crowd", 160, 25, false, false, false, false, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A cell's neighbours are not enough when a push or a wrap moves a thing
// across the field in mid-pass: the index must follow at once.
TEST(EngineDifferential, PushesAndWrapsWithinOnePassAgree) {
  auto literal = MakeTestWorld(3), indexed = MakeTestWorld(3);
  literal->SetEngine(Engine::Literal);
  for (World* w : {literal.get(), indexed.get()}) {
    // A row of touching things where each push sends the next one on, and
    // things outside the field that the eighth step wraps.
    for (int i = 0; i < 40; ++i) {
      CThing* t = w->Emplace<CBattery>(CVector2D(100.0 + 3.0 * i, 200.0), kBatteryRadius, 0.0);
      t->move_dist = i % 5 == 0 ? 700.0 : 5.0;
    }
    for (int i = 0; i < 20; ++i) w->Emplace<CPrey>(CVector2D(-30.0 * i, 1000.0 + i), kBotRadius, 0.0);
    w->Emplace<CPowerLine>(CVector2D(120.0, 5000.0), kPowerLineRadius, 0.0);
  }
  for (int step = 0; step < 24; ++step) {
    literal->SingleStep();
    indexed->SingleStep();
    ASSERT_EQ(Snapshot(*literal), Snapshot(*indexed)) << "after step " << step;
  }
}

// Ids are a public field: things may carry ids that NextThingId never hands
// out (negative, 1000 and above) and mates may name ids no thing has.
TEST(EngineDifferential, MatesOfOddIdsAgree) {
  auto literal = MakeTestWorld(6), indexed = MakeTestWorld(6);
  literal->SetEngine(Engine::Literal);
  for (bool small_ids : {false, true}) {
    SCOPED_TRACE(small_ids);
    for (World* w : {literal.get(), indexed.get()}) {
      w->ClearAll();
      for (int i = 0; i < 12; ++i) {
        CThing* t = w->Emplace<CPrey>(CVector2D(100.0 + 40.0 * i, 200.0), kBotRadius, 0.0);
        t->id = small_ids && i % 2 ? i : (i % 3 ? 5000 + i % 4 : -7);
        t->swarm_members = {3, 5001, -7, 999, 2147483647};
      }
    }
    for (int step = 0; step < 3; ++step) {
      literal->SingleStep();
      indexed->SingleStep();
      ASSERT_EQ(Snapshot(*literal), Snapshot(*indexed)) << "after step " << step;
    }
  }
}

// Piles: things stacked on one point, where the contact pass walks the later
// things instead of the grid (and the grid walks the pile from the cells
// around it). The same pairs in the same order make the same world.
struct Pile {
  const char* name;
  int things;
  int steps;
  bool sources, bots, mixed;  // which kinds are stacked
};

void PrintTo(const Pile& pile, std::ostream* out) { *out << pile.name; }

void StackPile(World& w, const Pile& pile) {
  std::mt19937 gen(static_cast<std::uint32_t>(pile.things));
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); };
  // A cell's corner, where a pile fills four cells, and a point inside one.
  const CVector2D corner(128, 128), inside(300.5, 200.25);
  for (int i = 0; i < pile.things; ++i) {
    const auto roll = gen() % 10;
    const CVector2D at = !pile.mixed || roll < 7 ? corner
                         : roll < 9                ? inside
                                                   : CVector2D(uniform(0, 942), uniform(0, 479));
    const auto kind = pile.mixed ? gen() % 20 : (pile.bots && (!pile.sources || i % 2) ? 0u : 10u);
    if (kind < 8)
      w.Emplace<CPrey>(at, kBotRadius, uniform(0, 2 * kPi));
    else if (kind < 9)
      w.Emplace<CHunter>(at, kHunterRadius, uniform(0, 2 * kPi));
    else if (kind < 19)
      w.Emplace<CBattery>(at, kBatteryRadius, kPi * 0.5);
    else
      w.Emplace<CPowerLine>(at, kPowerLineRadius, kPi * 0.5);
  }
}

class EnginePileTest : public ::testing::TestWithParam<Pile> {};

TEST_P(EnginePileTest, BothEnginesSettleAPileAlike) {
  const Pile& pile = GetParam();
  // The literal engine takes seconds a step at 20,000 things in a debug build.
  if (pile.things > 5000 && DifferentialScale() == 1)
    GTEST_SKIP() << "only in the longer version (SWARMFIELD_DIFFERENTIAL_SCALE)";
  auto literal = MakeTestWorld(21), indexed = MakeTestWorld(21);
  literal->SetEngine(Engine::Literal);
  for (World* w : {literal.get(), indexed.get()}) StackPile(*w, pile);
  for (int step = 0; step < pile.steps; ++step) {
    literal->SingleStep();
    indexed->SingleStep();
    ASSERT_EQ(Snapshot(*literal), Snapshot(*indexed)) << "after step " << step;
  }
}

INSTANTIATE_TEST_SUITE_P(Piles, EnginePileTest,
                         ::testing::Values(Pile{"sources_1000", 1000, 3, true, false, false},
                                           Pile{"bots_1000", 1000, 1, false, true, false},
                                           Pile{"bots_and_sources_1000", 1000, 2, true, true, false},
                                           Pile{"mixed_1000", 1000, 2, false, false, true},
                                           Pile{"sources_5000", 5000, 1, true, false, false},
                                           Pile{"sources_20000", 20000, 1, true, false, false},
                                           Pile{"bots_20000", 20000, 1, false, true, false},
                                           Pile{"mixed_20000", 20000, 2, false, false, true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// SWARMFIELD_DIFFERENTIAL_LARGE=N: both engines on a world of N things at
// the default density (300 things on 942x479; 40 % bots, 10 % adversaries,
// 45 % energy sources, 5 % sky wires) for three steps, compared after each.
// The literal engine is quadratic: at 100,000 things a release build takes
// minutes a step, so the suite runs it only when asked (see bench/README.md).
TEST(EngineDifferentialLarge, BothEnginesAgreeOnALargeWorld) {
  const char* text = std::getenv("SWARMFIELD_DIFFERENTIAL_LARGE");
  const int things = text ? std::atoi(text) : 0;
  if (things <= 0) GTEST_SKIP() << "only when asked (SWARMFIELD_DIFFERENTIAL_LARGE=things)";
  auto literal = MakeTestWorld(2024), indexed = MakeTestWorld(2024);
  literal->SetEngine(Engine::Literal);
  for (World* w : {literal.get(), indexed.get()}) {
    w->learning_files = false;
    w->draw_sonar = false;
    w->sense_fans = false;
    const double scale = std::sqrt(things / 300.0);
    w->field_width = TruncToInt(942 * scale);
    w->field_height = TruncToInt(479 * scale);
    const int wires = things * 5 / 100, bots = things * 40 / 100, adversaries = things * 10 / 100;
    auto at = [&] {
      const double x = w->rng.Mod(w->field_width);
      return CVector2D(x, w->rng.Mod(w->field_height));
    };
    for (int i = 0; i < wires; ++i) w->Emplace<CPowerLine>(at(), kPowerLineRadius, kPi * 0.5);
    for (int i = 0; i < things - wires - bots - adversaries; ++i) w->Emplace<CBattery>(at(), kBatteryRadius, kPi * 0.5);
    for (int i = 0; i < adversaries; ++i) w->Emplace<CHunter>(at(), kHunterRadius, w->rng.Mod(628) * 0.01);
    for (int i = 0; i < bots; ++i) w->Emplace<CPrey>(at(), kBotRadius, w->rng.Mod(628) * 0.01);
  }
  ASSERT_EQ(Snapshot(*literal), Snapshot(*indexed));
  for (int step = 0; step < 3; ++step) {
    literal->SingleStep();
    indexed->SingleStep();
    ASSERT_EQ(Snapshot(*literal), Snapshot(*indexed)) << "after step " << step;
  }
}

// A step asked to stop ends where it stands, in the things' turns or in the
// contact pass, under either engine: no wrap, no removal, and for the
// driver no hooks and no statistics row; nothing goes on from it.
TEST(EngineStop, AStepCutShortEndsWhereItStands) {
  for (Engine engine : {Engine::Literal, Engine::Indexed}) {
    for (const int turns : {0, 3, 500}) {
      SCOPED_TRACE(testing::Message() << "engine " << int(engine) << " turns " << turns);
      TempDir dir;
      auto w = MakeTestWorld(2);
      w->SetEngine(engine);
      Driver driver(*w, dir.path(), 942, 479);
      driver.place_initial_energy = false;
      driver.Construct();
      std::vector<TestThing*> pile;
      for (int i = 0; i < 500; ++i) pile.push_back(w->Emplace<TestThing>(CVector2D(128, 128), 10.0, 0.0));
      // Dead, and outside the field at the eighth step: the step's end would
      // remove one and wrap the other.
      pile[1]->energy = 0.0;
      pile[2]->PlaceAt({-3, 100});
      w->tick = 99;
      w->step_count = 7;
      // Asked before each turn, then every few hundred pair tests: `turns`
      // turns are taken, or all and then some pairs.
      int asked = 0;
      const int cut_at = turns == 500 ? 500 + 40 : turns;
      w->stop_requested = [&] { return asked++ >= cut_at; };
      driver.Iteration();
      EXPECT_TRUE(w->step_cut_short);
      EXPECT_EQ(w->tick, 100u);
      EXPECT_EQ(w->step_count, 8);
      for (int i = 0; i < 500; ++i) ASSERT_EQ(pile[static_cast<std::size_t>(i)]->steps, i < turns ? 1 : 0) << i;
      EXPECT_EQ(w->Things().size(), 500u);
      EXPECT_EQ(pile[2]->Location(), CVector2D(-3, 100));
      // Some pairs were pushed apart before the cut, not all.
      const auto at_start = std::count_if(pile.begin(), pile.end(),
                                          [](const TestThing* t) { return t->Location() == CVector2D(128, 128); });
      if (turns == 500) {
        EXPECT_LT(at_start, 499);
        EXPECT_GT(at_start, 100);
      } else {
        EXPECT_EQ(at_start, 499);
      }
      driver.TimerTick();
      EXPECT_EQ(w->tick, 100u);
      driver.Destroy();
      EXPECT_EQ(ReadFile(dir / "statistics.txt"), "");
    }
  }
}

// The first failure, its file named within the output folder.
std::string Failure(const World& w) {
  if (!w.output_failure) return "none";
  return fs::path(w.output_failure->file).filename().string() + ": " + w.output_failure->reason;
}

// The disk fills up part-way through a step, while the writer's thread makes
// the swarm files: the same call fails as when each is made in its place,
// and the files keep the same bytes, before the failure and after it. The
// world goes on after the failure, as the desktop program does, exactly as
// on a roomy disk (the failed leaders' tables clamped, the row labels
// counted), and every file is a prefix of the roomy one's.
TEST(SwarmFilesOnTheirThread, AFullDiskFailsTheSameCall) {
  TempDir dir;
  // Classical tables soon hold negative preferences, which the clamp turns
  // into 0.
  for (const auto& [size, mode] : {std::pair{"96k", rmClassical}, std::pair{"400k", rmPatternBased}}) {
    SCOPED_TRACE(size);
    TestMount disk_in_place(dir / (std::string("in_place_") + size), size);
    TestMount disk_thread(dir / (std::string("thread_") + size), size);
    SKIP_UNLESS_MOUNTED(disk_in_place);
    SKIP_UNLESS_MOUNTED(disk_thread);
    const fs::path roomy_dir = dir / (std::string("roomy_") + size);
    fs::create_directory(roomy_dir);
    auto in_place = MakeTestWorld(9), thread = MakeTestWorld(9), roomy = MakeTestWorld(9);
    in_place->swarm_file_calls_for_thread = std::numeric_limits<int>::max();
    thread->swarm_file_calls_for_thread = 0;
    Driver driver_in_place(*in_place, disk_in_place.path(), 942, 479);
    Driver driver_thread(*thread, disk_thread.path(), 942, 479);
    Driver driver_roomy(*roomy, roomy_dir, 942, 479);
    for (Driver* d : {&driver_in_place, &driver_thread, &driver_roomy}) {
      d->Construct();
      Populate(d->world(), 9, Layout{"bot_crowd", 160, 0, false, false, false, false, true});
      d->world().reward_mode = mode;
    }
    int failed_at = -1;
    bool roomy_compared = false;
    for (int i = 0; i < 40; ++i) {
      driver_in_place.Iteration();
      driver_thread.Iteration();
      const std::string expected = Snapshot(*in_place);
      ASSERT_EQ(Snapshot(*thread), expected) << "after iteration " << i;
      ASSERT_EQ(Failure(*in_place), Failure(*thread)) << "after iteration " << i;
      // The roomy world goes on a few iterations past the failure, long
      // enough to show, and stops there to keep the test short.
      if (!roomy_compared) {
        driver_roomy.Iteration();
        ASSERT_EQ(Snapshot(*roomy), expected) << "after iteration " << i;
        if (failed_at >= 0 && i == failed_at + 8) {
          const auto roomy_files = Files(roomy_dir);
          for (const auto& [name, text] : Files(disk_in_place.path())) {
            ASSERT_TRUE(roomy_files.contains(name)) << name;
            EXPECT_EQ(roomy_files.at(name).substr(0, text.size()), text) << name;
          }
          roomy_compared = true;
        }
      }
      if (failed_at < 0 && in_place->output_failure) failed_at = i;
    }
    EXPECT_TRUE(roomy_compared);
    // The disk filled within the run, with iterations to spare after it.
    EXPECT_GT(failed_at, 0);
    EXPECT_LT(failed_at, 30);
    ASSERT_TRUE(in_place->output_failure);
    EXPECT_NE(in_place->output_failure->reason.find("No space left"), std::string::npos)
        << in_place->output_failure->Message();
    driver_in_place.Destroy();
    driver_thread.Destroy();
    driver_roomy.Destroy();
    EXPECT_FALSE(roomy->output_failure);
    EXPECT_EQ(Files(disk_in_place.path()), Files(disk_thread.path()));
  }
}

// Only the writer's job and a call made in its place hold the turn that
// opens a posted call's file and table: nobody else can make or copy one.
static_assert(!std::is_default_constructible_v<SwarmFileTurn> && !std::is_copy_constructible_v<SwarmFileTurn>);

// A step left by an exception (here its stop check's) still has every call
// its turns posted made before the exception goes on, as when each is made
// in its place; the writer then takes the following steps as before.
TEST(SwarmFilesOnTheirThread, AStepLeftByAnExceptionWritesWhatItPosted) {
  TempDir dir_in_place, dir_thread;
  auto in_place = MakeTestWorld(9), thread = MakeTestWorld(9);
  in_place->swarm_file_calls_for_thread = std::numeric_limits<int>::max();
  thread->swarm_file_calls_for_thread = 0;
  Driver driver_in_place(*in_place, dir_in_place.path(), 942, 479);
  Driver driver_thread(*thread, dir_thread.path(), 942, 479);
  for (Driver* d : {&driver_in_place, &driver_thread}) {
    d->Construct();
    Populate(d->world(), 9, Layout{"bot_crowd", 160, 0, false, false, false, false, true});
  }
  for (int i = 0; i < 12; ++i) {
    driver_in_place.Iteration();
    driver_thread.Iteration();
  }
  ASSERT_FALSE(Files(dir_thread.path() / "Learning_Output").empty());
  for (World* w : {in_place.get(), thread.get()}) {
    int turns = 0;
    w->stop_requested = [turns]() mutable {
      if (++turns == 120) throw std::runtime_error("the stop check failed");
      return false;
    };
    EXPECT_THROW(w->SingleStep(), std::runtime_error);
    w->stop_requested = nullptr;
  }
  EXPECT_FALSE(thread->swarm_file_writer->accepting());
  EXPECT_EQ(Files(dir_thread.path()), Files(dir_in_place.path()));
  for (int i = 0; i < 5; ++i) {
    driver_in_place.Iteration();
    driver_thread.Iteration();
    ASSERT_EQ(Snapshot(*thread), Snapshot(*in_place)) << "after iteration " << i;
  }
  driver_in_place.Destroy();
  driver_thread.Destroy();
  EXPECT_EQ(Files(dir_thread.path()), Files(dir_in_place.path()));
}

// "Faster" senses the fans in the last of its fifty iterations alone, and the
// picture after it shows the very hits of fans that looked in every step.
TEST(EngineDifferential, FasterTickLeavesTheHitsOfFansThatLookedEveryStep) {
  TempDir dir_every, dir_tick;
  auto every = MakeTestWorld(4), tick = MakeTestWorld(4);
  Driver driver_every(*every, dir_every.path(), 942, 479);
  Driver driver_tick(*tick, dir_tick.path(), 942, 479);
  for (Driver* d : {&driver_every, &driver_tick}) {
    d->Construct();
    Populate(d->world(), 4, Layout{"faster", 150, 0, true, false, false, false});
    d->controls.faster = true;
  }
  for (int i = 0; i < 50; ++i) driver_every.Iteration();
  driver_tick.TimerTick();
  ASSERT_TRUE(every->sense_fans && tick->sense_fans);
  EXPECT_EQ(Snapshot(*every), Snapshot(*tick));
}

// The indexed fan settles most candidates by their cosine; at and around the
// sector's edges (and for odd spreads) it must agree with the literal fan.
TEST(EngineDifferential, FanEdgesAgreeWithTheLiteralFan) {
  auto world = MakeTestWorld();
  const CVector2D owner(300, 200);
  double heading = 0.3, range = 160.0;
  std::mt19937 gen(5);
  for (double spread : {kPi, 2 * kPi, 1e-12, 0.0, -1.0, 8 * kPi, kNaN}) {
    SCOPED_TRACE(spread);
    CDirectionalSensor fan(&heading, &owner, 0.1, world.get(), &range, &spread);
    const double half = spread * 0.125 * 0.5;
    for (int i = 0; i < 400; ++i) {
      world->ClearAll();
      // Around either edge by a few ulps up to far more than the margin.
      const double off = std::ldexp(1.0, -static_cast<int>(gen() % 50)) * (gen() % 2 ? 1 : -1);
      const double angle = heading + 0.1 + (gen() % 2 ? half : -half) + off * static_cast<double>(gen() % 3);
      const double distance = 1.0 + static_cast<double>(gen() % 159);
      world->Emplace<TestThing>(owner + CVector2D::FromPolar(distance, angle), 1.0, 0.0);
      fan.Sense();
      const double literal = fan.hit_distance;
      std::vector<NearThing> candidates;
      world->ThingsNear(owner, range, candidates);
      fan.Sense(candidates);
      ASSERT_EQ(Bits(fan.hit_distance), Bits(literal)) << "angle " << angle << " distance " << distance;
    }
  }
}

// The indexed readings take their candidates in the grid's order and settle
// "in front" by a cosine: ties of distance, the edges of the half-plane, the
// vertical, tiny distances, the reach itself and odd headings must still
// give the literal scan's readings.
TEST(EngineDifferential, ReadingEdgesAgreeWithTheLiteralScan) {
  auto world = MakeTestWorld();
  world->field_width = 600;
  world->field_height = 400;
  const CVector2D owner(300, 200);
  double heading = 0.0, range = 160.0, spread = kPi;
  CSensorArray array(&heading, &owner, world.get(), &range, &spread);
  std::mt19937 gen(9);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); };
  const double k = kPi / 180.0;
  static constexpr double odd_headings[] = {0.0, 90.0, 180.0, 270.0, 359.99999999999994, -10.0, 360.0,
                                            400.0, 1e20, kNaN};
  for (int round = 0; round < 300; ++round) {
    world->ClearAll();
    const double h = round % 3 == 0 ? odd_headings[gen() % std::size(odd_headings)] : uniform(0, 360);
    std::vector<CVector2D> points;
    for (int i = 0; i < 24; ++i) {
      const double distance = gen() % 4 == 0 ? 30.0 : uniform(1, 159);
      double angle;
      switch (gen() % 4) {
        case 0: {
          // On or beside an edge of the half-plane, by a few ulps up to far
          // more than the cosine's margin.
          const double off = std::ldexp(1.0, -static_cast<int>(gen() % 50)) * (gen() % 2 ? 1 : -1);
          angle = (h + (gen() % 2 ? 90.0 : -90.0)) * k + off * static_cast<double>(gen() % 3);
          break;
        }
        case 1: angle = (gen() % 2 ? 90.0 : 270.0) * k + std::ldexp(1.0, -static_cast<int>(gen() % 40)); break;
        default: angle = uniform(0, 2 * kPi);
      }
      // The bearings' frame has y upwards.
      points.push_back(owner + CVector2D(distance * std::cos(angle), -distance * std::sin(angle)));
    }
    // Ties of equal distance in several directions and on one point, the
    // reach and just within it, tiny distances, the owner's own point.
    for (const CVector2D& p : {CVector2D(330, 200), CVector2D(300, 170), CVector2D(270, 200), CVector2D(318, 176),
                               CVector2D(318, 176), CVector2D(460, 200), CVector2D(300, 40),
                               CVector2D(std::nextafter(460.0, 0.0), 200), CVector2D(300 + 1e-200, 200 - 1e-200),
                               CVector2D(300 + 5e-324, 200), CVector2D(300, 200 + 1e-13), owner})
      if (gen() % 2) points.push_back(p);
    std::shuffle(points.begin(), points.end(), gen);
    static constexpr EThingType kinds[] = {ttBattery, ttBot, ttAdversary, ttPLine};
    for (const CVector2D& p : points) {
      CThing* t = world->Emplace<TestThing>(p, 3.0, 0.0, kinds[gen() % std::size(kinds)]);
      if (gen() % 3 == 0) t->behavior.camouflage_color = t->Color();
    }
    for (const auto& [type, mode] : {std::pair{ttBot, 0}, {ttAdversary, 1}}) {
      for (bool fans : {false, true}) {
        world->sense_fans = fans;
        std::string readings[2];
        for (Engine engine : {Engine::Literal, Engine::Indexed}) {
          world->SetEngine(engine);
          array.Sense(owner, h, type, mode);
          std::ostringstream out;
          Array(out, array, fans);
          readings[engine == Engine::Indexed] = out.str();
        }
        ASSERT_EQ(readings[0], readings[1]) << "round " << round << " heading " << h << " fans " << fans;
      }
    }
  }
}

// The runner's outputs under either engine, byte for byte.
class EngineRunnerTest : public ::testing::TestWithParam<const char*> {};

TEST_P(EngineRunnerTest, RunnerFilesAreIdentical) {
  TempDir dir;
  std::ostringstream scenario;
  for (int i = 0; i < 60; ++i) scenario << "bot " << 300 + (i % 8) * 9 << ' ' << 200 + (i / 8) * 9 << '\n';
  for (int i = 0; i < 40; ++i) scenario << "nrg " << 100 + i * 17 << ' ' << 100 + (i % 5) * 60 << '\n';
  for (int i = 0; i < 6; ++i) scenario << "adversary " << 150 + i * 120 << " 400\n";
  scenario << "wire 470 240\nwire -3000 100\nbot 5000 5000\nbot 470 240\nbot 470 240\n";
  WriteFile(dir / "scenario.txt", scenario.str());
  const std::string common = std::string(GetParam()) + " --clock sim --seed 5 --scenario " +
                             Quoted(dir / "scenario.txt");
  for (const char* engine : {"literal", "indexed"})
    ASSERT_EQ(RunBatch(common + " --engine " + engine + " --out " + Quoted(dir / engine) +
                       " --dump-state " + Quoted(dir / engine / "dump.tsv")),
              0);
  const auto literal = Files(dir / "literal"), indexed = Files(dir / "indexed");
  EXPECT_GT(literal.size(), 2u);
  EXPECT_EQ(literal, indexed);
}

INSTANTIATE_TEST_SUITE_P(Options, EngineRunnerTest,
                         ::testing::Values("--ticks 600 --auto-pop-bots --auto-pop-adversaries",
                                           "--ticks 300 --no-auto-pop-nrg --reward classical",
                                           "--steps 300"));

TEST(EngineRunner, RejectsAnUnknownEngine) {
  EXPECT_EQ(RunBatch("--steps 1 --engine quick 2> /dev/null"), 2);
}

// A brute-force check of the grid: every thing within reach by the exact
// distance is among the candidates, which come in rank order.
TEST(SpatialIndex, CandidatesHoldEveryThingWithinReachInRankOrder) {
  auto world = MakeTestWorld();
  std::mt19937 gen(7);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); };
  static constexpr double odd[] = {0.0, -0.0, 1e-300, 159.99999999999997, 160.0, 2147483647.5,
                                   1e15, 1e300, -1e300, 1.7e308, kInf, -kInf, kNaN};
  auto coordinate = [&] {
    return gen() % 4 == 0 ? odd[gen() % std::size(odd)] * (gen() % 2 ? 1 : -1) : uniform(-400, 400);
  };
  // A field of 3,800 makes a block of more than a megabyte, whose cells are
  // fetched ahead of a query.
  for (auto [x_only, field] : {std::pair{false, 0}, {true, 0}, {false, 300}, {true, 300}, {false, 3800}}) {
    SCOPED_TRACE(testing::Message() << "x_only " << x_only << " field " << field);
    SpatialIndex index(64.0, x_only);
    std::vector<std::pair<CVector2D, CThing*>> placed;
    for (std::uint64_t rank = 1; rank <= 400; ++rank) {
      CThing* t = world->Emplace<TestThing>(CVector2D(coordinate(), coordinate()), 1.0, 0.0);
      index.Insert(t, rank, t->Location(), ttThing);
      placed.emplace_back(t->Location(), t);
    }
    // The block of cells over a field, made when things are already in.
    index.CoverField(field, field);
    // Things on one point, moved about: the grid follows every move.
    for (std::size_t i = 0; i < placed.size(); i += 3) {
      const CVector2D to = i % 2 ? placed[0].first : CVector2D(coordinate(), coordinate());
      index.Move(placed[i].second, placed[i].first, to);
      placed[i].first = to;
    }
    for (int q = 0; q < 300; ++q) {
      const CVector2D at = q % 5 == 0 ? placed[gen() % placed.size()].first : CVector2D(coordinate(), coordinate());
      // A reach of exactly some thing's distance puts that thing on the edge.
      double reach = q % 7 == 0 ? 0.0 : uniform(0, 200);
      if (q % 3 == 0) reach = (placed[gen() % placed.size()].first - at).Length();
      // Now and then only the later ranks, at times none (the top is 400).
      const std::uint64_t after = q % 4 == 1 ? gen() % 450 : 0;
      std::vector<NearThing> near;
      if (!index.Near(at, reach, after, near)) continue;
      for (std::size_t k = 1; k < near.size(); ++k) ASSERT_LT(near[k - 1].rank, near[k].rank);
      for (const NearThing& n : near) ASSERT_GT(n.rank, after);
      // The kept positions follow the moves (bit for bit: NaN is never ==).
      for (const NearThing& n : near) {
        const CVector2D where = placed[n.rank - 1].first;
        ASSERT_EQ(Bits(n.at.x()) + Bits(n.at.y()), Bits(where.x()) + Bits(where.y()));
      }
      // The visit in no set order meets each thing once at most.
      std::map<const CThing*, int> visited;
      ASSERT_TRUE(index.VisitNear(at, reach, [&](const NearThing& n) { ++visited[n.thing]; }));
      for (const auto& [thing, times] : visited) ASSERT_EQ(times, 1);
      // Sparing the cells behind a heading (the readings' half-plane, a
      // heading on a whole degree now and then, so that things lie on its
      // edges) keeps every thing the readings' test finds ahead.
      const double heading = q % 4 == 0 ? static_cast<double>(gen() % 360) : uniform(0, 360);
      const SpatialIndex::Ahead ahead{std::cos(heading * (kPi / 180.0)), -std::sin(heading * (kPi / 180.0))};
      std::map<const CThing*, int> ahead_visited;
      ASSERT_TRUE(index.VisitNearAhead(at, reach, &ahead, [&](const NearThing& n) { ++ahead_visited[n.thing]; }));
      for (const auto& [thing, times] : ahead_visited) ASSERT_EQ(times, 1);
      for (std::size_t k = 0; k < placed.size(); ++k) {
        const auto& [where, t] = placed[k];
        const CVector2D v = where - at;
        const double d = x_only ? std::fabs(v.x()) : v.Length();
        if (d <= reach) {
          if (k + 1 > after) {
            ASSERT_NE(std::find_if(near.begin(), near.end(), [&](const NearThing& n) { return n.thing == t; }),
                      near.end())
                << "missed " << where << " from " << at << " reach " << reach << " after rank " << after;
          }
          ASSERT_TRUE(visited.count(t)) << "visit missed " << where << " from " << at << " reach " << reach;
          if (!(where == at) && CSensorArray::InFront(CSensorArray::Bearing(where, at), heading)) {
            ASSERT_TRUE(ahead_visited.count(t))
                << "visit ahead missed " << where << " from " << at << " reach " << reach << " heading " << heading;
          }
        }
      }
    }
  }
}

// A cell that held more than its own room keeps its entries on the heap
// only while the crowd lasts: crowds moved from one cell to another and
// back, a thing at a time, are found whole in each at every move.
TEST(SpatialIndex, CrowdsMovedBetweenCellsStayWhole) {
  auto world = MakeTestWorld();
  SpatialIndex index(64.0);
  index.CoverField(300, 300);
  const CVector2D here(100, 100), there(250, 250);
  std::vector<CThing*> things;
  for (std::uint64_t rank = 1; rank <= 20; ++rank) {
    things.push_back(world->Emplace<TestThing>(here, 1.0, 0.0));
    index.Insert(things.back(), rank, here, ttThing);
  }
  auto ranks_at = [&](CVector2D at) {
    std::vector<NearThing> near;
    EXPECT_TRUE(index.Near(at, 1.0, 0, near));
    std::vector<std::uint64_t> ranks;
    for (const NearThing& n : near) ranks.push_back(n.rank);
    return ranks;
  };
  auto ranks_between = [](std::uint64_t first, std::uint64_t last) {
    std::vector<std::uint64_t> ranks;
    for (std::uint64_t r = first; r <= last; ++r) ranks.push_back(r);
    return ranks;
  };
  for (std::size_t i = 0; i < things.size(); ++i) {
    index.Move(things[i], here, there);
    ASSERT_EQ(ranks_at(here), ranks_between(i + 2, 20)) << "after moving " << i + 1;
    ASSERT_EQ(ranks_at(there), ranks_between(1, i + 1)) << "after moving " << i + 1;
  }
  for (std::size_t i = 0; i < things.size(); ++i) {
    index.Move(things[i], there, here);
    ASSERT_EQ(ranks_at(there), ranks_between(i + 2, 20)) << "after moving back " << i + 1;
    ASSERT_EQ(ranks_at(here), ranks_between(1, i + 1)) << "after moving back " << i + 1;
  }
  ASSERT_EQ(index.Size(), 20u);
}

// The visit cuts each row of cells to the disc: a thing on a cell's corner
// at exactly the reach, in the row nearest the point, is where it would lose
// one first.
TEST(SpatialIndex, VisitMeetsAThingOnACellCornerAtTheReach) {
  auto world = MakeTestWorld();
  std::mt19937 gen(8);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); };
  SpatialIndex index(64.0);
  index.CoverField(300, 300);
  const CVector2D corners[] = {{128, 64}, {std::nextafter(128.0, 0.0), std::nextafter(64.0, 0.0)}};
  std::vector<CThing*> things;
  for (std::size_t i = 0; i < std::size(corners); ++i) {
    things.push_back(world->Emplace<TestThing>(corners[i], 1.0, 0.0));
    index.Insert(things.back(), i + 1, corners[i], ttThing);
  }
  for (int q = 0; q < 4000; ++q) {
    const std::size_t i = static_cast<std::size_t>(q % 2);
    // Up and to the left of the first corner, down and to the right of the
    // second, so that the thing is in the next row and column.
    const double sign = i == 0 ? -1.0 : 1.0;
    const double dx = std::ldexp(uniform(1, 2), -static_cast<int>(gen() % 30)) * 50.0;
    const double dy = std::ldexp(uniform(1, 2), -static_cast<int>(gen() % 30)) * 50.0;
    const CVector2D at = corners[i] + CVector2D(sign * dx, sign * dy);
    const double reach = (corners[i] - at).Length();
    bool met = false;
    ASSERT_TRUE(index.VisitNear(at, reach, [&](const NearThing& n) { met = met || n.thing == things[i]; }));
    ASSERT_TRUE(met) << "from " << at << " reach " << reach;
  }
}

// The cut of the cells behind a heading, against the readings' own test of
// ahead, for things spread thickly over the disc and on its rim, headings
// all round (whole degrees among them) and points on cell corners and edges.
TEST(SpatialIndex, VisitAheadKeepsEveryThingInFront) {
  auto world = MakeTestWorld();
  std::mt19937 gen(9);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); };
  SpatialIndex index(80.0);
  index.CoverField(800, 800);
  std::vector<std::pair<CVector2D, CThing*>> placed;
  for (std::uint64_t rank = 1; rank <= 3000; ++rank) {
    const CVector2D at(uniform(0, 800), uniform(0, 800));
    placed.emplace_back(at, world->Emplace<TestThing>(at, 1.0, 0.0));
    index.Insert(placed.back().second, rank, at, ttThing);
  }
  for (int q = 0; q < 2000; ++q) {
    const auto corner = [&] { return 80.0 * static_cast<double>(1 + gen() % 9); };
    const CVector2D at = q % 3 == 0 ? CVector2D(corner(), corner())
                                    : CVector2D(uniform(100, 700), uniform(100, 700));
    const double heading = q % 2 == 0 ? static_cast<double>(gen() % 360) : uniform(0, 360);
    const SpatialIndex::Ahead ahead{std::cos(heading * (kPi / 180.0)), -std::sin(heading * (kPi / 180.0))};
    std::map<const CThing*, int> visited;
    ASSERT_TRUE(index.VisitNearAhead(at, 160.0, &ahead, [&](const NearThing& n) { ++visited[n.thing]; }));
    for (const auto& [thing, times] : visited) ASSERT_EQ(times, 1);
    for (const auto& [where, t] : placed) {
      if (!((where - at).Length() <= 160.0) || !CSensorArray::InFront(CSensorArray::Bearing(where, at), heading))
        continue;
      ASSERT_TRUE(visited.count(t)) << "missed " << where << " from " << at << " heading " << heading;
    }
  }
}

// A cell holds its first entries in place and the rest on the heap: a pile
// on one point and its scattering keep the grid whole, Validate says so, and
// a thing whose note of its place is wrong is what Validate reports.
TEST(SpatialIndex, ValidateFollowsCellsPastTheirRoom) {
  auto world = MakeTestWorld();
  // Things of no list, so that only this grid notes their places.
  std::vector<std::unique_ptr<CThing>> pile;
  for (int i = 0; i < 40; ++i) pile.push_back(std::make_unique<TestThing>(CVector2D(100, 100), 1.0, 0.0, world.get()));
  SpatialIndex index(80.0);
  index.CoverField(400, 400);
  for (const auto& t : pile) index.Insert(t.get(), 0, t->Location(), t->Type());
  const auto all = [](const CThing&) { return true; };
  const auto count_near = [&](CVector2D at) {
    std::size_t met = 0;
    EXPECT_TRUE(index.VisitNear(at, 1.0, [&](const NearThing&) { ++met; }));
    return met;
  };
  EXPECT_EQ(index.Validate(pile, all), "");
  EXPECT_EQ(count_near({100, 100}), pile.size());
  // Out of the pile, the first ones first, so that entries from the heap
  // fill the gaps; then a few taken out.
  for (std::size_t i = 0; i < pile.size(); i += 2) {
    const CVector2D from = pile[i]->Location();
    pile[i]->PlaceAt({300, 300});
    index.Move(pile[i].get(), from, pile[i]->Location());
  }
  EXPECT_EQ(index.Validate(pile, all), "");
  for (std::size_t i = 0; i < pile.size(); i += 4) EXPECT_TRUE(index.Remove(pile[i].get(), pile[i]->Location()));
  EXPECT_EQ(count_near({300, 300}), 10u);
  EXPECT_EQ(count_near({100, 100}), 20u);
  // A copy of cells past their room is a whole copy.
  const SpatialIndex copy = index;
  EXPECT_EQ(copy.Size(), 30u);
  // An entry moved where its thing is not is found.
  index.Move(pile[3].get(), pile[3]->Location(), {200, 100});
  EXPECT_NE(index.Validate(pile, all).find("keeps position"), std::string::npos);
}

TEST(SpatialIndex, RefusesWhatItCannotNarrowDown) {
  SpatialIndex index(160.0);
  auto world = MakeTestWorld();
  CThing* t = world->Emplace<TestThing>(CVector2D(0, 0), 1.0, 0.0);
  index.Insert(t, 1, t->Location(), ttThing);
  std::vector<NearThing> near;
  EXPECT_FALSE(index.Near({0, 0}, kNaN, 0, near));
  EXPECT_FALSE(index.Near({0, 0}, kInf, 0, near));
  EXPECT_FALSE(index.Near({kNaN, 0}, 10, 0, near));
  EXPECT_FALSE(index.Near({0, 0}, 1e7, 0, near));
  EXPECT_TRUE(near.empty());
  EXPECT_TRUE(index.Near({0, 0}, 10, 0, near));
  EXPECT_EQ(near.size(), 1u);
  EXPECT_TRUE(index.Remove(t, t->Location()));
  EXPECT_FALSE(index.Remove(t, t->Location()));
  EXPECT_EQ(index.Size(), 0u);
}

// Every change of the list goes through the world, which tells its grids:
// the answers follow each change at once, in list order.
TEST(EngineIndex, FollowsEveryChangeOfTheList) {
  auto world = MakeTestWorld();
  std::vector<CThing*> made;
  for (int i = 0; i < 5; ++i) made.push_back(world->Emplace<TestThing>(CVector2D(10.0 * i, 0), 1.0, 0.0));
  std::vector<NearThing> near;
  KeepFirst(*world, 2);
  world->ThingsNear({0, 0}, 100, near);
  EXPECT_EQ(near.size(), 2u);
  // Taken out and put back: last in the list now, and found there.
  std::unique_ptr<CThing> first = world->Take(made[0]);
  ASSERT_EQ(first.get(), made[0]);
  EXPECT_EQ(world->Take(made[0]), nullptr) << "no longer listed";
  world->ThingsNear({0, 0}, 100, near);
  ASSERT_EQ(near.size(), 1u);
  first->PlaceAt({1, 1});  // out of the world: no grid hears of it
  world->Add(std::move(first));
  world->ThingsNear({0, 0}, 100, near);
  ASSERT_EQ(near.size(), 2u);
  EXPECT_EQ(near[0].thing, made[1]);
  EXPECT_EQ(near[1].thing, made[0]);
  EXPECT_EQ(near[1].at, CVector2D(1, 1));
  world->Emplace<TestThing>(CVector2D(5, 0), 1.0, 0.0);
  world->ThingsNear({0, 0}, 100, near);
  EXPECT_EQ(near.size(), 3u);
  EXPECT_EQ(world->ValidateIndex(), "");
  std::vector<std::unique_ptr<CThing>> all = world->TakeAll();
  EXPECT_EQ(all.size(), 3u);
  EXPECT_TRUE(world->Things().empty());
  world->ThingsNear({0, 0}, 100, near);
  EXPECT_TRUE(near.empty());
  EXPECT_EQ(world->ValidateIndex(), "");
}

}  // namespace

namespace {

// A world's grids checked after steps and broken on purpose, each fault
// named by what the check finds first.
TEST(EngineIndex, ValidateFindsEachFaultOfTheGrids) {
  struct Case {
    const char* name;
    std::function<void(World&, World& other)> breaks;
    const char* expected;  // a part of the fault; null for none
  };
  const Case cases[] = {
      {"healthy after steps", [](World&, World&) {}, nullptr},
      // A thing that tells another world of its moves: this one's grids keep
      // the old position.
      {"moved behind the grids' back",
       [](World& w, World& other) {
         w.Add(std::make_unique<TestThing>(CVector2D(30, 30), 1.0, 0.0, &other))->PlaceAt({500, 300});
       },
       "keeps position"},
      // The list's own changes keep the grids whole.
      {"one taken from the middle", [](World& w, World&) { w.Remove(w.Things()[1].get()); }, nullptr},
      {"the first taken and put back last",
       [](World& w, World&) { w.Add(w.Take(w.Things()[0].get())); }, nullptr},
      {"a thing taken, moved and put back",
       [](World& w, World&) {
         std::unique_ptr<CThing> t = w.Take(w.Things()[2].get());
         t->PlaceAt({-700, 40});
         w.Add(std::move(t));
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto other = MakeTestWorld(), world = MakeTestWorld();
    for (int i = 0; i < 6; ++i) world->Emplace<TestThing>(CVector2D(70.0 * i, 40.0 * i), 1.0, 0.0);
    world->Emplace<CPowerLine>(CVector2D(120.0, 300.0), kPowerLineRadius, 0.0);
    world->Emplace<TestThing>(CVector2D(kNaN, 10.0), 1.0, 0.0);
    world->Emplace<TestThing>(CVector2D(5000.0, -3000.0), 1.0, 0.0);
    for (int step = 0; step < 3; ++step) world->SingleStep();
    ASSERT_EQ(world->ValidateIndex(), "");
    c.breaks(*world, *other);
    const std::string fault = world->ValidateIndex();
    if (c.expected == nullptr)
      EXPECT_EQ(fault, "");
    else
      EXPECT_NE(fault.find(c.expected), std::string::npos) << fault;
  }
}

// One grid checked and broken on purpose, over things no world lists
// (rank 0, their moves told to no grid), each fault named by what the check
// finds first.
TEST(SpatialIndex, ValidateFindsEachFaultOfAnEntry) {
  struct Case {
    const char* name;
    std::function<void(SpatialIndex&, std::vector<std::unique_ptr<CThing>>&)> breaks;
    const char* expected;
  };
  const Case cases[] = {
      {"sound", [](auto&, auto&) {}, nullptr},
      {"a thing twice", [](auto& index, auto& things) { index.Insert(things[1].get(), 0, {10, 0}, ttThing); },
       "second time"},
      {"a wrong rank", [](auto& index, auto& things) { index.Insert(things.back().get(), 4, {kNaN, 1}, ttThing); },
       "keeps rank"},
      {"a wrong kind", [](auto& index, auto& things) { index.Insert(things.back().get(), 0, {kNaN, 1}, ttBot); },
       "keeps kind"},
      {"a stale position", [](auto&, auto& things) { things[2]->PlaceAt({20.0, 1e-300}); }, "keeps position"},
      {"a thing missing", [](auto& index, auto& things) { index.Remove(things[0].get(), things[0]->Location()); },
       "misses list index 0"},
      {"a thing not for this grid", [](auto&, auto&) {}, "should not be in this grid"},
  };
  auto world = MakeTestWorld();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<CThing>> things;
    // The block, the map beyond it and the cell of non-finite positions.
    for (const CVector2D at : {CVector2D(0, 0), CVector2D(10, 0), CVector2D(20, 0), CVector2D(-500, 9e9)})
      things.push_back(std::make_unique<TestThing>(at, 1.0, 0.0, world.get()));
    SpatialIndex index(64.0);
    index.CoverField(300, 300);
    for (const auto& t : things) index.Insert(t.get(), 0, t->Location(), ttThing);
    things.push_back(std::make_unique<TestThing>(CVector2D(kNaN, 1), 1.0, 0.0, world.get()));
    // The last thing is not for this grid until a case puts it in.
    const CThing* refused = nullptr;
    const auto held = [&](const CThing& t) {
      return &t != refused && (&t != things.back().get() || index.Size() == 5);
    };
    ASSERT_EQ(index.Validate(things, held), "");
    c.breaks(index, things);
    if (std::string(c.name) == "a thing not for this grid") refused = things[3].get();
    const std::string fault = index.Validate(things, held);
    if (c.expected == nullptr)
      EXPECT_EQ(fault, "");
    else
      EXPECT_NE(fault.find(c.expected), std::string::npos) << fault;
  }
}

// Asked to, a debug build checks the grids at the end of each indexed step
// and stops loudly at a fault.
TEST(EngineIndex, AStepEndsWithAFaultThrownWhenAsked) {
  auto other = MakeTestWorld(), world = MakeTestWorld();
  world->validate_index_after_step = true;
  world->Emplace<TestThing>(CVector2D(10, 10), 1.0, 0.0);
  world->SingleStep();
  world->Add(std::make_unique<TestThing>(CVector2D(30, 30), 1.0, 0.0, other.get()))->PlaceAt({500, 300});
  world->SetEngine(Engine::Literal);
  EXPECT_NO_THROW(world->SingleStep());
  world->SetEngine(Engine::Indexed);
#ifdef NDEBUG
  EXPECT_NO_THROW(world->SingleStep());
#else
  EXPECT_THROW(world->SingleStep(), std::logic_error);
#endif
}

}  // namespace
