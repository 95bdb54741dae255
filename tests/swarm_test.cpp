// The swarm protocol: handshake, heartbeats, leadership and the swarm
// messages.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "TempDir.h"
#include "TestWorld.h"
#include "bot/Prey.h"

namespace {

// Seeds whose first draw is even (a bot in state 0 or 1 invites) or odd
// (it listens).
constexpr std::uint32_t kInvite = 1;
constexpr std::uint32_t kListen = 4;

// The radio part of a bot's Step followed by UpdateSwarm, with the state
// draw fixed by `seed` when one is given.
void SwarmStep(CPrey& bot, std::optional<std::uint32_t> seed = std::nullopt) {
  // Replaces the world's whole generator, so the very next draw is the one the seed was chosen
  // for. Without a seed the generator runs on from where it was.
  if (seed) bot.world->rng = Random(*seed);
  bot.inbox.clear();
  // The bot's records of its previous step leave the queue before it listens and sends again.
  // Until then the other bots can hear them, which is how the turns in the handshake test reach
  // each other.
  bot.world->radio.Withdraw(bot.id);
  bot.world->radio.Receive(bot.inbox, bot.id, bot.Location());
  bot.UpdateSwarm();
}

// Gives copies in queue order, so tests may index the result by order of sending and keep it after
// later steps have changed the queue.
std::vector<packet> Sent(const World& world, int sender, int phase) {
  std::vector<packet> out;
  for (const packet& p : world.radio.Queue())
    if (p.sender_id == sender && p.phase == phase) out.push_back(p);
  return out;
}

// The fields not set here keep the packet's defaults. A receiver of -1 is what invitations and
// answers carry, as they are meant for no bot in particular.
packet Record(int sender, int receiver, int phase) {
  packet p;
  p.sender_id = sender;
  p.receiver_id = receiver;
  p.phase = phase;
  return p;
}

// A heartbeat has the same phase as the confirmation that ends a handshake, so counts of phConfirm
// records take in both. The default slot 2 is the one a leader gives its first mate.
packet Heartbeat(int sender, int receiver, bool from_leader, CVector2D at = {}, int slot = 2,
                 double heading = 0.0) {
  packet p = Record(sender, receiver, phConfirm);
  p.from_leader = from_leader;
  p.location = at;
  p.slot = slot;
  p.heading = heading;
  return p;
}

// Receiver 0 does not matter here, because the tests put these records straight into an inbox and
// do not go through the radio.
packet Message(int sender, int message) {
  packet p = Record(sender, 0, phSwarm);
  p.message = message;
  return p;
}

// Skips the handshake. The mates are mere ids and need not exist in the world: a mate counts as
// alive when the inbox holds a heartbeat with its id. The world owns the bot returned.
CPrey* InSwarm(World& world, CVector2D at, std::vector<int> mates) {
  CPrey* bot = world.Emplace<CPrey>(at, kBotRadius, 0.0);
  bot->swarm_state = ssInSwarm;
  bot->swarm_members = std::move(mates);
  return bot;
}

}  // namespace

