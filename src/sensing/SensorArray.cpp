#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "Sensor1.h"
#include "world/World.h"

// The fans' axes spread evenly over the owner's combined spread as it is now.
template <std::size_t... I>
std::array<CDirectionalSensor, CSensorArray::kSensorCount> CSensorArray::MakeFans(
    std::index_sequence<I...>, const double* owner_heading, const CVector2D* owner_location,
    World* world, const double* owner_range, const double* owner_spread) {
  const double s = *owner_spread;
  auto offset = [s](int i) { return i * s / 8 + s / 16 - s / 2; };
  return {CDirectionalSensor(owner_heading, owner_location, offset(static_cast<int>(I)), world,
                             owner_range, owner_spread)...};
}

CSensorArray::CSensorArray(const double* owner_heading, const CVector2D* owner_location,
                           World* world_, const double* owner_range, const double* owner_spread_)
    : owner_spread(owner_spread_),
      world(world_),
      sensors(MakeFans(std::make_index_sequence<kSensorCount>(), owner_heading, owner_location, world_,
                       owner_range, owner_spread_)) {
  ResetReading(energy_reading);
  ResetReading(bot_reading);
  ResetReading(adversary_reading);
}

// Consider's tests in another order: each is a pure function of the two
// things, so their conjunction is the same. The thing itself is reached only
// for a thing nearer than the reading's best so far (in Take); the rest is
// read from the index's copy of position and kind. The candidates come in
// any order: a reading keeps the nearest, and of equally near ones the first
// in the list, as the scan of the list does. Sense takes the bearing of the
// thing kept.
inline void CSensorArray::ConsiderIndexed(const NearThing& n, Scan& scan) {
  const double dx = scan.location.x() - n.at.x();
  const double dy = scan.location.y() - n.at.y();
  const double sum = dx * dx + dy * dy;
  // Most candidates are out of reach, or no nearer than their reading's
  // thing so far, or of a kind no reading sees: one compare for them all.
  if (!(sum < scan.bound_squared[n.type & Scan::kKindMask])) return;
  ConsiderWithinBound(n, dx, dy, sum, scan);
}

void CSensorArray::ConsiderWithinBound(const NearThing& n, double dx, double dy, double sum, Scan& scan) {
  if (n.type >= tt_MAX_ENUM) return;
  SensorReading* reading = scan.readings[n.type];
  if (reading == nullptr) return;
  // Distance's very sum: sqrt is correctly rounded, so it is monotone and
  // its root of the reach squared is the reach; a sum at or above that is
  // no nearer than the reach. Only the sum's root is spared here.
  if (sum >= scan.reach_squared) return;
  const double d = std::sqrt(sum);
  if (d >= scan.reach) return;
  if (!(d < reading->distance) && !(d == reading->distance && n.rank < scan.ranks[n.type])) return;
  // Most things nearer than the best so far are plainly behind (the nearest
  // so far is ahead): Ahead's first test, spared the call.
  if (scan.ahead_settles && d >= 1e-150 && std::fabs(dy) <= 0.99999 * d &&
      (-dx * scan.ahead_x - dy * scan.ahead_y) / d < -kAheadMargin)
    return;
  Take(n, *reading, d, -dx, -dy, scan);
}

namespace {

// The next double above a non-negative `v` (infinity stays): its bits
// plus one, as std::nextafter gives, without the library's call.
double NextAbove(double v) {
  if (!(v < std::numeric_limits<double>::infinity())) return v;
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) + 1);
}

// A squared distance from which on every root is above `d` (>= 0): the
// square of the next double above `d`, rounded up past the product's
// rounding. Since sqrt is correctly rounded, and so monotone, a sum at or
// above it has a root at or above that next double.
double SquaredBoundAbove(double d) {
  const double above = NextAbove(d);
  return NextAbove(above * above);
}

}  // namespace

