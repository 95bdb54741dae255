#pragma once
// Perception of bots and adversaries: a ring of eight sonar-like fans, which
// only make the sonar picture, and three readings (nearest energy source,
// bot and adversary in front), on which the owners act.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "world/ThingRoom.h"
#include "base/Types.h"

class CThing;
class DrawSurface;
class World;

// One fan anchored at its owner and pointing at a fixed angle from the
// owner's heading. It reads the owner's state through pointers at every use,
// so a change of range or spread (the inspector makes them) shows at once.
class CDirectionalSensor {
 public:
  CDirectionalSensor(const double* owner_heading_, const CVector2D* owner_location_,
                     double offset_angle_, World* world_, const double* owner_range_,
                     const double* owner_spread_);
  virtual ~CDirectionalSensor() = default;
  CDirectionalSensor(const CDirectionalSensor&) = delete;
  CDirectionalSensor& operator=(const CDirectionalSensor&) = delete;

  virtual std::string Name() const { return "Generic"; }
  // The colour the fan is drawn in.
  virtual int Color() const;
  virtual double Range() const { return *owner_range; }
  // One eighth of the owner's combined spread.
  virtual double SpreadAngle() const { return *owner_spread * 0.125; }

  // Direction of the fan's axis, radians.
  double AxisAngle() const { return *owner_heading + offset_angle; }
  // Both inclusive at the boundary; a thing on the owner's point is in neither.
  bool InRange(const CThing& thing) const;
  bool InSector(const CThing& thing) const;
  // Finds the nearest thing inside the fan; the earlier one on equal distances.
  void Sense();
  // The same among `candidates`, in list order, which must hold every thing
  // within Range() of the owner.
  void Sense(const std::vector<NearThing>& candidates);
  // A candidate within Range() of the owner, and its distance: the same for
  // every fan of one owner and range, so found once for them all.
  struct InRangeThing {
    const NearThing* near;
    double distance;
  };
  // The candidates within Range() of the owner, in their order, into `out`.
  void InRangeOf(const std::vector<NearThing>& candidates, std::vector<InRangeThing>& out) const;
  // Sense among what InRangeOf gave for this fan's owner and range.
  void SenseInRange(const std::vector<InRangeThing>& in_range);
  // The fan, the hit (when there is one) and the owner's heading tick.
  void Draw(DrawSurface& image);

  static const char* TypeLetter(EThingType type);
  static const char* ColorLetter(int color);

  static constexpr double kNothingFound = 99999999.0;

  const CVector2D* owner_location;
  const double* owner_heading;
  const double* owner_spread;
  const double* owner_range;
  World* world;
  double hit_distance;
  double hit_radius = 0.0;
  double hit_temperature = 0.0;
  double offset_angle;
  EThingType hit_type = ttNone;
  int hit_color = 0xFFFFFF;

 private:
  bool InRangeAt(CVector2D p) const;
  bool InSectorAt(CVector2D p) const;
  void ClearHit();
  // Takes `t` as the hit when it is inside the fan and nearer than `nearest`.
  void Consider(const CThing& t, double& nearest);
};

// One perception channel.
struct SensorReading {
  bool detected = false;
  double distance = 9999.0;  // during a scan, the bound a nearer thing must beat
  double bearing = 0.0;      // compass degrees, see CSensorArray::Bearing
  CVector2D location;
};

class CSensorArray {
 public:
  // The pointers are the owner's heading, location, sensor_range and
  // sensor_combined_spread_angle. The fans' axes are fixed from the spread
  // as it is now; their widths follow later changes.
  CSensorArray(const double* owner_heading, const CVector2D* owner_location, World* world_,
               const double* owner_range, const double* owner_spread_);
  CSensorArray(const CSensorArray&) = delete;
  CSensorArray& operator=(const CSensorArray&) = delete;

  static constexpr int kSensorCount = 8;
  // The readings' reach at the model's default (its readings_reach),
  // whatever the fans' range.
  static constexpr double kReadingReach = 160.0;

