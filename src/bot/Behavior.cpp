/*
 * Runs a bot's decision step over its learning table, together with the small helpers that step
 * uses. DecideAndAct resets the table of a bot outside a swarm, lets a leader learn from the row
 * it chose before, takes in messages and sensor readings, and then settles flight, energy and
 * wandering in that order, returning early after some choices. Rows compete in pairs through
 * ComparePair, and ChooseRow stores the winner in `action`, where the next update finds it. Draws
 * come from the world's one random stream, so adding, dropping or reordering one changes what
 * follows in a seeded run.
 */
#include "Behavior.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "Prey.h"
#include "base/Colors.h"

namespace {

// A code finds its text by position, so moving an entry changes what is shown: kPerceptionBot, 6,
// reads "bot detected".
constexpr std::array<const char*, 10> kPerceptionNames = {
    "nothing detected",
    "adversary:wind detected",
    "adversary:hunter detected",
    "adversary:lighting detected",
    "adversary:bird detected",
    "energy detected",
    "bot detected",
    "sky wire detected",
    "damper/clamp detected",
    "help signal detected",
};

constexpr std::array<const char*, 11> kBehaviorNames = {
    "wander",
    "change shape",
    "change color",
    "run away",
    "exit sky wire",
    "go to energy",
    "go to Bot",
    "enter sky wire",
    "crawl along sky wire",
    "enter standby mode",
    "attempt rescue",
};

}  // namespace

std::string PerceptionName(int code) {
  if (code < 0 || code >= static_cast<int>(kPerceptionNames.size())) return kPerceptionNames[0];
  return kPerceptionNames[static_cast<std::size_t>(code)];
}

std::string BehaviorName(int code) {
  if (code < 0 || code >= static_cast<int>(kBehaviorNames.size())) return kBehaviorNames[0];
  return kBehaviorNames[static_cast<std::size_t>(code)];
}

// Keeps the loops inside the fixed array: a row_count of 20 gives 12, and -1 gives 0.
int RowsInUse(const BehaviorState& behavior) { return std::clamp(behavior.row_count, 0, kTableRows); }

void ResetTable(BehaviorState& behavior, const TableRow& row) {
  const int rows = RowsInUse(behavior);
  for (int r = 0; r < rows; ++r) behavior.table[static_cast<std::size_t>(r)] = row;
}

void ResetTableForMode(BehaviorState& behavior, RewardMode mode) {
  // The braces follow TableRow's order: prob, reward, decided, preference. Either table gives all
  // rows the same prob, so the pairs of a bot outside a swarm are ties settled by a draw.
  if (mode == rmClassical)
    ResetTable(behavior, {0.0, 0.0, 0.0, 0.0});
  else
    ResetTable(behavior, {0.01, 0.01, 0.0, 0.01});
}

int ComparePair(const BehaviorState& behavior, Random& rng, int i, int j) {
  const double pi = behavior.table[static_cast<std::size_t>(i)].prob;
  const double pj = behavior.table[static_cast<std::size_t>(j)].prob;
  if (pi > pj) return i;
  if (pi < pj) return j;
  return rng.Next() % 2 == 0 ? i : j;
}

void ChooseRow(BehaviorState& behavior, int r) {
  behavior.action = r;
  behavior.table[static_cast<std::size_t>(r)].decided = 1.0;
}

void PatternBasedUpdate(BehaviorState& b) {
  TableRow& row = b.table[static_cast<std::size_t>(b.action)];
  if (b.swarm_energy > b.energy_threshold) {
    b.success = 1;
    // `prob` moves by the reward as it was before this step changes it. From 0.01 and 0.01 with a
    // reward_step of 0.001, a success gives 0.02 and 0.011; a failure would give 0 and 0.009, so
    // both stay.
    const double v = row.prob + row.reward;
    if (v < 1.0) row.prob = v;
    const double w = row.reward + b.reward_step;
    if (w < 1.0) row.reward = w;
  } else {
    // This code opens the energy choice in DecideAndAct to a bot in a swarm, unless the perception
    // is changed again before that point.
    b.perception = kPerceptionHelp;
    b.success = 0;
    const double v = row.prob - row.reward;
    if (v > 0.01) row.prob = v;
    const double w = row.reward - b.reward_step;
    if (w > 0.01) row.reward = w;
  }
}

