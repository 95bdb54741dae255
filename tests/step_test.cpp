// The world step: swarm energies, contacts, the energy exchange, wrapping
// and the removal of the dead.

#include <gtest/gtest.h>

#include "TestWorld.h"
#include "environment/Battery.h"
#include "environment/PowerLine.h"

namespace {

class StepTest : public ::testing::Test {
 protected:
  std::unique_ptr<World> world = MakeTestWorld();
  TestThing* Add(CVector2D at, EThingType type = ttThing, double radius = 13.0,
                 double energy = 10.0) {
    return world->Emplace<TestThing>(at, radius, 0.0, type, energy);
  }
};

// A thing that reports its swarm energy at the moment it is stepped and, once,
// gives birth to a child at the end of the list.
class Parent : public TestThing {
 public:
  using TestThing::TestThing;
  void Step() override {
    TestThing::Step();
    seen_swarm_energy = behavior.swarm_energy;
    if (!had_child) {
      had_child = true;
      child = world->Emplace<TestThing>(Location(), 1.0, 0.0);
    }
  }
  double seen_swarm_energy = -1;
  bool had_child = false;
  TestThing* child = nullptr;
};

}  // namespace

TEST_F(StepTest, EmptyWorldOnlyCounts) {
  world->SingleStep();
  EXPECT_EQ(world->step_count, 1);
  EXPECT_TRUE(world->Things().empty());
}

TEST_F(StepTest, SwarmEnergyAndOffspringSteppedInSamePass) {
  Add({0, 0}, ttBot, 1, 10.0)->id = 50;
  Add({500, 0}, ttBot, 1, -2.0)->id = 51;  // dead but listed: still counts
  auto* p = world->Add(std::make_unique<Parent>(CVector2D(900, 0), 1.0, 0.0, world.get(), ttBot, 5.0));
  p->swarm_members = {50, 51, 51, p->id};  // repeats count again; self never
  Add({1000, 0}, ttThing, 1, 20.0)->id = 50;
  world->SingleStep();
  EXPECT_DOUBLE_EQ(p->seen_swarm_energy, 10.0 - 2.0 - 2.0 + 20.0);
  ASSERT_NE(p->child, nullptr);
  EXPECT_EQ(p->child->steps, 1);
}

TEST_F(StepTest, ContactDistances) {
  struct Case { CVector2D a, b; EThingType tb; double rb; bool touching; };
  const Case cases[] = {
      {{0, 0}, {26.0, 0}, ttThing, 13.0, true},
      {{0, 0}, {26.0001, 0}, ttThing, 13.0, false},
      {{100, 0}, {120, 300}, ttPLine, 16.0, true},   // a wire counts x only
      {{100, 0}, {129.9, 0}, ttPLine, 16.0, true},   // |trunc(-29.9)| = 29
      {{100, 0}, {130.0, 0}, ttPLine, 16.0, false},
      {{0, 0}, {3e9, 0}, ttPLine, 16.0, false},  // the x distance saturates, still far
  };
  for (const Case& c : cases) {
    TestThing a(c.a, 13.0, 0.0, world.get());
    TestThing b(c.b, c.rb, 0.0, world.get(), c.tb);
    EXPECT_EQ(World::InContact(a, b), c.touching) << c.b;
    EXPECT_EQ(World::InContact(b, a), c.touching) << c.b;
  }
}

