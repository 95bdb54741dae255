// The radio channel: range, addressing, capacity and order.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TestWorld.h"
#include "experiment/StateDump.h"
#include "bot/Prey.h"
#include "radio/WirelessCom.h"

namespace {

packet From(int sender, int receiver, CVector2D origin, int message = 0) {
  packet p;
  p.sender_id = sender;
  p.receiver_id = receiver;
  p.origin = origin;
  p.message = message;
  return p;
}

}  // namespace

TEST(Radio, RangeIsTruncatedDistanceBelow150) {
  EXPECT_TRUE(WirelessCom::InRadioRange({0, 0}, {149.9, 0}));
  EXPECT_FALSE(WirelessCom::InRadioRange({0, 0}, {150.0, 0}));
  EXPECT_TRUE(WirelessCom::InRadioRange({0, 0}, {150.0 - 1e-9, 0}));
}

TEST(Radio, AddressingBroadcastAndSelf) {
  WirelessCom radio;
  radio.Send(From(1, 7, {0, 0}, 10));
  radio.Send(From(1, -1, {0, 0}, 11));
  radio.Send(From(7, -1, {0, 0}, 12));

  std::vector<packet> seven, eight, far;
  radio.Receive(seven, 7, {10, 0});
  radio.Receive(eight, 8, {10, 0});
  radio.Receive(far, 7, {200, 0});
  ASSERT_EQ(seven.size(), 2u);  // its own broadcast is not heard
  EXPECT_EQ(seven[0].message, 10);
  EXPECT_EQ(seven[1].message, 11);
  ASSERT_EQ(eight.size(), 2u);
  EXPECT_EQ(eight[0].message, 11);
  EXPECT_EQ(eight[1].message, 12);
  EXPECT_TRUE(far.empty());
  EXPECT_EQ(radio.Queue().size(), 3u);  // receiving removes nothing
}

TEST(Radio, InboxCapAndWithdrawKeepsOrder) {
  WirelessCom radio;
  for (int i = 0; i < 120; ++i) radio.Send(From(i % 3 + 1, -1, {0, 0}, i));
  std::vector<packet> inbox;
  radio.Receive(inbox, 9, {0, 0});
  ASSERT_EQ(inbox.size(), 100u);
  EXPECT_EQ(inbox.back().message, 99);

  radio.Withdraw(2);
  ASSERT_EQ(radio.Queue().size(), 80u);
  for (std::size_t i = 1; i < radio.Queue().size(); ++i)
    EXPECT_LT(radio.Queue()[i - 1].message, radio.Queue()[i].message);
  for (const packet& p : radio.Queue()) EXPECT_NE(p.sender_id, 2);
}

TEST(Radio, DestroyedThingsPacketsVanishAndReusedIdHearsItsMail) {
  auto world = MakeTestWorld();
  TestThing* a = world->Emplace<TestThing>({0, 0}, 13.0, 0.0);
  world->radio.Send(From(a->id, -1, {0, 0}));
  world->radio.Send(From(5, a->id, {0, 0}));
  const int old_id = a->id;
  a->energy = 0.0;
  ASSERT_TRUE(world->RemoveFirstDead());
  ASSERT_EQ(world->radio.Queue().size(), 1u);

  std::vector<packet> inbox;
  world->radio.Receive(inbox, old_id, {0, 0});  // a newcomer with the same id
  EXPECT_EQ(inbox.size(), 1u);
}