// The bots take turns, each reading what the other sent on its last turn: invite, answer, accept,
// confirm. A seed is given for the first turn of each, since the draw between inviting and
// listening belongs to the first two states.
TEST(Handshake, TwoBotsBecomeMutualMatesAndOneLeads) {
  auto world = MakeTestWorld();
  CPrey* a = world->Emplace<CPrey>({100, 100}, kBotRadius, 0.0);
  CPrey* b = world->Emplace<CPrey>({200, 100}, kBotRadius, 0.0);

  SwarmStep(*a, kInvite);
  EXPECT_EQ(a->swarm_state, ssInvited);
  ASSERT_EQ(Sent(*world, a->id, phInvite).size(), 1u);
  EXPECT_EQ(Sent(*world, a->id, phInvite)[0].receiver_id, -1);

  SwarmStep(*b, kListen);
  EXPECT_EQ(b->swarm_state, ssAnswered);
  ASSERT_EQ(Sent(*world, b->id, phAnswer).size(), 1u);
  EXPECT_EQ(Sent(*world, b->id, phAnswer)[0].receiver_id, -1);

  SwarmStep(*a);
  EXPECT_EQ(a->swarm_state, ssInSwarm);
  EXPECT_EQ(a->swarm_members, std::vector<int>{b->id});
  ASSERT_EQ(Sent(*world, a->id, phAccept).size(), 1u);
  EXPECT_EQ(Sent(*world, a->id, phAccept)[0].receiver_id, b->id);

  SwarmStep(*b);
  EXPECT_EQ(b->swarm_state, ssInSwarm);
  EXPECT_EQ(b->swarm_members, std::vector<int>{a->id});
  EXPECT_EQ(Sent(*world, b->id, phConfirm).size(), 1u);
  // Joining settles no leadership. That comes on a later step, when a bot already in the swarm
  // goes through the heartbeats and finds one from a leader or none.
  EXPECT_FALSE(a->leader);
  EXPECT_FALSE(b->leader);

  // A hears the confirmation (a heartbeat not from a leader) and leads.
  SwarmStep(*a);
  EXPECT_TRUE(a->leader);
  // A new leader raises the world's counter and takes the result as its swarm number, here 0 to 1.
  EXPECT_EQ(a->swarm_number, 1);
  EXPECT_EQ(world->swarm_counter, 1);
  ASSERT_EQ(Sent(*world, a->id, phConfirm).size(), 1u);
  const packet beat = Sent(*world, a->id, phConfirm)[0];
  EXPECT_TRUE(beat.from_leader);
  EXPECT_EQ(beat.slot, 2);
  EXPECT_EQ(beat.location, a->Location());
  EXPECT_EQ(Sent(*world, a->id, phInvite).size(), 1u);  // room for more mates

  // B hears the leader and follows in slot 2.
  SwarmStep(*b);
  EXPECT_FALSE(b->leader);
  EXPECT_EQ(b->formation_slot, 2);
  EXPECT_EQ(b->leader_location, a->Location());
  EXPECT_FALSE(Sent(*world, b->id, phConfirm)[0].from_leader);

  // Leadership has to hold once settled: if A lost it and won it back in these rounds,
  // swarm_counter would go past 1.
  for (int i = 0; i < 3; ++i) {
    SwarmStep(*a);
    SwarmStep(*b);
  }
  EXPECT_TRUE(a->leader);
  EXPECT_FALSE(b->leader);
  EXPECT_EQ(a->swarm_members, std::vector<int>{b->id});
  EXPECT_EQ(b->swarm_members, std::vector<int>{a->id});
  EXPECT_EQ(world->swarm_counter, 1);
}

TEST(Handshake, UnansweredStatesFallBackToInviting) {
  auto world = MakeTestWorld();
  CPrey* bot = world->Emplace<CPrey>({100, 100}, kBotRadius, 0.0);
  // The bot is alone, so its inbox is empty. A single step without a reply is enough to fall back,
  // and the second round shows the same for the answering side.
  for (const int state : {ssInvited, ssAnswered}) {
    bot->swarm_state = state;
    SwarmStep(*bot);
    EXPECT_EQ(bot->swarm_state, ssInvite);
    EXPECT_TRUE(bot->swarm_members.empty());
  }
  // A listener that hears nothing keeps listening.
  SwarmStep(*bot, kListen);
  EXPECT_EQ(bot->swarm_state, ssListen);
  EXPECT_TRUE(world->radio.Queue().empty());
}