TEST_F(StepTest, ExchangeTable) {
  struct Case { EThingType ta, tb; double ea, eb; int code; double after_a, after_b; };
  const Case cases[] = {
      {ttAdversary, ttBot, 10, 10, 1, 14, 6},
      {ttBot, ttAdversary, 10, 10, 1, 6, 14},
      {ttAdversary, ttBot, 10, 10, 0, 10, 10},  // only mode 1 bites
      {ttAdversary, ttBot, 10, 0.0, 1, 10, 0},  // nothing from an empty bot
      {ttBot, ttBattery, 10, 0.5, 0, 11, -0.5},
      {ttBattery, ttBot, 0.5, 10, 0, -0.5, 11},
      {ttBot, ttBot, 10, 10, 0, 10, 10},
      {ttAdversary, ttBattery, 10, 10, 1, 10, 10},
  };
  for (const Case& c : cases) {
    TestThing a({0, 0}, 1, 0, world.get(), c.ta, c.ea);
    TestThing b({0, 0}, 1, 0, world.get(), c.tb, c.eb);
    a.behavior_code = b.behavior_code = c.code;
    World::ExchangeEnergy(a, b);
    EXPECT_DOUBLE_EQ(a.energy, c.after_a) << c.ta << ' ' << c.tb;
    EXPECT_DOUBLE_EQ(b.energy, c.after_b) << c.ta << ' ' << c.tb;
  }
  // Things that use no energy take no part.
  CPowerLine wire({0, 0}, 16, 0, world.get());
  TestThing bot({0, 0}, 1, 0, world.get(), ttBot, 10);
  World::ExchangeEnergy(bot, wire);
  EXPECT_EQ(bot.energy, 10);
}

TEST_F(StepTest, ContactPushesApartAndSkipsPairsLedByAWire) {
  TestThing* a = Add({100, 100});
  TestThing* b = Add({110, 100});
  world->ResolveContacts();
  EXPECT_EQ(a->Location(), CVector2D(97.5, 100));
  EXPECT_EQ(b->Location(), CVector2D(112.5, 100));

  world->ClearAll();
  CPowerLine* wire = world->Emplace<CPowerLine>({120, 0}, 16, kPi / 2);
  TestThing* after = Add({100, 300}, ttBot);
  world->ResolveContacts();
  EXPECT_EQ(after->Location(), CVector2D(100, 300));  // wire first: skipped
  EXPECT_EQ(wire->Location(), CVector2D(120, 0));

  world->ClearAll();
  TestThing* before = Add({100, 300}, ttBot);
  wire = world->Emplace<CPowerLine>({120, 0}, 16, kPi / 2);
  world->ResolveContacts();
  // diff = (20, -300): the wire slides along itself, the bot straight back.
  EXPECT_EQ(wire->Location(), CVector2D(120, -2.5));
  const CVector2D away = CVector2D(-20, 300) / CVector2D(-20, 300).Length() * 2.5;
  EXPECT_EQ(before->Location(), CVector2D(100, 300) + away);
}

TEST_F(StepTest, WrapEveryEighthStep) {
  world->field_width = 900;
  world->field_height = 400;
  TestThing* bot = Add({-3, 401}, ttBot);
  TestThing* edge = Add({900, 400}, ttBot);  // exactly on the edge: stays
  CPowerLine* wire = world->Emplace<CPowerLine>({-100, 50}, 16, kPi / 2);
  for (int i = 0; i < 7; ++i) world->SingleStep();
  EXPECT_EQ(bot->Location(), CVector2D(-3, 401));
  Random expect = world->rng;
  const int wire_x = expect.Mod(900);
  world->SingleStep();
  EXPECT_EQ(bot->Location(), CVector2D(897, 1));
  EXPECT_EQ(edge->Location(), CVector2D(900, 400));
  EXPECT_EQ(wire->Location(), CVector2D(wire_x, 50));
}

TEST_F(StepTest, WrapWithEmptyFieldDrawsNothing) {
  CPowerLine* wire = world->Emplace<CPowerLine>({-3, -5}, 16, kPi / 2);
  TestThing* bot = Add({-3, -5});
  const std::uint32_t state = world->rng.State();
  world->WrapPositions(0, 0);
  EXPECT_EQ(world->rng.State(), state);
  EXPECT_EQ(wire->Location(), CVector2D(-3, -5));
  EXPECT_EQ(bot->Location(), CVector2D(-3, -5));
}