// The indexed engine against the literal one: random queues and operations,
// compared after every call, inbox by inbox and queue by queue.
namespace {

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void ExpectSamePackets(const std::vector<packet>& want, const std::vector<packet>& got,
                       const char* what) {
  ASSERT_EQ(want.size(), got.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(want[i].message, got[i].message) << what << " at " << i;
    EXPECT_EQ(want[i].sender_id, got[i].sender_id) << what << " at " << i;
    EXPECT_EQ(want[i].receiver_id, got[i].receiver_id) << what << " at " << i;
    EXPECT_TRUE(SameBits(want[i].origin.x(), got[i].origin.x())) << what << " at " << i;
    EXPECT_TRUE(SameBits(want[i].origin.y(), got[i].origin.y())) << what << " at " << i;
  }
}

std::vector<packet> Contents(const WirelessCom& radio) {
  return {radio.Queue().begin(), radio.Queue().end()};
}

// Positions that probe the grid and the range test: clumps, the range's
// edge in every rounding, far and huge values, infinities and NaN.
class Places {
 public:
  explicit Places(std::mt19937& rng) : rng_(rng) {}

  CVector2D Any() {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    switch (Pick(20)) {
      case 0:
        return {inf, 5.0};
      case 1:
        return {-inf, -inf};
      case 2:
        return {nan, 0.0};
      case 3:
        return {3.0, nan};
      case 4:
        return {1e300 * Sign(), 1e300 * Sign()};
      case 5:
        return {2.7e9 * Sign() + Uniform(-400, 400), Uniform(-400, 400)};  // grid's edge
      case 6:
        return {1e12 + Uniform(0, 300), 1e12};
      case 7:
        return {std::numeric_limits<double>::max(), 0.0};
      case 8:
      case 9:
        return {77.0, 77.0};  // many on one point
      default:
        return {Uniform(-500, 1500), Uniform(-500, 1000)};
    }
  }
  // Somewhere exactly on, just inside or just outside the range of `from`,
  // on an axis, a diagonal or a cell boundary.
  CVector2D Near(CVector2D from) {
    static constexpr double kOffsets[] = {
        150.0, 149.99999999999997, 150.00000000000003, 149.0, 151.0, 152.0, 0.0, 75.0};
    const double r = kOffsets[Pick(std::size(kOffsets))] * Sign();
    switch (Pick(4)) {
      case 0:
        return from + CVector2D(r, 0.0);
      case 1:
        return from + CVector2D(0.0, r);
      case 2:
        return from + CVector2D(r / std::sqrt(2.0), r / std::sqrt(2.0));
      default:
        return {160.0 * Count(8) + r, 160.0 * Count(8)};
    }
  }
  std::size_t Pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  double Count(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

 private:
  double Uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng_);
  }
  double Sign() { return Pick(2) ? 1.0 : -1.0; }
  std::mt19937& rng_;
};

}  // namespace

TEST(Radio, IndexedEngineMatchesLiteralOnRandomOperations) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    Places places(rng);
    const int ids = 3 + static_cast<int>(places.Pick(40));  // few ids: many share one
    auto some_id = [&] { return static_cast<int>(places.Pick(static_cast<std::size_t>(ids))) - 1; };

    WirelessCom literal, indexed, switching;
    literal.SetEngine(Engine::Literal);
    std::vector<CVector2D> origins;
    int message = 0;
    for (int op = 0; op < 400; ++op) {
      const std::size_t what = places.Pick(100);
      if (what < 45) {
        const int burst = places.Pick(8) == 0 ? 120 : 1;  // now and then enough to fill an inbox
        for (int k = 0; k < burst; ++k) {
          packet p =
              From(some_id(), places.Pick(3) ? -1 : some_id(),
                   places.Pick(4) == 0 && !origins.empty() ? origins[places.Pick(origins.size())]
                                                           : places.Any(),
                   ++message);
          origins.push_back(p.origin);
          literal.Send(p);
          indexed.Send(p);
          switching.Send(p);
        }
      } else if (what < 70) {
        const int id = some_id();
        literal.Withdraw(id);
        indexed.Withdraw(id);
        switching.Withdraw(id);
      } else if (what < 98) {
        const int id = some_id();
        const CVector2D at = places.Pick(3) == 0 || origins.empty()
                                 ? places.Any()
                                 : places.Near(origins[places.Pick(origins.size())]);
        // An inbox may already hold packets: the cap counts them too.
        const std::size_t held = places.Pick(4) == 0 ? places.Pick(103) : 0;
        std::vector<packet> want(held), got(held), got_switching(held);
        literal.Receive(want, id, at);
        indexed.Receive(got, id, at);
        switching.Receive(got_switching, id, at);
        ExpectSamePackets(want, got, "indexed inbox");
        ExpectSamePackets(want, got_switching, "switching inbox");
      } else if (what < 99) {
        switching.SetEngine(switching.EngineKind() == Engine::Literal ? Engine::Indexed : Engine::Literal);
      } else {
        literal.Clear();
        indexed.Clear();
        switching.Clear();
        origins.clear();
      }
      EXPECT_EQ(literal.Queue().size(), indexed.Queue().size());
      EXPECT_EQ(literal.Queue().size(), switching.Queue().size());
      if (const std::size_t n = literal.Queue().size(); n > 0) {
        const std::size_t k = places.Pick(n);  // by index, also with gaps left by withdrawals
        EXPECT_EQ(literal.Queue()[k].message, indexed.Queue()[k].message);
        EXPECT_EQ(literal.Queue()[k].message, switching.Queue()[k].message);
      }
      if (op % 16 == 0 || op == 399) {
        ExpectSamePackets(Contents(literal), Contents(indexed), "indexed queue");
        ExpectSamePackets(Contents(literal), Contents(switching), "switching queue");
      }
      if (HasFailure()) return;
    }
  }
}