TEST(Handshake, WholeWorldStepsFormASwarm) {
  auto world = MakeTestWorld();
  world->field_width = 0;
  CPrey* a = world->Emplace<CPrey>({100, 100}, kBotRadius, 0.0);
  CPrey* b = world->Emplace<CPrey>({180, 100}, kBotRadius, kPi);
  int steps = 0;
  // No seed is set, so both bots may invite or both may listen for some steps, and the number of
  // steps is not fixed. The unequal leader flags mean that exactly one leads. The limit of 100
  // ends the loop if that never happens.
  while (steps < 100 && !(a->swarm_state == ssInSwarm && b->swarm_state == ssInSwarm &&
                          a->leader != b->leader)) {
    world->SingleStep();
    ++steps;
  }
  ASSERT_LT(steps, 100);
  EXPECT_EQ(a->swarm_members, std::vector<int>{b->id});
  EXPECT_EQ(b->swarm_members, std::vector<int>{a->id});
}

TEST(Heartbeats, MissingHeartbeatDropsTheMate) {
  auto world = MakeTestWorld();
  CPrey* bot = InSwarm(*world, {100, 100}, {7, 8});
  bot->leader = true;
  // Mate 8 is silent for this one step, and that is enough to drop it.
  bot->inbox = {Heartbeat(7, bot->id, false)};
  bot->UpdateSwarm();
  EXPECT_EQ(bot->swarm_members, std::vector<int>{7});
  EXPECT_EQ(bot->swarm_state, ssInSwarm);
  EXPECT_TRUE(bot->leader);
  EXPECT_EQ(world->swarm_counter, 0);  // still the same leadership

  // UpdateSwarm leaves heartbeats in the inbox. Without this line the one from 7 would count a
  // second time and keep the mate alive.
  bot->inbox.clear();
  bot->UpdateSwarm();
  EXPECT_TRUE(bot->swarm_members.empty());
  EXPECT_EQ(bot->swarm_state, ssInvite);
  // Alone, it leads nothing and starts from a fresh table this very step.
  bot->behavior.table[4].prob = 0.5;
  bot->DecideAndAct();
  EXPECT_FALSE(bot->leader);
  EXPECT_EQ(bot->behavior.table[4].prob, 0.01);
}

TEST(Heartbeats, TwoLeadersTheFirstIsFollowedTheSecondIsToldSo) {
  auto world = MakeTestWorld();
  CPrey* bot = InSwarm(*world, {100, 100}, {1, 2, 3});
  bot->leader = true;
  // The order in the inbox decides, not the order of the mates: bot 1 is the first sender that
  // claims to lead, so its location, slot and heading are adopted, and bot 2 is the one told to
  // follow.
  bot->inbox = {Heartbeat(3, bot->id, false), Heartbeat(1, bot->id, true, {50, 60}, 3, 0.7),
                Heartbeat(2, bot->id, true, {300, 60}, 2, 1.5)};
  bot->UpdateSwarm();
  EXPECT_FALSE(bot->leader);
  EXPECT_EQ(bot->leader_location, CVector2D(50, 60));
  EXPECT_EQ(bot->formation_slot, 3);
  EXPECT_EQ(bot->leader_heading, 0.7);
  EXPECT_EQ(bot->swarm_members, (std::vector<int>{1, 2, 3}));

  const std::vector<packet> follows = Sent(*world, bot->id, phSwarm);
  // The heartbeats are gone through once for each mate, and each pass meets bot 2 as a further
  // leader: 3 mates times 1 other leader gives 3 records. They pass on the adopted leader's place,
  // not this bot's own.
  ASSERT_EQ(follows.size(), 3u);  // one per mate examined
  for (const packet& f : follows) {
    EXPECT_EQ(f.message, smFollow);
    EXPECT_EQ(f.receiver_id, 2);
    EXPECT_FALSE(f.from_leader);
    EXPECT_EQ(f.location, CVector2D(50, 60));
    EXPECT_EQ(f.heading, 0.7);
    EXPECT_EQ(f.slot, 0);
  }
  // Heartbeats to the three mates, none as leader; no invitation with three.
  const std::vector<packet> beats = Sent(*world, bot->id, phConfirm);
  ASSERT_EQ(beats.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(beats[i].receiver_id, bot->swarm_members[i]);
    // The slot is the mate's place in the list plus 2, so these three get 2, 3 and 4.
    EXPECT_EQ(beats[i].slot, static_cast<int>(i) + 2);
    EXPECT_FALSE(beats[i].from_leader);
  }
  EXPECT_TRUE(Sent(*world, bot->id, phInvite).empty());
}