void CSensorArray::Take(const NearThing& n, SensorReading& reading, double d, double vx, double vy,
                        Scan& scan) {
  // The owner stands on its own location.
  if (n.at == scan.location) return;
  // Ahead before the camouflage, which reads the thing itself.
  if (!Ahead(n.at, vx, vy, d, scan)) return;
  const CThing& t = *n.thing;
  if (&reading == &bot_reading && scan.camouflage_hides && t.Color() == t.behavior.camouflage_color)
    return;
  reading.detected = true;
  reading.distance = d;
  reading.location = n.at;
  scan.ranks[n.type] = n.rank;
  // A thing of the kind must now come as near (a tie of a lower rank) or
  // nearer.
  scan.bound_squared[n.type] = std::min(scan.bound_squared[n.type], SquaredBoundAbove(d));
}

// The readings' scan under each engine: the list walked whole with the
// plain tests, or the room's candidates with the same tests reordered.
class CSensorArray::ReadingsScan final : public ThingScan {
 public:
  ReadingsScan(CSensorArray& array, CVector2D location, double heading_degrees, bool camouflage_hides)
      : array_(array), location_(location), heading_degrees_(heading_degrees), camouflage_hides_(camouflage_hides) {}

  void ByList(ThingList things) override {
    CSensorArray& a = array_;
    if (a.world->sense_fans)
      for (auto& sensor : a.sensors) sensor.Sense();
    ResetReading(a.energy_reading);
    ResetReading(a.bot_reading);
    ResetReading(a.adversary_reading);
    for (std::size_t i = 0; i < things.size(); ++i)
      a.Consider(*things[i], location_, heading_degrees_, camouflage_hides_);
  }

  void ByRoom(World& scanned) override {
    CSensorArray& a = array_;
    ResetReading(a.energy_reading);
    ResetReading(a.bot_reading);
    ResetReading(a.adversary_reading);
    const double reach = scanned.model.readings_reach;
    Scan scan{location_, heading_degrees_, camouflage_hides_, reach, reach * reach};
    for (EThingType type : {ttAdversary, ttBot, ttBattery}) {
      scan.readings[type] = a.ReadingFor(type);
      // A reach that is no number lets the exact tests decide every thing.
      scan.bound_squared[type] = std::isnan(scan.reach_squared) ? std::numeric_limits<double>::infinity()
                                                                : scan.reach_squared;
    }
    // The heading's direction on the field (y down, as the bearings take it),
    // for headings InFront takes as a plain half-plane.
    const std::optional<SpatialIndex::Ahead> ahead = SpatialIndex::Ahead::OfDegrees(heading_degrees_);
    scan.ahead_settles = ahead.has_value();
    if (ahead) {
      scan.ahead_x = ahead->x;
      scan.ahead_y = ahead->y;
    }
    if (scanned.sense_fans) {
      std::vector<NearThing> near;
      scanned.ThingsNear(location_, reach, near);
      a.SenseFans(location_, near, reach);
      for (const NearThing& n : near) a.ConsiderIndexed(n, scan);
    } else {
      // Every thing the readings take is ahead of the owner (Ahead): where
      // that is a plain half-plane, the cells wholly behind it are spared.
      scanned.VisitThingsNearAhead(location_, reach, ahead ? &*ahead : nullptr,
                                   [&](const NearThing& n) { a.ConsiderIndexed(n, scan); });
    }
    // The bearing of each reading's thing, as the scan of the list takes it.
    for (SensorReading* reading : {&a.energy_reading, &a.bot_reading, &a.adversary_reading})
      if (reading->detected) reading->bearing = Bearing(reading->location, location_);
  }

 private:
  CSensorArray& array_;
  CVector2D location_;
  double heading_degrees_;
  bool camouflage_hides_;
};

void CSensorArray::Sense(CVector2D location, double heading_degrees, EThingType own_type,
                         int mode) {
  ReadingsScan scan(*this, location, heading_degrees, own_type == ttAdversary && mode == 1);
  world->Scan(scan);
}