// Receivers seen from the corners of the indexed engine's cells, the far
// edges of a query's span: a corner just inside, on or just outside the
// range, an origin on it and others all round the receiver about the range's
// edge, at small and large ranges; and packets withdrawn among them, which
// must stay unheard.
TEST(Radio, IndexedEngineHearsAllRoundTheCellCorners) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> quarter(0, 3.141592653589793 / 2);
  std::uniform_real_distribution<double> turn(0, 2 * 3.141592653589793);
  const double edges[] = {-1.0, -0.5, -1e-9, 0.0, 1e-9, 0.5};
  auto edge = [&] { return edges[rng() % std::size(edges)]; };
  for (const int range : {1, 2, 60, 149, 150, 151}) {
    SCOPED_TRACE(range);
    for (int trial = 0; trial < 200; ++trial) {
      // The corner lies up and right of the receiver, or up and left, ...
      const CVector2D corner(160.0 * (trial % 5 - 2), 160.0 * (trial % 3 - 1));
      const double a = quarter(rng) + (trial / 15 % 4) * 3.141592653589793 / 2;
      const double d = range + edge();
      const CVector2D at = corner - CVector2D(d * std::cos(a), d * std::sin(a));
      WirelessCom literal, indexed;
      literal.SetEngine(Engine::Literal);
      auto send = [&](const packet& p) {
        literal.Send(p);
        indexed.Send(p);
      };
      send(From(1, -1, corner, 1));
      send(From(2, -1, corner + CVector2D(1e-9, -1e-9), 2));
      send(From(2, -1, corner + CVector2D(-1e-9, 1e-9), 3));
      for (int k = 0; k < 60; ++k) {
        const double b = turn(rng), e = range + edge();
        send(From(k % 30, -1, at + CVector2D(e * std::cos(b), e * std::sin(b)), 10 + k));
      }
      literal.Withdraw(7);
      indexed.Withdraw(7);
      std::vector<packet> want, got;
      literal.Receive(want, 99, at, range);
      indexed.Receive(got, 99, at, range);
      ExpectSamePackets(want, got, "inbox");
      if (HasFailure()) return;
    }
  }
}