namespace {

// What a bot in a swarm does with `members` and `inbox`, step by step, each
// step that looks in the inbox scanning it whole, and the heartbeats
// examined mate by mate: every record sent (phase and addressee, in
// order), the mates and the inbox after, and the leader adopted.
struct StepByStep {
  std::vector<std::pair<int, int>> sent;
  std::vector<int> members;
  std::vector<std::pair<int, int>> inbox;  // sender and phase
  // The three fields after this one mean something only when it is true.
  bool got_leader = false;
  CVector2D leader_location;
  int formation_slot = 0;
  double leader_heading = 0.0;
};

// Both arguments are copies, as the function edits them while it works. The order of the blocks is
// the order of the records in `sent`, which the test compares one by one, so moving a block
// changes what is expected.
StepByStep InSwarmStepByStep(std::vector<int> members, std::vector<packet> inbox) {
  StepByStep out;
  const auto is_mate = [&members](int id) { return std::find(members.begin(), members.end(), id) != members.end(); };
  // Gives an iterator into `inbox`, which an erase makes invalid. Each block below therefore reads
  // the sender before it erases the record.
  const auto first = [&inbox](int phase, auto also) {
    return std::find_if(inbox.begin(), inbox.end(), [&](const packet& p) { return p.phase == phase && also(p); });
  };
  const auto any = [](const packet&) { return true; };
  const auto stranger = [&](const packet& p) { return !is_mate(p.sender_id); };
  if (members.size() < 3) out.sent.push_back({phInvite, -1});
  // The limit for answering is one higher than for inviting: with three mates a bot no longer
  // invites but still answers, and takes the invitation out of the inbox. An invitation from a
  // mate is answered too.
  if (members.size() < 4) {
    if (auto it = first(phInvite, any); it != inbox.end()) {
      out.sent.push_back({phAnswer, -1});
      inbox.erase(it);
    }
  }
  // The newcomers are held back until the heartbeats are done. So both size checks see the old
  // list, and two mates can become four in one step, and a newcomer is not dropped for having sent
  // no heartbeat yet.
  std::optional<int> joining_a, joining_b;
  // When there is no room, the answer is not taken and stays in the inbox.
  if (auto it = first(phAnswer, stranger); it != inbox.end() && members.size() < 3) {
    out.sent.push_back({phAccept, it->sender_id});
    joining_a = it->sender_id;
    inbox.erase(it);
  }
  if (auto it = first(phAccept, stranger); it != inbox.end() && members.size() < 3) {
    out.sent.push_back({phConfirm, it->sender_id});
    joining_b = it->sender_id;
    inbox.erase(it);
  }
  int adopted = 0;
  // A copy, because `members` shrinks inside the loop. The number of passes, and with it the
  // number of follow records, stays that of the mates at the start, even when some are dropped.
  const std::vector<int> mates = members;
  for (int mate : mates) {
    bool alive = false;
    for (const packet& r : inbox) {
      if (r.phase != phConfirm) continue;
      // The sender need not be a mate to be adopted as leader. Adoption happens once, in the first
      // pass; later passes skip the adopted sender and send the follow records again for the
      // others.
      if (r.from_leader) {
        if (!out.got_leader) {
          out.got_leader = true;
          out.leader_location = r.location;
          out.formation_slot = r.slot;
          out.leader_heading = r.heading;
          adopted = r.sender_id;
        } else if (r.sender_id != adopted) {
          out.sent.push_back({phSwarm, r.sender_id});
        }
      }
      if (r.sender_id == mate) alive = true;
    }
    // Removes every entry with this id, so a silent mate listed twice is gone after its first
    // pass, and its second pass finds nothing to erase.
    if (!alive) std::erase(members, mate);
  }
  if (joining_a && !is_mate(*joining_a)) members.push_back(*joining_a);
  // One stranger may have both answered and accepted. It has then just been added as joining_a,
  // and this check keeps it from being listed twice, though both replies were sent.
  if (joining_b && !is_mate(*joining_b)) members.push_back(*joining_b);
  // Runs after the changes to the list: dropped mates get no heartbeat, and newcomers get one in
  // the same step.
  for (int mate : members) out.sent.push_back({phConfirm, mate});
  out.members = members;
  for (const packet& p : inbox) out.inbox.push_back({p.sender_id, p.phase});
  return out;
}

}  // namespace