  // Runs the eight fans, then fills the readings from a scan of the world.
  // own_type and mode are the owner's Type() and behavior_code: an adversary
  // in mode 1 does not see a bot whose colour is its camouflage colour.
  void Sense(CVector2D location, double heading_degrees, EThingType own_type, int mode);
  // The fans, unless the sonar display is off.
  void DrawSonar(DrawSurface& image);

  static double Distance(CVector2D a, CVector2D b);
  // Compass degrees [0, 360) of the direction from `from` to `target`.
  static double Bearing(CVector2D target, CVector2D from);
  // Strictly within 90 degrees of the heading, across 0/360.
  static bool InFront(double bearing, double heading_degrees);
  static void ResetReading(SensorReading& reading);
  // Energy an owner pays for one Sense with this spread and range:
  // unit_cost at the defaults (pi and 160).
  static double SensingCost(double combined_spread, double range, double unit_cost = 0.05);

  const double* owner_spread;
  SensorReading energy_reading;
  SensorReading bot_reading;
  SensorReading adversary_reading;
  World* world;
  // Held in place: a bot's fans are made, live and go with it.
  std::array<CDirectionalSensor, kSensorCount> sensors;

 private:
  class ReadingsScan;
  template <std::size_t... I>
  static std::array<CDirectionalSensor, kSensorCount> MakeFans(std::index_sequence<I...>,
                                                               const double* owner_heading,
                                                               const CVector2D* owner_location,
                                                               World* world, const double* owner_range,
                                                               const double* owner_spread);
  // The fans, from `near` (the things within `near_reach` of `location`)
  // where that holds all they can see.
  void SenseFans(CVector2D location, const std::vector<NearThing>& near, double near_reach);
  // The reading that sees things of this kind, or null.
  SensorReading* ReadingFor(EThingType type);
  // The readings' test of one thing.
  void Consider(const CThing& t, CVector2D location, double heading_degrees, bool camouflage_hides);
  // One indexed scan of the readings: the owner's view and the ranks of the
  // readings' things so far.
  struct Scan {
    CVector2D location;
    double heading_degrees;
    bool camouflage_hides;
    // The readings' reach, and its square.
    double reach = kReadingReach;
    double reach_squared = kReadingReach * kReadingReach;
    // By kind: the reading that sees it (null for none) and the list rank
    // of the reading's thing so far.
    std::array<SensorReading*, tt_MAX_ENUM> readings{};
    std::array<std::uint64_t, tt_MAX_ENUM> ranks{};
    // By kind (its low bits: kinds fit in them): a squared distance at or
    // above which a thing of the kind cannot change its reading, being out
    // of reach or farther than the reading's thing so far; zero, which no
    // sum is below, for a kind no reading sees. The one test most
    // candidates meet.
    static constexpr unsigned kKindMask = 7;
    static_assert(tt_MAX_ENUM <= kKindMask + 1);
    std::array<double, kKindMask + 1> bound_squared{};
    // The heading's unit vector, where it settles InFront (see Ahead).
    bool ahead_settles = false;
    double ahead_x = 0.0;
    double ahead_y = 0.0;
  };
  void ConsiderIndexed(const NearThing& n, Scan& scan);
  // ConsiderIndexed for a candidate within its kind's bound.
  void ConsiderWithinBound(const NearThing& n, double dx, double dy, double sum, Scan& scan);
  // The rest of the readings' tests, for a thing nearer than the best so far
  // (v = n.at - scan.location, d = |v|), and the reading's update.
  void Take(const NearThing& n, SensorReading& reading, double d, double vx, double vy, Scan& scan);
  // InFront of the bearing of `at` (v = at - scan.location, d = |v|).
  // Past this cosine to the heading either way, the half-plane decides.
  static constexpr double kAheadMargin = 1e-6;
  static bool Ahead(CVector2D at, double vx, double vy, double d, const Scan& scan);
};
