// The swarm protocol: the four-phase handshake, heartbeats that keep links
// alive, leadership, and the swarm messages a bot handles while deciding.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "Behavior.h"
#include "LearningFiles.h"
#include "Prey.h"
#include "world/World.h"

namespace {

bool Contains(const std::vector<int>& ids, int id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void AddOnce(std::vector<int>& ids, int id) {
  if (!Contains(ids, id)) ids.push_back(id);
}

// The first inbox record matching `pred`, or end().
template <class Pred>
std::vector<packet>::iterator FindRecord(std::vector<packet>& inbox, Pred pred) {
  return std::find_if(inbox.begin(), inbox.end(), pred);
}

// One bot's handshake, heartbeats and leadership for a step. Every record it
// sends starts from the same base: sender, origin, time and heading.
class SwarmUpdate {
 public:
  SwarmUpdate(CPrey& bot, const packet& base) : bot_(bot), radio_(bot.world->radio), base_(base) {}

  void Run() {
    switch (bot_.swarm_state) {
      case ssInvite:
        Reply(-1, phInvite);
        bot_.swarm_state = ssInvited;
        break;
      case ssListen:
        Listen();
        break;
      case ssInvited:
        Invited();
        break;
      case ssAnswered:
        Answered();
        break;
      case ssInSwarm:
        InSwarm();
        break;
      default:
        break;
    }
  }

 private:
  void Reply(int receiver, int phase) {
    packet p = base_;
    p.receiver_id = receiver;
    p.phase = phase;
    radio_.Send(p);
  }

  static auto WithPhase(int phase) {
    return [phase](const packet& p) { return p.phase == phase; };
  }

  void Listen() {
    if (auto it = FindRecord(bot_.inbox, WithPhase(phInvite)); it != bot_.inbox.end()) {
      Reply(-1, phAnswer);
      bot_.swarm_state = ssAnswered;
      bot_.inbox.erase(it);
    }
  }

  // Invited bots answered: the first answer is accepted; without one the
  // bot invites again.
  void Invited() {
    if (auto it = FindRecord(bot_.inbox, WithPhase(phAnswer));
        it != bot_.inbox.end() && bot_.swarm_members.size() < 3) {
      Reply(it->sender_id, phAccept);
      bot_.swarm_state = ssInSwarm;
      AddOnce(bot_.swarm_members, it->sender_id);
      bot_.inbox.erase(it);
    }
    if (bot_.swarm_state == ssInvited) bot_.swarm_state = ssInvite;
  }

  // The answer was accepted: confirmed, the bot is in a swarm; without an
  // acceptance it invites again.
  void Answered() {
    if (auto it = FindRecord(bot_.inbox, WithPhase(phAccept));
        it != bot_.inbox.end() && bot_.swarm_members.size() < 3) {
      Reply(it->sender_id, phConfirm);
      bot_.swarm_state = ssInSwarm;
      AddOnce(bot_.swarm_members, it->sender_id);
      bot_.inbox.erase(it);
    }
    if (bot_.swarm_state == ssAnswered) bot_.swarm_state = ssInvite;
  }

  // Answering an invitation, accepting a stranger's answer, confirming a
  // stranger's acceptance and checking the heartbeats each scanned the
  // inbox in turn; one scan now finds what each takes (see ScanInbox), and
  // the replies and follow records go out after it in the order they went
  // before. The records taken are not heartbeats, so taking them first
  // changes nothing the heartbeats' check reads.
  void InSwarm() {
    std::vector<int>& members = bot_.swarm_members;
    const std::size_t count = members.size();
    if (count < 3) Reply(-1, phInvite);
    const InboxScan scan = ScanInbox();
    std::vector<packet>& inbox = bot_.inbox;
    const int answered = scan.answer != kNone ? inbox[scan.answer].sender_id : 0;
    const int confirmed = scan.accept != kNone ? inbox[scan.accept].sender_id : 0;
    if (scan.invite != kNone) Reply(-1, phAnswer);
    if (scan.answer != kNone) Reply(answered, phAccept);
    if (scan.accept != kNone) Reply(confirmed, phConfirm);
    // Taken last place first, so that the places found stay right.
    std::array<std::size_t, 3> taken = {scan.invite, scan.answer, scan.accept};
    std::sort(taken.begin(), taken.end(), std::greater<>());
    for (std::size_t at : taken)
      if (at != kNone) inbox.erase(inbox.begin() + static_cast<std::ptrdiff_t>(at));

    // Every mate examined sends the follow records again.
    for (std::size_t m = 0; m < count && scan.follow_count > 0; ++m) {
      if (scan.follow_count <= kKeptFollows) {
        for (std::size_t f = 0; f < scan.follow_count; ++f) SendFollow(scan.follows[f]);
      } else {
        for (const packet& r : inbox)
          if (r.phase == phConfirm && r.from_leader && r.sender_id != scan.adopted_leader) SendFollow(r.sender_id);
      }
    }
    // The mates not heard leave; the others stay in their order. A mate
    // heard at one place of the list is heard at every place it holds.
    std::size_t kept = 0;
    for (std::size_t m = 0; m < count; ++m) {
      const bool alive = m < kHeardBits ? ((scan.heard >> m) & 1) != 0 : Heard(members[m]);
      if (alive) members[kept++] = members[m];
    }
    members.resize(kept);

    // New mates join only after the heartbeats have been checked.
    TakeLeadership(scan.got_leader);
    if (scan.answer != kNone) AddOnce(members, answered);
    if (scan.accept != kNone) AddOnce(members, confirmed);
    SendHeartbeats();
    if (members.empty()) bot_.swarm_state = ssInvite;
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  static constexpr std::size_t kHeardBits = 64;
  static constexpr std::size_t kKeptFollows = 16;

  // What a bot in a swarm finds in its inbox, places in it or kNone.
  struct InboxScan {
    // With fewer than 4 mates: the first invitation, answered and taken.
    std::size_t invite = kNone;
    // With fewer than 3 mates: a stranger's first answer and first
    // acceptance, replied to and taken; their senders join.
    std::size_t answer = kNone;
    std::size_t accept = kNone;
    // With mates: the first leader's heartbeat is followed, and every other
    // leader's is sent a follow record per mate examined (heartbeats stay in
    // the inbox). Whom, in order; past kKeptFollows, the sends scan the
    // inbox again.
    bool got_leader = false;
    int adopted_leader = 0;
    std::array<int, kKeptFollows> follows{};
    std::size_t follow_count = 0;
    // Bit m: the mate at m (of the first kHeardBits) sent a heartbeat.
    std::uint64_t heard = 0;
  };

  // Fills an InboxScan, and adopts the leader it finds.
  InboxScan ScanInbox() {
    const std::vector<int>& members = bot_.swarm_members;
    const std::size_t count = members.size();
    const std::size_t tracked = std::min(count, kHeardBits);
    const std::vector<packet>& inbox = bot_.inbox;
    InboxScan scan;
    for (std::size_t k = 0; k < inbox.size(); ++k) {
      const packet& r = inbox[k];
      switch (r.phase) {
        case phInvite:
          if (scan.invite == kNone && count < 4) scan.invite = k;
          break;
        case phAnswer:
          if (scan.answer == kNone && count < 3 && !Contains(members, r.sender_id)) scan.answer = k;
          break;
        case phAccept:
          if (scan.accept == kNone && count < 3 && !Contains(members, r.sender_id)) scan.accept = k;
          break;
        case phConfirm:
          if (count == 0) break;  // no mate to examine
          if (r.from_leader) {
            if (!scan.got_leader) {
              scan.got_leader = true;
              bot_.leader_location = r.location;
              bot_.formation_slot = r.slot;
              bot_.leader_heading = r.heading;
              scan.adopted_leader = r.sender_id;
            } else if (r.sender_id != scan.adopted_leader) {
              if (scan.follow_count < kKeptFollows) scan.follows[scan.follow_count] = r.sender_id;
              ++scan.follow_count;
            }
          }
          for (std::size_t m = 0; m < tracked; ++m)
            if (r.sender_id == members[m]) scan.heard |= std::uint64_t{1} << m;
          break;
        default:
          break;
      }
    }
    return scan;
  }

  // Whether the inbox holds a heartbeat from `mate`.
  bool Heard(int mate) const {
    return std::any_of(bot_.inbox.begin(), bot_.inbox.end(),
                       [mate](const packet& r) { return r.phase == phConfirm && r.sender_id == mate; });
  }

  // A follow record to a leader other than the one adopted.
  void SendFollow(int leader) {
    packet follow = base_;
    follow.phase = phSwarm;
    follow.message = smFollow;
    follow.receiver_id = leader;
    follow.from_leader = false;
    follow.location = bot_.leader_location;
    follow.heading = bot_.leader_heading;
    follow.slot = 0;
    radio_.Send(follow);
  }

  // A bot that heard no leader leads, with a new swarm number and file.
  void TakeLeadership(bool got_leader) {
    if (got_leader) {
      bot_.leader = false;
    } else if (!bot_.leader) {
      World& world = *bot_.world;
      world.swarm_counter += 1;
      bot_.swarm_number = world.swarm_counter;
      bot_.swarm_file.Create(world, world.output_dir, bot_.swarm_number, bot_.id);
      bot_.leader = true;
    }
  }

  // A heartbeat to every mate, with its formation slot.
  void SendHeartbeats() {
    for (std::size_t i = 0; i < bot_.swarm_members.size(); ++i) {
      packet beat = base_;
      beat.receiver_id = bot_.swarm_members[i];
      beat.phase = phConfirm;
      beat.heading = bot_.heading;
      beat.from_leader = bot_.leader;
      beat.location = bot_.Location();
      beat.slot = static_cast<int>(i) + 2;
      radio_.Send(beat);
    }
  }

  CPrey& bot_;
  WirelessCom& radio_;
  const packet base_;
};

}  // namespace

packet CPrey::NewPacket() const {
  packet p;
  p.sender_id = id;
  p.origin = Location();
  p.sent_time = static_cast<int>(world->NowSeconds());
  return p;
}

void CPrey::SendToMates(packet p) {
  for (int mate : swarm_members) {
    p.receiver_id = mate;
    world->radio.Send(p);
  }
}

void CPrey::UpdateSwarm() {
  if (swarm_state == ssInvite || swarm_state == ssListen)
    swarm_state = world->rng.Next() % 2 == 1 ? ssListen : ssInvite;

  packet base = NewPacket();
  base.heading = heading;
  SwarmUpdate(*this, base).Run();
}

void CPrey::HandleSwarmMessages(CVector2D& threat) {
  for (const packet& r : inbox) {
    if (r.phase != phSwarm) continue;
    switch (r.message) {
      case smFollow:
        leader = false;
        leader_location = r.location;
        formation_slot = r.slot;
        leader_heading = r.heading;
        break;
      case smAlert:
        behavior.alerted = true;
        behavior.perception = kPerceptionBot;
        threat = r.location;
        break;
      case smEnergyRequest: {
        packet gift = NewPacket();
        gift.phase = phSwarm;
        gift.message = smEnergyGift;
        gift.receiver_id = r.sender_id;
        if (r.energy < energy) {
          gift.energy_given = 2.0;
          energy -= 2.0;
        } else {
          gift.energy_given = 0.0;
        }
        world->radio.Send(gift);
        break;
      }
      case smEnergyGift:
        if (r.energy_given != 0.0) energy += 2.0;
        break;
      case smEnergyFound: {
        SensorReading& seen = sensor_array->energy_reading;
        if (!seen.detected) {
          seen.detected = true;
          seen.location = r.location;
          seen.bearing = BearingTo(r.location);
        }
        break;
      }
      default:
        break;
    }
  }
}