void CSensorArray::SenseFans(CVector2D location, const std::vector<NearThing>& near, double near_reach) {
  // Which things are within a fan's range, and how far, depends on its
  // owner's point and range alone, which the fans of one array share: found
  // once for all of them, from the readings' look-up whenever the range is
  // within its reach (a NaN range is not, and is looked up for each fan).
  std::vector<NearThing> own;
  std::vector<CDirectionalSensor::InRangeThing> in_range;
  bool in_range_valid = false;
  CVector2D in_range_at;
  double in_range_reach = 0.0;
  for (auto& sensor : sensors) {
    const CVector2D at = *sensor.owner_location;
    const double reach = sensor.Range();
    if (!in_range_valid || !(at == in_range_at) || !(reach == in_range_reach)) {
      const std::vector<NearThing>* candidates = &near;
      if (!(at == location && reach <= near_reach)) {
        world->ThingsNear(at, reach, own);
        candidates = &own;
      }
      sensor.InRangeOf(*candidates, in_range);
      in_range_valid = true;
      in_range_at = at;
      in_range_reach = reach;
    }
    sensor.SenseInRange(in_range);
  }
}

SensorReading* CSensorArray::ReadingFor(EThingType type) {
  switch (type) {
    case ttAdversary: return &adversary_reading;
    case ttBot: return &bot_reading;
    case ttBattery: return &energy_reading;
    default: return nullptr;  // sky wires and the rest are only in the fans
  }
}

void CSensorArray::Consider(const CThing& t, CVector2D location, double heading_degrees,
                            bool camouflage_hides) {
  // The owner stands on its own location.
  if (t.Location() == location) return;
  SensorReading* reading = ReadingFor(t.Type());
  if (reading == nullptr) return;
  // Cheapest tests first; each is a pure function of the two locations.
  const double d = Distance(t.Location(), location);
  if (d >= world->model.readings_reach) return;
  const double b = Bearing(t.Location(), location);
  if (!InFront(b, heading_degrees)) return;
  if (reading == &bot_reading && camouflage_hides && t.Color() == t.behavior.camouflage_color)
    return;
  if (d < reading->distance) {
    reading->detected = true;
    reading->distance = d;
    reading->bearing = b;
    reading->location = t.Location();
  }
}

// InFront of the bearing, mostly without it (asin). The bearing is the angle
// of (vx, -vy) in degrees of kPi (y grows downwards); for a heading in [0, 360) InFront is then
// the open half-plane ahead, whose edges lie within 1e-7 degrees of the
// bearing's (kPi, asin's and the sums' roundings). The cosine to the
// heading, past a margin far above that, settles the rest; near the edges,
// near the vertical (where asin's slope grows) and for tiny distances the
// bearing decides.
bool CSensorArray::Ahead(CVector2D at, double vx, double vy, double d, const Scan& scan) {
  if (scan.ahead_settles && d >= 1e-150 && std::fabs(vy) <= 0.99999 * d) {
    const double c = (vx * scan.ahead_x + vy * scan.ahead_y) / d;
    if (c > kAheadMargin) return true;
    if (c < -kAheadMargin) return false;
  }
  return InFront(Bearing(at, scan.location), scan.heading_degrees);
}

void CSensorArray::DrawSonar(DrawSurface& image) {
  if (!world->draw_sonar) return;
  for (auto& sensor : sensors) sensor.Draw(image);
}

double CSensorArray::Distance(CVector2D a, CVector2D b) {
  const double dx = b.x() - a.x();
  const double dy = b.y() - a.y();
  return std::sqrt(dx * dx + dy * dy);
}

double CSensorArray::Bearing(CVector2D target, CVector2D from) {
  return CThing::BearingTo(target, from);
}

bool CSensorArray::InFront(double b, double h) {
  double hi = h + 90.0;
  double lo = h - 90.0;
  if (hi > 360.0) {
    hi -= 360.0;
    return b < hi || b > lo;
  }
  if (lo < 0.0) {
    lo += 360.0;
    return b < hi || b > lo;
  }
  return b < hi && b > lo;
}

void CSensorArray::ResetReading(SensorReading& reading) { reading = SensorReading{}; }

double CSensorArray::SensingCost(double combined_spread, double range, double unit_cost) {
  return std::fabs(unit_cost * (combined_spread / kPi) * (range * 0.00625));
}