void ClassicalSoftmax(BehaviorState& b) {
  const int rows = RowsInUse(b);
  double sum = 0.0;
  // The sum must be complete before any row is divided by it. Six preferences of 0 add up to 6,
  // and each row gets 1/6. Rows at or beyond row_count are left out of the sum and keep their old
  // `prob`.
  for (int r : kUsedRows)
    if (r < rows) sum += std::exp(b.table[static_cast<std::size_t>(r)].preference);
  for (int r : kUsedRows) {
    if (r >= rows) continue;
    TableRow& row = b.table[static_cast<std::size_t>(r)];
    row.prob = std::exp(row.preference) / sum;
  }
}

void ClassicalUpdate(BehaviorState& b) {
  TableRow& row = b.table[static_cast<std::size_t>(b.action)];
  if (b.swarm_energy > b.energy_threshold) {
    b.success = 1;
    row.reward += b.reward_step;
  } else {
    b.perception = kPerceptionHelp;
    b.success = 0;
    row.reward -= b.reward_step;
  }
  // Comes before the preference moves, so this step's pairs are compared on the old preferences
  // and the change below shows in `prob` only at the next softmax.
  ClassicalSoftmax(b);
  row.preference += (row.reward - b.reference_reward) * b.preference_rate;
}

void ClassicalPostUpdate(BehaviorState& b) {
  TableRow& row = b.table[static_cast<std::size_t>(b.action)];
  // The reference moves first, and the preference then uses what difference is left. With a reward
  // of 0.2, a reference of 0.1 and both rates 0.9, the reference becomes 0.19 and the preference
  // gains 0.009.
  b.reference_reward += (row.reward - b.reference_reward) * b.reference_rate;
  row.preference += (row.reward - b.reference_reward) * b.preference_rate;
}

int AngleGap(double a, double b) { return TruncToInt(std::fabs(a - b)); }

// From radians: a rotate_angle of pi/32 gives 5.625 degrees.
double TurnStepDegrees(const CThing& thing) { return thing.rotate_angle * 180.0 / kPi; }

void TurnToward(CThing& thing, double bearing, const MotionParams& motion) {
  thing.Rotate(thing.IsOnLeft(bearing) ? motion.rotate_left : motion.rotate_right);
}

void TurnAway(CThing& thing, double bearing, const MotionParams& motion) {
  thing.Rotate(thing.IsOnLeft(bearing) ? motion.rotate_right : motion.rotate_left);
}

// ---------------------------------------------------------------------------
// The bot's step of decisions.

void CPrey::KeepFormation(CVector2D& target) {
  // The offsets lie along the world's axes and do not turn with the leader's heading; y grows
  // downwards, so slot 4 is 100 pixels below the leader's location.
  switch (formation_slot) {
    case 0: target = leader_location; break;
    case 2: target = leader_location + CVector2D(50.0, 50.0); break;
    case 3: target = leader_location + CVector2D(-50.0, 50.0); break;
    case 4: target = leader_location + CVector2D(0.0, 100.0); break;
    default: break;  // no slot of a formation: the target stays as it was
  }
  const double d = TurnStepDegrees(*this);
  if ((target - Location()).Length() > 5.0) {
    const double b = BearingTo(target);
    const int n = AngleGap(b, heading_degrees);
    // With a turn step of 5.625 degrees, a gap of 12 turns the bot twice, 8 turns it once, and 5
    // lets it move. The gap does not wrap at north, so headings of 358 and 2 count as far apart
    // and lead to turns.
    if (n > 2.0 * d) {
      TurnToward(*this, b, go_to_bot);
      TurnToward(*this, b, go_to_bot);
    } else if (n > d) {
      TurnToward(*this, b, go_to_bot);
    } else {
      MoveForward(go_to_bot.move_forward);
      MoveForward(go_to_bot.move_forward);
    }
  } else {
    // Within 5 pixels of its place the bot stops moving and only lines up with the leader, leaving
    // a gap of up to one turn step alone.
    const double h = CompassDegrees(leader_heading);
    if (AngleGap(heading_degrees, h) > d) TurnToward(*this, h, go_to_bot);
  }
}

