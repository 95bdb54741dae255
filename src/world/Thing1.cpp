/*
 * Gives a thing its starting values from the world's model, moves and turns it, converts its
 * angles and draws it. Steps charge energy and go through the pose to Displace, while contact
 * pushes reach Displace free of charge; there the location changes first and the world then hears
 * the old one, so that its grids follow. A single table of accessor functions, built at compile
 * time, serves the parameter lists of all things.
 */
#include "Thing1.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <string>

#include "base/DrawSurface.h"
#include "World.h"

// `pose` is declared before `heading`, so it binds to a member not yet set; that works because it
// keeps only the reference. The thing is in no list yet, so moves made now leave the grids alone.
CThing::CThing(CVector2D location_, double radius_, double heading_, World* world_)
    : location(location_),
      radius(radius_),
      world(world_),
      pose(*this, heading),
      heading(heading_),
      parameters(*this) {
  birth_time = world->NowSeconds();
  energy = CThing::InitialEnergy();
  num_times_reproduced = 0;
  const ModelParameters& model = world->model;
  move_dist = model.move_distance;
  rotate_angle = model.turn_angle;
  sensor_range = model.sensor_range;
  sensor_combined_spread_angle = model.sensor_spread;
  for (MotionParams* m : {&spare_motion, &go_to_energy, &run_away, &go_to_bot, &wander})
    *m = {model.move_distance, -model.move_distance, model.turn_angle, -model.turn_angle};
  low_energy_level = model.low_energy_level;
  behavior.energy_threshold = model.energy_threshold;
  behavior.reward_step = model.reward_step;
  behavior.reference_reward = model.reference_reward;
  behavior.preference_rate = model.preference_rate;
  behavior.reference_rate = model.reference_rate;
  id = world->NextThingId();
  swarm_state = 0;
  serial = world->NextSerial();
}

namespace {

// Where each parameter lives in a thing: one function per entry.
using ParameterSlot = double* (*)(CThing&);

template <double CThing::*Member>
double* Own(CThing& t) {
  return &(t.*Member);
}

// Two hops, first to the record inside the thing and then to the field inside the record, so the
// table needs no thing's address.
template <auto Record, auto Field>
double* In(CThing& t) {
  return &((t.*Record).*Field);
}

// rotate_left, rotate_right, move_forward, move_backward
template <MotionParams CThing::*M>
constexpr std::array<ParameterSlot, 4> kMotion = {
    In<M, &MotionParams::rotate_left>, In<M, &MotionParams::rotate_right>,
    In<M, &MotionParams::move_forward>, In<M, &MotionParams::move_backward>};

// The three (centre, spread) pairs in memory order; the colour is not a parameter.
template <KindPrototype CThing::*K>
constexpr std::array<ParameterSlot, 6> kPrototype = {
    In<K, &KindPrototype::range_centre>,       In<K, &KindPrototype::range_spread>,
    In<K, &KindPrototype::radius_centre>,      In<K, &KindPrototype::radius_spread>,
    In<K, &KindPrototype::temperature_centre>, In<K, &KindPrototype::temperature_spread>};

// The comma fold copies the parts from left to right, `at` being where the next one starts: after
// a first part of 4 entries the second begins at 4.
template <std::size_t... N>
constexpr auto Join(const std::array<ParameterSlot, N>&... parts) {
  std::array<ParameterSlot, (N + ...)> all{};
  std::size_t at = 0;
  ((std::copy(parts.begin(), parts.end(), all.begin() + static_cast<std::ptrdiff_t>(at)), at += N), ...);
  return all;
}

// The order here is the parameters' numbering: 0-3 the single values, 4-23 the five motions, 24-47
// the four prototypes. Moving an entry changes what an index means to whoever stores the list.
constexpr auto kParameterSlots = Join(
    std::array<ParameterSlot, 4>{Own<&CThing::sensor_range>, Own<&CThing::sensor_combined_spread_angle>,
                                 Own<&CThing::move_dist>, Own<&CThing::rotate_angle>},
    kMotion<&CThing::wander>, kMotion<&CThing::go_to_energy>, kMotion<&CThing::go_to_bot>,
    kMotion<&CThing::spare_motion>, kMotion<&CThing::run_away>, kPrototype<&CThing::energy_prototype>,
    kPrototype<&CThing::green_prototype>, kPrototype<&CThing::bot_prototype>,
    kPrototype<&CThing::adversary_prototype>);
// ParameterList::size() returns the constant, not the table's length, so the two must agree or a
// walk of the list would miss entries or overrun.
static_assert(kParameterSlots.size() == kParameterCount);

}  // namespace

double* ParameterList::operator[](std::size_t i) const {
  assert(i < size());
  return kParameterSlots[i](*owner_);
}

// The grids look for the entry under the old position and read the new one from the thing, hence
// the copy before the change and the call after it.
void CThing::PlaceAt(CVector2D where) {
  const CVector2D from = location;
  location = where;
  world->ThingMoved(*this, from);
}

void CThing::Displace(CVector2D by) {
  const CVector2D from = location;
  location += by;
  world->ThingMoved(*this, from);
}

void PoseRef::Advance(double distance) { thing_.Displace(CVector2D::FromPolar(1.0, heading_) * distance); }

