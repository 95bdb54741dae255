#pragma once
// The kinds of things and the plain records every thing carries.

#include <array>
#include <cstdint>
#include <ostream>

#include "Convert.h"
#include "Vector2D.h"

enum EThingType : std::uint8_t {
  ttNone = 0,
  ttThing = 1,
  ttAdversary = 2,
  ttBot = 3,
  ttPLine = 4,
  ttBattery = 5,
  tt_MAX_ENUM = 6,
};

// The enumerator's name; an unknown value as "EThingType(<n>)".
const char* ThingTypeName(EThingType type);
std::ostream& operator<<(std::ostream& out, EThingType type);

// How a world finds what is near: the straightforward scans of the whole
// list, kept as the reference, or the spatial indexes. Both give the same
// results, bit for bit.
enum class Engine { Literal, Indexed };

// One radio message. The transport reads only the ids and `origin`.
struct packet {
  bool from_leader = false;
  double heading = 0.0;
  double energy = 0.0;
  double energy_given = 0.0;
  int sender_id = 0;
  int receiver_id = 0;  // -1 addresses every bot in range
  int phase = 0;
  int slot = 0;
  int message = 0;
  int sent_time = 0;  // seconds on the world clock when the sender made it
  CVector2D location;
  CVector2D origin;  // where the sender stood; radio range is measured from here
};

// Where the dampers and the clamp hang on a sky wire (absolute y values).
struct WireFixtures {
  int fixture_count = 2;
  int damper1_y = 130;
  int damper2_y = 430;
  int damper_step = 10;
  int damper_half_width = 5;
  int corner = 3;
  int clamp_y = 270;
  int clamp_half_size = 10;
};

struct TableRow {
  double prob = 0.01;
  double reward = 0.01;
  double decided = 0.0;
  double preference = 0.01;
};

inline constexpr int kTableRows = 12;

// A bot's learning and decision state.
struct BehaviorState {
  bool alerted = false;
  double body_radius = 13.0;
  std::array<TableRow, kTableRows> table{};
  double energy_threshold = 40.0;
  double swarm_energy = 0.0;
  double reward_step = 0.001;
  double reference_reward = 0.1;
  double preference_rate = 0.9;
  double reference_rate = 0.9;
  int next_behavior = 0;
  int perception = 0;
  int action = 0;
  int row_count = kTableRows;
  int column_count = 4;
  int success = 0;
  int camouflage_color = 0x00FFFFFF;
};

inline constexpr double kDefaultMoveDist = 5.0;
inline constexpr double kDefaultRotateAngle = 0.03125 * kPi;

// Distances and angles of one kind of motion.
struct MotionParams {
  double move_forward = kDefaultMoveDist;
  double move_backward = -kDefaultMoveDist;
  double rotate_right = kDefaultRotateAngle;
  double rotate_left = -kDefaultRotateAngle;
};

// Recognition prototype of a kind: (centre, spread) of range, radius and
// temperature, and a colour. Only saved and loaded.
struct KindPrototype {
  double range_centre;
  double range_spread;
  double radius_centre;
  double radius_spread;
  double temperature_centre;
  double temperature_spread;
  int color;
};