// Long traffic of the kinds a world makes, long enough for the indexed
// engine to tidy itself several times over: bots that withdraw and send
// again step after step, one packet that nobody withdraws holding the
// queue's front, and ids and places that are used once and never again.
TEST(Radio, IndexedEngineMatchesLiteralOverLongTraffic) {
  enum class Kind { Steady, StuckFront, Passing };
  for (const Kind kind : {Kind::Steady, Kind::StuckFront, Kind::Passing}) {
    SCOPED_TRACE(static_cast<int>(kind));
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> field(0, 1200), step(-6, 6);
    WirelessCom literal, indexed;
    literal.SetEngine(Engine::Literal);
    WirelessCom* const both[] = {&literal, &indexed};
    auto send = [&](const packet& p) {
      for (WirelessCom* radio : both) radio->Send(p);
    };
    auto withdraw = [&](int id) {
      for (WirelessCom* radio : both) radio->Withdraw(id);
    };
    auto receive = [&](int id, CVector2D at) {
      std::vector<packet> want, got;
      literal.Receive(want, id, at);
      indexed.Receive(got, id, at);
      ExpectSamePackets(want, got, "inbox");
    };
    int message = 0;
    if (kind == Kind::StuckFront) send(From(-7, -1, {600, 600}, ++message));

    if (kind == Kind::Passing) {
      // Each id and each cell once: the indexed engine's tables fill with
      // entries that no longer hold packets.
      for (int id = 0; id < 6000; ++id) {
        const CVector2D at(id * 170.0, (id % 7) * 170.0);
        send(From(id, -1, at, ++message));
        send(From(id, id + 1, at, ++message));
        receive(id + 1, at + CVector2D(100, 0));
        if (id > 0) withdraw(id - 1);
        if (HasFailure()) return;
      }
    } else {
      std::vector<CVector2D> bots(90);
      for (CVector2D& at : bots) at = {field(rng), field(rng) / 2};
      for (int round = 0; round < 60; ++round)
        for (std::size_t i = 0; i < bots.size(); ++i) {
          const int id = static_cast<int>(i % 60);  // some share an id
          withdraw(id);
          receive(id, bots[i]);
          bots[i] += CVector2D(step(rng), step(rng));
          send(From(id, -1, bots[i], ++message));
          send(From(id, static_cast<int>(rng() % 60), bots[i], ++message));
          send(From(id, static_cast<int>(rng() % 60), bots[i], ++message));
          if (HasFailure()) return;
        }
    }
    ExpectSamePackets(Contents(literal), Contents(indexed), "queue");
  }
}

// The radio's use by a world: bots stepping in list order, hearing what
// earlier bots sent in the same step, dying and withdrawing in their
// destructors, sharing ids, in a clump dense enough to fill inboxes and
// with some far out of the field.
TEST(Radio, WorldsRunTheSameUnderEitherEngine) {
  auto run = [](Engine engine) {
    auto world = MakeTestWorld(7);
    // The world's engine chooses its radio's at every step.
    world->SetEngine(engine);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> clump(380, 480), field(0, 900), energy(5, 60);
    for (int i = 0; i < 100; ++i) {
      const bool far = i % 20 == 0;
      const CVector2D at = far     ? CVector2D(3e9 + i, -1e12)
                           : i % 3 ? CVector2D(clump(rng), clump(rng))
                                   : CVector2D(field(rng), field(rng) / 2);
      CPrey* bot = world->Emplace<CPrey>(at, kBotRadius, field(rng) * 0.01);
      bot->energy = energy(rng);
      if (i % 7 == 0) bot->id = 5;  // as if ids had wrapped
    }
    std::vector<std::string> frames;
    for (int step = 0; step < 60; ++step) {
      world->SingleStep();
      std::ostringstream dump;
      WriteStateDump(dump, *world);
      for (const packet& p : world->radio.Queue())
        dump << p.sender_id << ' ' << p.receiver_id << ' ' << p.phase << ' ' << p.message << '\n';
      frames.push_back(dump.str());
    }
    return frames;
  };
  const std::vector<std::string> literal = run(Engine::Literal), indexed = run(Engine::Indexed);
  ASSERT_EQ(literal.size(), indexed.size());
  for (std::size_t i = 0; i < literal.size(); ++i)
    ASSERT_EQ(literal[i], indexed[i]) << "step " << i;
}
