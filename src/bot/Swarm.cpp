// The swarm protocol: the four-phase handshake, heartbeats that keep links
// alive, leadership, and the swarm messages a bot handles while deciding.

#include <algorithm>
#include <array>
#include <cstdint>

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

  // A record of the phase from a bot that is not a mate.
  auto FromStranger(int phase) const {
    return [this, phase](const packet& p) { return p.phase == phase && !Contains(bot_.swarm_members, p.sender_id); };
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

  void InSwarm() {
    if (bot_.swarm_members.size() < 3) Reply(-1, phInvite);
    if (bot_.swarm_members.size() < 4) {
      if (auto it = FindRecord(bot_.inbox, WithPhase(phInvite)); it != bot_.inbox.end()) {
        Reply(-1, phAnswer);
        bot_.inbox.erase(it);
      }
    }
    // New mates join only after the heartbeats have been checked.
    int accepted = 0;
    int confirmed = 0;
    const bool accepts = TakeFromStranger(phAnswer, phAccept, accepted);
    const bool confirms = TakeFromStranger(phAccept, phConfirm, confirmed);
    TakeLeadership(CheckHeartbeats());
    if (accepts) AddOnce(bot_.swarm_members, accepted);
    if (confirms) AddOnce(bot_.swarm_members, confirmed);
    SendHeartbeats();
    if (bot_.swarm_members.empty()) bot_.swarm_state = ssInvite;
  }

  // A stranger's first record of `phase`, while the swarm has room: replied
  // to with `reply_phase` and taken from the inbox. Whether there was one;
  // its sender, who is to join, into `sender`. (Not a std::optional: built
  // on the stack and read back whole, it made the return wait on its own
  // stores.)
  bool TakeFromStranger(int phase, int reply_phase, int& sender) {
    // Finding takes nothing, so a full swarm need not look.
    if (bot_.swarm_members.size() >= 3) return false;
    auto it = FindRecord(bot_.inbox, FromStranger(phase));
    if (it == bot_.inbox.end()) return false;
    Reply(it->sender_id, reply_phase);
    sender = it->sender_id;
    bot_.inbox.erase(it);
    return true;
  }

  // Mates without a heartbeat leave the swarm. The first leader's heartbeat
  // is followed; every other leader is sent a follow record. Heartbeats
  // stay in the inbox, so every mate examined sends another follow record
  // to a second leader. Whether a leader was heard.
  //
  // Each mate's examination is a scan of the whole inbox, and only the
  // first one differs from the others: it adopts the leader, after which
  // every scan sends the same follow records in the same order. So one
  // scan adopts, sends the first mate's follow records and notes which
  // mates were heard, and each further mate sends those records again.
  // Every mate not heard leaves after all the sends instead of after its
  // own: the sends read nothing a leaving changes, and a mate heard at one
  // place of the list is heard at every place it holds.
  bool CheckHeartbeats() {
    std::vector<int>& members = bot_.swarm_members;
    const std::size_t count = members.size();
    if (count == 0) return false;
    bool got_leader = false;
    int adopted_leader = 0;
    // Whom the first scan sent follow records, for the other mates' scans
    // to send the same; past kKeptFollows of them, those scan again.
    std::array<int, kKeptFollows> follows;
    std::size_t follow_count = 0;
    // Bit m: the mate at m was heard (the first kHeardBits mates).
    std::uint64_t heard = 0;
    const std::size_t tracked = std::min(count, kHeardBits);
    for (const packet& r : bot_.inbox) {
      if (r.phase != phConfirm) continue;
      if (r.from_leader) {
        if (!got_leader) {
          got_leader = true;
          bot_.leader_location = r.location;
          bot_.formation_slot = r.slot;
          bot_.leader_heading = r.heading;
          adopted_leader = r.sender_id;
        } else if (r.sender_id != adopted_leader) {
          SendFollow(r.sender_id);
          if (follow_count < kKeptFollows) follows[follow_count] = r.sender_id;
          ++follow_count;
        }
      }
      for (std::size_t m = 0; m < tracked; ++m)
        if (r.sender_id == members[m]) heard |= std::uint64_t{1} << m;
    }
    for (std::size_t m = 1; m < count && follow_count > 0; ++m) {
      if (follow_count <= kKeptFollows) {
        for (std::size_t f = 0; f < follow_count; ++f) SendFollow(follows[f]);
      } else {
        for (const packet& r : bot_.inbox)
          if (r.phase == phConfirm && r.from_leader && r.sender_id != adopted_leader) SendFollow(r.sender_id);
      }
    }
    // The mates heard stay, in their order.
    std::size_t kept = 0;
    for (std::size_t m = 0; m < count; ++m) {
      const bool alive = m < kHeardBits ? ((heard >> m) & 1) != 0 : Heard(members[m]);
      if (alive) members[kept++] = members[m];
    }
    members.resize(kept);
    return got_leader;
  }
  static constexpr std::size_t kHeardBits = 64;
  static constexpr std::size_t kKeptFollows = 16;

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