void CPrey::DecideAndAct() {
  BehaviorState& b = behavior;
  Random& rng = world->rng;
  const bool classical = world->reward_mode == rmClassical;
  const double d = TurnStepDegrees(*this);
  // The point the bot keeps formation toward and flees from.
  CVector2D threat(0.0, 0.0);

  if (swarm_state != ssInSwarm) {
    leader = false;
    ResetTableForMode(b, world->reward_mode);
  }
  // Added before the leader's update, which compares the sum with the threshold: 35 here and 10 of
  // the bot's own pass a threshold of 40.
  b.swarm_energy += energy;
  // Clears the marks but not `action`, which the leader's update below still needs to find the row
  // chosen last.
  for (int r = 0; r < RowsInUse(b); ++r) b.table[static_cast<std::size_t>(r)].decided = 0.0;

  if (leader) {
    if (classical)
      ClassicalUpdate(b);
    else
      PatternBasedUpdate(b);
  }

  if (swarm_state == ssInSwarm) HandleSwarmMessages(threat);
  // KeepFormation writes its target into `threat`; an adversary the bot detects itself replaces it
  // below, before any flight.
  if (swarm_state == ssInSwarm && !leader) KeepFormation(threat);

  const SensorReading& adversary = sensor_array->adversary_reading;
  if (adversary.detected) {
    b.alerted = true;
    b.perception = kPerceptionBot;
    threat = adversary.location;
    if (swarm_state == ssInSwarm) {
      packet alert = NewPacket();
      alert.phase = phSwarm;
      alert.message = smAlert;
      alert.location = threat;
      SendToMates(alert);
    }
  }

  if (b.alerted) {
    if (ComparePair(b, rng, kRowFlee, kRowCamouflage) == kRowFlee) {
      ChooseRow(b, kRowFlee);
      color = colors::clAqua;
      b.perception = kPerceptionBot;
      TurnAway(*this, BearingTo(threat), go_to_bot);
      for (int i = 0; i < 4; ++i) MoveForward(run_away.move_forward);
    } else {
      ChooseRow(b, kRowCamouflage);
      b.perception = kPerceptionBot;
      color = colors::clWhite;
      // Camouflage ends the step here. Flight does not: a fleeing leader or lone bot goes on and
      // may wander as well, and that later choice then replaces kRowFlee in `action`.
      return;
    }
  }

  if (b.perception == kPerceptionHelp || swarm_state != ssInSwarm) {
    // Compared before the sensor is looked at, so a tie uses up its draw whether or not energy is
    // detected.
    bool go_to_energy_wins = ComparePair(b, rng, kRowGoToEnergy, kRowRest) == kRowGoToEnergy;
    const SensorReading& nrg = sensor_array->energy_reading;
    if (nrg.detected) {
      packet found = NewPacket();
      found.phase = phSwarm;
      found.message = smEnergyFound;
      found.location = nrg.location;
      SendToMates(found);
      // A bot outside a swarm goes to the energy whatever the pair says, a leader only when that
      // row wins; a follower just passes on the news.
      if ((leader && go_to_energy_wins) || swarm_state != ssInSwarm) {
        ChooseRow(b, kRowGoToEnergy);
        if (AngleGap(heading_degrees, nrg.bearing) > d) TurnToward(*this, nrg.bearing, go_to_energy);
        MoveForward(go_to_energy.move_forward);
        return;
      }
    } else {
      // With no energy detected there is nothing to go to, so a leader rests even if the other row
      // won.
      go_to_energy_wins = false;
    }
    if (leader && !go_to_energy_wins) {
      ChooseRow(b, kRowRest);
      energy += world->model.rest_gain;
      return;
    }
  }

  // A leader that went to energy or rested has already returned, so it sends no request in that
  // step.
  if (energy < low_energy_level && swarm_state == ssInSwarm) {
    packet request = NewPacket();
    request.phase = phSwarm;
    request.message = smEnergyRequest;
    request.energy = energy;
    SendToMates(request);
  }

  // Followers are left out, as KeepFormation has already steered them.
  if (swarm_state != ssInSwarm || leader) {
    b.perception = kPerceptionWander;
    // The row sets only how many forward moves follow, one or three, and only when the draw below
    // is 2. On 0 or 1 the bot turns, yet the row still counts as its choice.
    const int row = ComparePair(b, rng, kRowWanderSingle, kRowWanderTriple);
    ChooseRow(b, row);
    switch (rng.Mod(3)) {
      case 0: Rotate(wander.rotate_left); break;
      case 1: Rotate(wander.rotate_right); break;
      default:
        for (int i = 0; i < (row == kRowWanderSingle ? 1 : 3); ++i) MoveForward(wander.move_forward);
        break;
    }
  }
}
