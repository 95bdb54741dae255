// The swarm protocol: the four-phase handshake, heartbeats that keep links
// alive, leadership, and the swarm messages a bot handles while deciding.

#include <algorithm>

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
  WirelessCom& radio = world->radio;
  if (swarm_state == ssInvite || swarm_state == ssListen)
    swarm_state = world->rng.Next() % 2 == 1 ? ssListen : ssInvite;

  packet base = NewPacket();
  base.heading = heading;

  auto reply = [&](int receiver, int phase) {
    packet p = base;
    p.receiver_id = receiver;
    p.phase = phase;
    radio.Send(p);
  };
  auto with_phase = [](int phase) { return [phase](const packet& p) { return p.phase == phase; }; };

  switch (swarm_state) {
    case ssInvite:
      reply(-1, phInvite);
      swarm_state = ssInvited;
      break;

    case ssListen:
      if (auto it = FindRecord(inbox, with_phase(phInvite)); it != inbox.end()) {
        reply(-1, phAnswer);
        swarm_state = ssAnswered;
        inbox.erase(it);
      }
      break;

    case ssInvited:
      if (auto it = FindRecord(inbox, with_phase(phAnswer));
          it != inbox.end() && swarm_members.size() < 3) {
        reply(it->sender_id, phAccept);
        swarm_state = ssInSwarm;
        AddOnce(swarm_members, it->sender_id);
        inbox.erase(it);
      }
      if (swarm_state == ssInvited) swarm_state = ssInvite;
      break;

    case ssAnswered:
      if (auto it = FindRecord(inbox, with_phase(phAccept));
          it != inbox.end() && swarm_members.size() < 3) {
        reply(it->sender_id, phConfirm);
        swarm_state = ssInSwarm;
        AddOnce(swarm_members, it->sender_id);
        inbox.erase(it);
      }
      if (swarm_state == ssAnswered) swarm_state = ssInvite;
      break;

    case ssInSwarm: {
      if (swarm_members.size() < 3) reply(-1, phInvite);
      if (swarm_members.size() < 4) {
        if (auto it = FindRecord(inbox, with_phase(phInvite)); it != inbox.end()) {
          reply(-1, phAnswer);
          inbox.erase(it);
        }
      }
      auto from_stranger = [this](int phase) {
        return [this, phase](const packet& p) {
          return p.phase == phase && !Contains(swarm_members, p.sender_id);
        };
      };
      int accepted = -1;
      bool has_accepted = false;
      if (auto it = FindRecord(inbox, from_stranger(phAnswer));
          it != inbox.end() && swarm_members.size() < 3) {
        reply(it->sender_id, phAccept);
        accepted = it->sender_id;
        has_accepted = true;
        inbox.erase(it);
      }
      int confirmed = -1;
      bool has_confirmed = false;
      if (auto it = FindRecord(inbox, from_stranger(phAccept));
          it != inbox.end() && swarm_members.size() < 3) {
        reply(it->sender_id, phConfirm);
        confirmed = it->sender_id;
        has_confirmed = true;
        inbox.erase(it);
      }

      // Heartbeats. They stay in the inbox, so every mate examined sends
      // another follow record to a second leader.
      bool got_leader = false;
      int adopted_leader = 0;
      const std::vector<int> mates = swarm_members;
      for (int mate : mates) {
        bool alive = false;
        for (const packet& r : inbox) {
          if (r.phase != phConfirm) continue;
          if (r.from_leader) {
            if (!got_leader) {
              got_leader = true;
              leader_location = r.location;
              formation_slot = r.slot;
              leader_heading = r.heading;
              adopted_leader = r.sender_id;
            } else if (r.sender_id != adopted_leader) {
              packet follow = base;
              follow.phase = phSwarm;
              follow.message = smFollow;
              follow.receiver_id = r.sender_id;
              follow.from_leader = false;
              follow.location = leader_location;
              follow.heading = leader_heading;
              follow.slot = 0;
              radio.Send(follow);
            }
          }
          if (r.sender_id == mate) alive = true;
        }
        if (!alive) std::erase(swarm_members, mate);
      }

      if (got_leader) {
        leader = false;
      } else if (!leader) {
        world->swarm_counter += 1;
        swarm_number = world->swarm_counter;
        swarm_file.Create(*world, world->output_dir, swarm_number);
        leader = true;
      }

      if (has_accepted) AddOnce(swarm_members, accepted);
      if (has_confirmed) AddOnce(swarm_members, confirmed);

      for (std::size_t i = 0; i < swarm_members.size(); ++i) {
        packet beat = base;
        beat.receiver_id = swarm_members[i];
        beat.phase = phConfirm;
        beat.heading = heading;
        beat.from_leader = leader;
        beat.location = Location();
        beat.slot = static_cast<int>(i) + 2;
        radio.Send(beat);
      }

      if (swarm_members.empty()) swarm_state = ssInvite;
      break;
    }

    default:
      break;
  }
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