// A bot in a swarm scans its inbox once for the handshake records it takes
// and the heartbeats, and sends each further mate's follow records from
// what that scan kept: the same records, in the same order, the same mates,
// inbox and leader as step by step, also past the follow records and the
// mates the scan keeps (16 and 64), with a mate listed twice, and with
// records of every phase mixed.
TEST(Heartbeats, OneScanDoesWhatEachStepsScanDid) {
  struct Case {
    std::string name;
    std::vector<int> members;
    std::vector<packet> inbox;
  };
  std::vector<Case> cases;
  for (int others : {16, 17, 20}) {
    // Leaders besides the first: as many follow records as are kept, and more.
    Case many{std::to_string(others) + " other leaders", {1, 2, 3}, {}};
    // The leader with s = 0 is adopted and the rest are told to follow. With 16 others that makes
    // 16 follow records for each of the three mates, 48 in all.
    for (int s = 0; s <= others; ++s) many.inbox.push_back(Heartbeat(100 + s, 0, true, {1.0 * s, 2.0}, s, 0.1 * s));
    many.inbox.push_back(Heartbeat(2, 0, false));
    cases.push_back(many);
  }
  {
    // Seventy mates, some twice, heard and not on either side of the 64th.
    Case crowd{"seventy mates", {}, {}};
    // Id 501 stands at places 1 and 68, one on each side of the 64th, and is not heard, so both
    // entries must go. Of those heard, 0, 3 and 504 stand early in the list and 69 stands last.
    // Bot 69 is adopted as leader, and 900 gets a follow record for each of the 70 mates.
    for (int m = 0; m < 70; ++m) crowd.members.push_back(m % 3 == 0 ? m : 500 + m % 67);
    for (int s : {0, 3, 504, 566, 69, 568}) crowd.inbox.push_back(Heartbeat(s, 0, s == 69));
    crowd.inbox.push_back(Heartbeat(900, 0, true));
    cases.push_back(crowd);
  }
  // Without mates there is no pass over the heartbeats, so neither leader is adopted or told
  // anything. Bot 7 still joins through its answer.
  cases.push_back({"no mates", {}, {Heartbeat(5, 0, true), Heartbeat(6, 0, true), Record(7, -1, phAnswer)}});
  cases.push_back({"the adopted leader twice", {5, 6}, {Heartbeat(5, 0, true), Heartbeat(6, 0, true), Heartbeat(5, 0, true)}});
  // Bot 1's answer is passed over and stays in the inbox. Bot 3 is accepted and 4 confirmed, while
  // 2 is dropped as silent, which leaves the mates 1, 3 and 4. Bot 4's own answer also stays, as
  // one answer is taken per step.
  cases.push_back({"a mate's answer, then a stranger's", {1, 2},
                   {Record(1, -1, phAnswer), Record(4, -1, phAccept), Record(3, -1, phAnswer), Record(0, -1, phInvite),
                    Record(4, -1, phAnswer), Heartbeat(1, 0, false)}});
  // The fixed seed makes the same cases on every run of a build, so a failing one can be found
  // again by its name.
  std::mt19937 gen(19);
  for (int c = 0; c < 300; ++c) {
    Case random{"random " + std::to_string(c), {}, {}};
    const int mates = static_cast<int>(gen() % 6);
    // Ids from such a small range make repeated mates common, while senders 8 and 9 can never be
    // mates.
    for (int m = 0; m < mates; ++m) random.members.push_back(static_cast<int>(gen() % 8));
    const int records = static_cast<int>(gen() % 30);
    for (int r = 0; r < records; ++r) {
      packet p = Heartbeat(static_cast<int>(gen() % 10), 0, gen() % 3 == 0, {1.0 * r, 0.0}, r, 0.5 * r);
      // The leader flag is left as it was, so records of other phases may carry it too. The scan
      // has to check the phase before it believes the flag.
      if (gen() % 2 == 0) p.phase = static_cast<int>(gen() % 5);
      random.inbox.push_back(p);
    }
    cases.push_back(random);
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto world = MakeTestWorld();
    CPrey* bot = InSwarm(*world, {100, 100}, c.members);
    bot->leader = true;  // a bot that hears no leader stays one: no new file
    bot->inbox = c.inbox;
    const StepByStep want = InSwarmStepByStep(c.members, c.inbox);
    bot->UpdateSwarm();

    std::vector<std::pair<int, int>> sent;
    for (const packet& p : world->radio.Queue()) {
      if (p.sender_id != bot->id) continue;
      sent.push_back({p.phase, p.receiver_id});
      if (p.phase == phSwarm) {
        EXPECT_EQ(p.message, smFollow);
        EXPECT_EQ(p.location, want.leader_location);
        EXPECT_EQ(p.heading, want.leader_heading);
      }
    }
    EXPECT_EQ(sent, want.sent);
    EXPECT_EQ(bot->swarm_members, want.members);
    std::vector<std::pair<int, int>> inbox;
    for (const packet& p : bot->inbox) inbox.push_back({p.sender_id, p.phase});
    // Taken handshake records must be gone and the others must keep their order.
    EXPECT_EQ(inbox, want.inbox);
    EXPECT_EQ(bot->leader, !want.got_leader);
    if (want.got_leader) {
      EXPECT_EQ(bot->leader_location, want.leader_location);
      EXPECT_EQ(bot->formation_slot, want.formation_slot);
      EXPECT_EQ(bot->leader_heading, want.leader_heading);
    }
  }
}

