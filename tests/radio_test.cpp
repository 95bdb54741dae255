// The radio channel: range, addressing, capacity and order.

#include <gtest/gtest.h>

#include "TestWorld.h"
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