TEST_F(StepTest, OneDeadRemovedPerStepInListOrder) {
  TestThing* keep = Add({0, 0});
  for (int i = 0; i < 3; ++i) Add({100.0 * (i + 1), 0}, ttThing, 1, 0.0)->id = 100 + i;
  for (int expected_left : {4, 3, 2, 1}) {
    ASSERT_EQ(world->Things().size(), static_cast<std::size_t>(expected_left));
    if (expected_left > 1) {
      EXPECT_EQ(world->Things()[1]->id, 100 + (4 - expected_left));
    }
    world->SingleStep();
  }
  EXPECT_EQ(world->Things().front().get(), keep);
}

TEST_F(StepTest, HandlesOutliveTheirThings) {
  TestThing* a = Add({0, 0});
  const ThingHandle h(a);
  EXPECT_EQ(world->Find(h), a);
  world->ClearAll();
  // A newcomer may take the same memory and even the same id: still gone.
  TestThing* b = Add({0, 0});
  b->id = 1;
  EXPECT_EQ(world->Find(h), nullptr);
  EXPECT_EQ(world->Find(ThingHandle()), nullptr);
  EXPECT_EQ(world->Find(ThingHandle(b)), b);
}

// A handle names a slot and a generation: every way out of the list lets
// the slot go, and a thing that takes the slot again is not the old one.
TEST_F(StepTest, HandlesFindNothingOnceTheirThingLeavesAnyWay) {
  std::vector<TestThing*> made;
  for (int i = 0; i < 4; ++i) made.push_back(Add({10.0 * i, 0}));
  std::vector<ThingHandle> handles(made.begin(), made.end());
  for (std::size_t i = 0; i < made.size(); ++i) EXPECT_EQ(world->Find(handles[i]), made[i]);
  EXPECT_TRUE(ThingHandle(nullptr).IsNull());

  world->Remove(made[1]);
  EXPECT_EQ(world->Find(handles[1]), nullptr);
  made[2]->energy = 0.0;
  ASSERT_TRUE(world->RemoveFirstDead());
  EXPECT_EQ(world->Find(handles[2]), nullptr);
  // Taken out: out of reach while away, and a new handle once back.
  std::unique_ptr<CThing> away = world->Take(made[3]);
  EXPECT_TRUE(ThingHandle(away.get()).IsNull()) << "in no list";
  EXPECT_EQ(world->Find(handles[3]), nullptr);
  world->Add(std::move(away));
  EXPECT_EQ(world->Find(handles[3]), nullptr) << "the old handle stays gone";
  EXPECT_EQ(world->Find(ThingHandle(made[3])), made[3]);
  // Newcomers take the free slots; the handles of those gone stay gone.
  TestThing* c = Add({5, 5});
  TestThing* d = Add({6, 6});
  for (int k : {1, 2}) EXPECT_EQ(world->Find(handles[static_cast<std::size_t>(k)]), nullptr);
  EXPECT_EQ(world->Find(ThingHandle(c)), c);
  EXPECT_EQ(world->Find(ThingHandle(d)), d);
  EXPECT_EQ(world->Find(handles[0]), made[0]);
  // A handle from another world's slots does not reach past this one's.
  auto other = MakeTestWorld();
  for (int i = 0; i < 10; ++i) other->Emplace<TestThing>({0, 0}, 1.0, 0.0);
  EXPECT_EQ(world->Find(ThingHandle(other->Things().back().get())), nullptr);
  const std::vector<std::unique_ptr<CThing>> all = world->TakeAll();
  for (const ThingHandle& h : handles) EXPECT_EQ(world->Find(h), nullptr);
  EXPECT_EQ(world->Find(ThingHandle(c)), nullptr);
}

TEST(Worlds, AreIndependent) {
  auto one = MakeTestWorld();
  auto two = MakeTestWorld();
  one->Emplace<TestThing>({0, 0}, 1.0, 0.0);
  one->rng.Next();
  TestThing* t = two->Emplace<TestThing>({0, 0}, 1.0, 0.0);
  EXPECT_EQ(t->id, 1);
  EXPECT_EQ(two->rng.Next(), 346);
}