TEST(Heartbeats, FullSwarmAnswersButTakesNobody) {
  auto world = MakeTestWorld();
  CPrey* bot = InSwarm(*world, {100, 100}, {1, 2, 3});
  bot->inbox = {Record(9, -1, phInvite), Record(10, -1, phAnswer), Record(11, bot->id, phAccept),
                Heartbeat(1, bot->id, false), Heartbeat(2, bot->id, false),
                Heartbeat(3, bot->id, false)};
  bot->UpdateSwarm();
  EXPECT_EQ(bot->swarm_members, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Sent(*world, bot->id, phAnswer).size(), 1u);
  EXPECT_TRUE(Sent(*world, bot->id, phAccept).empty());
  EXPECT_TRUE(Sent(*world, bot->id, phInvite).empty());
  // Confirming the acceptance from 11 would add a fourth record of this phase.
  EXPECT_EQ(Sent(*world, bot->id, phConfirm).size(), 3u);  // heartbeats only
}

TEST(Heartbeats, TwoMatesGainOneByAcceptanceAndOneByConfirmation) {
  auto world = MakeTestWorld();
  CPrey* bot = InSwarm(*world, {100, 100}, {1, 2});
  bot->inbox = {Record(1, -1, phAnswer),  // from a mate: ignored
                Record(10, -1, phAnswer), Record(11, bot->id, phAccept),
                Heartbeat(1, bot->id, false), Heartbeat(2, bot->id, false)};
  bot->UpdateSwarm();
  // Newcomers go behind the old mates, the one whose answer was accepted before the one whose
  // acceptance was confirmed.
  EXPECT_EQ(bot->swarm_members, (std::vector<int>{1, 2, 10, 11}));
  ASSERT_EQ(Sent(*world, bot->id, phAccept).size(), 1u);
  EXPECT_EQ(Sent(*world, bot->id, phAccept)[0].receiver_id, 10);
  // The confirmation to 11 and a heartbeat to each of the four mates.
  const std::vector<packet> threes = Sent(*world, bot->id, phConfirm);
  // Bot 11 appears twice: first in the confirmation, then in the last heartbeat, whose slot is its
  // place 3 plus 2.
  ASSERT_EQ(threes.size(), 5u);
  EXPECT_EQ(threes[0].receiver_id, 11);
  EXPECT_EQ(threes[4].slot, 5);  // a slot no formation has
}