// Nothing a gone thing sent stays on the air.
CThing::~CThing() { world->radio.Withdraw(id); }

// The push has a fixed length of half of `move_dist`, however deep the overlap: with 5, a
// direction of (3, 4) moves the thing by (1.5, 2).
void CThing::Move(CVector2D direction) {
  const double length = direction.Length();
  if (length >= 0.0001) {
    Displace(direction / length * move_dist * 0.5);
  } else {
    // Things on the same spot have no direction to part in, so each axis gets a random -1, 0 or 1.
    // The first draw goes to y; swapping the draws would change a seeded run.
    const int a = world->rng.Mod(3) - 1;
    const int b = world->rng.Mod(3) - 1;
    Displace({static_cast<double>(b), static_cast<double>(a)});
  }
}

// The cost is flat: a step back or a short one costs as much as a full one.
void CThing::MoveForward(double distance) {
  standby = false;
  energy -= world->model.move_cost;
  pose.Advance(distance);
}

// The cost grows with the angle, either way round: half the model's turn costs half of
// `turn_cost`.
void CThing::Rotate(double angle) {
  energy -= std::fabs(angle / world->model.turn_angle * world->model.turn_cost);
  pose.Turn(angle);
}

// Radians grow clockwise on screen and degrees the other way, so pi/2 gives 270 and -pi/2 gives
// 90. Whole turns are taken off, since `heading` is never wrapped: 5 pi/2 also gives 270.
double CThing::CompassDegrees(double a) {
  double b;
  if (a >= 0.0) {
    const int c = TruncToInt(a / (2.0 * kPi));
    b = 360.0 - (a * 180.0 / kPi - c * 360.0);
  } else {
    const int c = TruncToInt(-a / (2.0 * kPi));
    b = -a * 180.0 / kPi - c * 360.0;
  }
  // Anything within a degree of 0 becomes exactly 0, including the 360 that an angle of 0 yields
  // above.
  if (b > 359.0 || b < 1.0) return 0.0;
  return b;
}

// The arcsine gives the angle from the horizontal, 0 to 90, and the signs of the differences pick
// the quadrant. Smaller y is up: from (0, 0), a target at (-1, -1) is at 180 - 45 = 135.
double CThing::BearingTo(CVector2D target, CVector2D from) {
  const double d = (target - from).Length();
  const double dy = target.y() - from.y();
  const double k = 180.0 / kPi;
  if (target.y() < from.y()) {
    if (target.x() > from.x()) return k * std::asin(-dy / d);
    if (target.x() < from.x()) return 180.0 - k * std::asin(-dy / d);
    return 90.0;
  }
  if (target.y() > from.y()) {
    if (target.x() > from.x()) return 360.0 - k * std::asin(dy / d);
    if (target.x() < from.x()) return 180.0 + k * std::asin(dy / d);
    return 270.0;
  }
  // Equal heights never reach a division, so a target on the very same point is harmless and gives
  // 180.
  return target.x() > from.x() ? 0.0 : 180.0;
}

// Left is the half circle counter-clockwise from `heading_degrees`, which Rotate does not update.
// Past 180 it wraps through 0: at 270 it is 270 and up, or 90 and below.
bool CThing::IsOnLeft(double x) const {
  const double h = heading_degrees;
  if (h > 180.0) return x >= h || x <= h - 180.0;
  return h < x && x < h + 180.0;
}

int CThing::Age() const { return static_cast<int>(world->NowSeconds() - birth_time); }

void CThing::Draw(DrawSurface& image) {
  DrawSensors(image);
  {
    SavedBrushColor saved(image);
    image.SetBrushColor(Color());
    DrawBody(image);
    DrawHeading(image);
    const std::string id_text = std::to_string(id);
    // Only the id is measured, so it stays centred on the thing and the mates' ids run on to the
    // right.
    const int w = image.TextWidth(id_text);
    const int h = image.TextHeight(id_text);
    if (Type() != ttPLine) {
      std::string label = id_text + " ";
      for (int mate : swarm_members) label += std::to_string(mate) + " ";
      image.WriteText(TruncToInt(location.x() - (w / 2)), TruncToInt(location.y() - (h / 2)), label);
    }
    DrawEnergy(image);
  }
  DrawOverlay(image);
}

void CThing::DrawBody(DrawSurface& image) {
  const double x = location.x(), y = location.y(), r = radius;
  image.DrawEllipse(TruncToInt(x - r), TruncToInt(y - r), TruncToInt(x + r), TruncToInt(y + r));
}

void CThing::DrawHeading(DrawSurface& image) {
  const CVector2D u = CVector2D::FromPolar(1.0, heading);
  const double x = location.x(), y = location.y(), r = radius;
  image.MoveTo(TruncToInt(x + u.x() * 0.75 * r), TruncToInt(y + u.y() * 0.75 * r));
  image.LineTo(TruncToInt(x + u.x() * r), TruncToInt(y + u.y() * r));
}

void CThing::DrawEnergy(DrawSurface& image) {
  const std::string text = std::to_string(TruncToInt(energy));
  const int w = image.TextWidth(text);
  const int h = image.TextHeight(text);
  image.WriteText(AddPixels(TruncToInt(location.x()), (-w) / 2),
                  AddPixels(TruncToInt(location.y()), h / 2), text);
}