TEST(Leadership, NewLeaderStartsASwarmFile) {
  TempDir dir;
  std::filesystem::create_directory(dir / "Learning_Output");
  auto world = MakeTestWorld();
  world->output_dir = dir.path();
  world->swarm_counter = 4;
  // Any value but 0 would do: it shows that a new leadership starts the row count afresh.
  world->swarm_row_counter = 33;
  CPrey* bot = InSwarm(*world, {100, 100}, {7});
  bot->inbox = {Heartbeat(7, bot->id, false)};
  bot->UpdateSwarm();
  EXPECT_TRUE(bot->leader);
  EXPECT_EQ(bot->swarm_number, 5);
  EXPECT_EQ(world->swarm_row_counter, 0);
  bot->PerformBehavior();
  const auto lines = ReadLines(dir / "Learning_Output" / "SwarmFile_5.txt");
  EXPECT_EQ(lines.size(), 14u);  // Pattern-Based: eight header lines, six rows

  // A follow record ends the leadership; the next one is a new file.
  bot->inbox = {Heartbeat(7, bot->id, false), Message(7, smFollow)};
  // UpdateSwarm does not act on swarm messages, so the bot still leads after it. The follow record
  // takes effect in PerformBehavior.
  bot->UpdateSwarm();
  EXPECT_TRUE(bot->leader);
  bot->PerformBehavior();
  EXPECT_FALSE(bot->leader);
  EXPECT_EQ(ReadLines(dir / "Learning_Output" / "SwarmFile_5.txt").size(), 14u);
  bot->inbox = {Heartbeat(7, bot->id, false)};
  bot->UpdateSwarm();
  EXPECT_EQ(bot->swarm_number, 6);
  EXPECT_TRUE(std::filesystem::exists(dir / "Learning_Output" / "SwarmFile_6.txt"));
}

TEST(SwarmMessages, EnergyRequestsAndGifts) {
  struct Case {
    double requester_energy;
    double given;
    double own_after;
  } cases[] = {{10.0, 2.0, 18.0}, {19.99, 2.0, 18.0}, {20.0, 0.0, 20.0}, {30.0, 0.0, 20.0}};
  // A requester below 20, which is also the giver's own energy here, gets 2. At exactly 20 it gets
  // nothing, but a gift record with 0 is sent all the same.
  for (const Case& c : cases) {
    auto world = MakeTestWorld();
    CPrey* bot = InSwarm(*world, {100, 100}, {7});
    // Moving costs energy, so the exact comparisons below hold only while the bot stays where it
    // is.
    bot->formation_slot = 0;
    bot->leader_location = bot->Location();  // in place: no formation move
    bot->energy = 20.0;
    packet request = Message(7, smEnergyRequest);
    request.energy = c.requester_energy;
    bot->inbox = {request};
    bot->DecideAndAct();
    EXPECT_EQ(bot->energy, c.own_after) << c.requester_energy;
    const std::vector<packet> gifts = Sent(*world, bot->id, phSwarm);
    ASSERT_EQ(gifts.size(), 1u);
    EXPECT_EQ(gifts[0].message, smEnergyGift);
    EXPECT_EQ(gifts[0].receiver_id, 7);
    EXPECT_EQ(gifts[0].energy_given, c.given);
    EXPECT_EQ(gifts[0].origin, bot->Location());

    // The requester gains only from a real gift.
    CPrey* requester = InSwarm(*world, {100, 100}, {bot->id});
    requester->formation_slot = 0;
    requester->leader_location = requester->Location();
    requester->energy = 16.0;
    // The gift is addressed to 7 and not to this bot, yet it counts: DecideAndAct takes what is in
    // the inbox without looking at the addressee.
    requester->inbox = gifts;
    requester->DecideAndAct();
    EXPECT_EQ(requester->energy, 16.0 + c.given);
  }
}

TEST(SwarmMessages, EnergyFoundFillsOnlyAnEmptyReading) {
  for (const bool already_seen : {false, true}) {
    auto world = MakeTestWorld();
    CPrey* bot = InSwarm(*world, {100, 100}, {7});
    bot->formation_slot = 0;
    bot->leader_location = bot->Location();
    // A reference into the bot's own sensors, so the checks at the end see what DecideAndAct wrote
    // there.
    SensorReading& seen = bot->sensor_array->energy_reading;
    if (already_seen) {
      seen.detected = true;
      seen.location = {130, 100};
      seen.bearing = 0.0;
    }
    packet found = Message(7, smEnergyFound);
    // With y growing downwards, this point lies 60 above the bot at (100, 100). Its bearing is
    // therefore 90, in degrees, unlike headings, which are in radians.
    found.location = {100, 40};  // straight above
    bot->inbox = {found};
    bot->DecideAndAct();
    EXPECT_TRUE(seen.detected);
    EXPECT_EQ(seen.location, already_seen ? CVector2D(130, 100) : CVector2D(100, 40));
    EXPECT_EQ(seen.bearing, already_seen ? 0.0 : 90.0);
  }
}

TEST(SwarmMessages, FollowRecordEndsLeadership) {
  auto world = MakeTestWorld();
  CPrey* bot = InSwarm(*world, {100, 100}, {7});
  bot->leader = true;
  // UpdateSwarm is not run here, so the missing heartbeat does not cost the bot its mate, and the
  // new leader data can come only from this record.
  packet follow = Message(7, smFollow);
  follow.location = {103, 100};
  follow.heading = 0.0;
  follow.slot = 0;
  bot->inbox = {follow};
  bot->DecideAndAct();
  EXPECT_FALSE(bot->leader);
  EXPECT_EQ(bot->leader_location, CVector2D(103, 100));
  EXPECT_EQ(bot->formation_slot, 0);
}

TEST(SwarmMessages, LoneBotHandlesNone) {
  auto world = MakeTestWorld();
  CPrey* bot = world->Emplace<CPrey>({100, 100}, kBotRadius, 0.0);
  bot->energy = 20.0;
  packet gift = Message(7, smEnergyGift);
  gift.energy_given = 2.0;
  packet request = Message(7, smEnergyRequest);
  request.energy = 1.0;
  // Each record would leave its own trace if it were handled: the gift would add 2 to the energy,
  // the request would put a reply in the queue, and the follow record would overwrite
  // leader_location.
  bot->inbox = {gift, request, Message(7, smFollow)};
  bot->leader_location = {1, 2};
  bot->DecideAndAct();
  EXPECT_LT(bot->energy, 20.0);  // moved or turned, gained nothing
  EXPECT_EQ(bot->leader_location, CVector2D(1, 2));
  EXPECT_TRUE(world->radio.Queue().empty());
}
