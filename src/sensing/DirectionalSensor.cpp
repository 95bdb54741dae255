#include <cmath>
#include <cstdio>
#include <string>

#include "Sensor1.h"
#include "base/Colors.h"
#include "base/DrawSurface.h"
#include "world/World.h"

CDirectionalSensor::CDirectionalSensor(const double* owner_heading_,
                                       const CVector2D* owner_location_, double offset_angle_,
                                       World* world_, const double* owner_range_,
                                       const double* owner_spread_)
    : owner_location(owner_location_),
      owner_heading(owner_heading_),
      owner_spread(owner_spread_),
      owner_range(owner_range_),
      world(world_),
      hit_distance(0.0),
      offset_angle(offset_angle_) {
  hit_distance = Range();
  hit_radius = 0.0;
}

namespace {

// Components above this have normal squares.
constexpr double kTiny = 1e-150;

}  // namespace

int CDirectionalSensor::Color() const { return colors::clLime; }

bool CDirectionalSensor::InRange(const CThing& thing) const { return InRangeAt(thing.Location()); }

bool CDirectionalSensor::InSector(const CThing& thing) const { return InSectorAt(thing.Location()); }

bool CDirectionalSensor::InRangeAt(CVector2D p) const {
  if (p == *owner_location) return false;
  const CVector2D v = p - *owner_location;
  // Most things are far off on one axis alone. A rounded length is never
  // shorter than a component whose square is a normal number, so this early
  // answer is the same as the full one.
  const double range = Range();
  const double dx = std::fabs(v.x()), dy = std::fabs(v.y());
  if ((dx > range && dx > kTiny) || (dy > range && dy > kTiny)) return false;
  return v.Length() <= range;
}

bool CDirectionalSensor::InSectorAt(CVector2D p) const {
  if (p == *owner_location) return false;
  const CVector2D v = p - *owner_location;
  const CVector2D a = CVector2D::FromPolar(Range(), AxisAngle());
  double angle = 0.0;
  const double lengths = v.Length() * a.Length();
  if (lengths != 0.0) {
    // Rounding can push the cosine just past +-1, where acos has no value.
    double c = Dot(v, a) / lengths;
    if (c > 1.0) c = 1.0;
    if (c < -1.0) c = -1.0;
    angle = std::acos(c);
  }
  return std::fabs(angle) <= SpreadAngle() * 0.5;
}

void CDirectionalSensor::Sense() {
  ClearHit();
  double nearest = kNothingFound;
  const ThingList things = world->Things();
  for (std::size_t i = 0; i < things.size(); ++i) Consider(*things[i], nearest);
}

namespace {

// InSectorAt for one fan as it stands, its axis taken once. The cosine, found
// as InSectorAt finds it, settles a point clearly inside or outside: acos
// falls as the cosine grows, and the margin is far above the rounding of acos
// and cos. A point near the edge takes acos and the comparison, as there.
class SectorTest {
 public:
  SectorTest(CVector2D owner, CVector2D axis, double half)
      : owner_(owner), axis_(axis), axis_length_(axis.Length()), half_(half) {
    settles_ = half > 0.0 && half < kPi;
    if (settles_) cos_half_ = std::cos(half);
  }

  bool Contains(CVector2D p) const {
    if (p == owner_) return false;
    const CVector2D v = p - owner_;
    const double lengths = v.Length() * axis_length_;
    if (lengths == 0.0) return 0.0 <= half_;
    double c = Dot(v, axis_) / lengths;
    if (c > 1.0) c = 1.0;
    if (c < -1.0) c = -1.0;
    if (settles_) {
      if (c > cos_half_ + kMargin) return true;
      if (c < cos_half_ - kMargin) return false;
    }
    return std::fabs(std::acos(c)) <= half_;
  }

 private:
  static constexpr double kMargin = 1e-9;
  CVector2D owner_;
  CVector2D axis_;
  double axis_length_;
  double half_;
  bool settles_ = false;
  double cos_half_ = 0.0;
};

}  // namespace

void CDirectionalSensor::Sense(const std::vector<NearThing>& candidates) {
  std::vector<InRangeThing> in_range;
  InRangeOf(candidates, in_range);
  SenseInRange(in_range);
}

void CDirectionalSensor::InRangeOf(const std::vector<NearThing>& candidates, std::vector<InRangeThing>& out) const {
  out.clear();
  for (const NearThing& n : candidates)
    if (InRangeAt(n.at)) out.push_back({&n, (n.at - *owner_location).Length()});
}

// Consider's tests in another order (all pure, so the same conjunction): the
// sector only for a thing nearer than the best so far.
void CDirectionalSensor::SenseInRange(const std::vector<InRangeThing>& in_range) {
  ClearHit();
  double nearest = kNothingFound;
  const SectorTest sector(*owner_location, CVector2D::FromPolar(Range(), AxisAngle()),
                          SpreadAngle() * 0.5);
  for (const InRangeThing& c : in_range) {
    const double d = c.distance;
    if (!(d < nearest) || !sector.Contains(c.near->at)) continue;
    const CThing* t = c.near->thing;
    nearest = d;
    hit_distance = d;
    hit_radius = t->radius;
    hit_color = t->Color();
    hit_temperature = t->Temperature();
    hit_type = t->Type();
  }
}

void CDirectionalSensor::ClearHit() {
  hit_distance = kNothingFound;
  hit_radius = 0.0;
  hit_color = colors::clWhite;
  hit_temperature = 0.0;
  hit_type = ttNone;
}

void CDirectionalSensor::Consider(const CThing& t, double& nearest) {
  if (!InRange(t) || !InSector(t)) return;
  const double d = (t.Location() - *owner_location).Length();
  if (d < nearest) {
    nearest = d;
    hit_distance = d;
    hit_radius = t.radius;
    hit_color = t.Color();
    hit_temperature = t.Temperature();
    hit_type = t.Type();
  }
}

void CDirectionalSensor::Draw(DrawSurface& image) {
  const BrushStyle saved_style = image.GetBrushStyle();
  const int saved_pen = image.PenColor();
  image.SetBrushStyle(BrushStyle::Clear);
  image.SetPenColor(Color());

  const CVector2D at = *owner_location;
  const int px = TruncToInt(at.x());
  const int py = TruncToInt(at.y());
  // The drawn radius flickers a little from frame to frame.
  const int r = TruncToInt(Range() + world->rng.Mod(5));
  const double half = SpreadAngle() * 0.5;
  const CVector2D p1 = at + CVector2D::FromPolar(Range(), AxisAngle() + half);
  const CVector2D p2 = at + CVector2D::FromPolar(Range(), AxisAngle() - half);
  const int x1 = TruncToInt(p1.x()), y1 = TruncToInt(p1.y());
  const int x2 = TruncToInt(p2.x()), y2 = TruncToInt(p2.y());
  const double reach = r;
  image.DrawPie(AddPixels(px, -reach), AddPixels(py, -reach), AddPixels(px, reach),
                AddPixels(py, reach), x1, y1, x2, y2);

  if (hit_radius >= 0.0001) {
    const CVector2D hit = at + CVector2D::FromPolar(hit_distance, AxisAngle());
    char label[64];
    std::snprintf(label, sizeof label, "%d %d %s %s", TruncToInt(hit_radius),
                  TruncToInt(hit_temperature), ColorLetter(hit_color), TypeLetter(hit_type));
    const int w = image.TextWidth(label);
    const int t = image.TextHeight(label);
    image.DrawArc(TruncToInt(px - hit_distance), TruncToInt(py - hit_distance),
                  TruncToInt(px + hit_distance), TruncToInt(py + hit_distance), x1, y1, x2, y2);
    image.WriteText(AddPixels(TruncToInt(hit.x()), -(w / 2)), AddPixels(TruncToInt(hit.y()), -(t / 2)),
                    label);
  }

  // Every fan of a ring draws the same tick, along the owner's heading.
  const CVector2D tick = CVector2D::FromPolar(Range() * 0.5, *owner_heading);
  image.MoveTo(px, py);
  image.LineTo(AddPixels(px, TruncToInt(tick.x())), AddPixels(py, TruncToInt(tick.y())));

  image.SetPenColor(saved_pen);
  image.SetBrushStyle(saved_style);
}

const char* CDirectionalSensor::TypeLetter(EThingType type) {
  switch (type) {
    case ttNone: return ".";
    case ttThing: return "T";
    case ttAdversary: return "H";
    case ttBot: return "P";
    case ttPLine: return "#";
    case ttBattery: return "+";
    default: return "?";
  }
}

const char* CDirectionalSensor::ColorLetter(int color) {
  switch (color) {
    case colors::clRed: return "r";
    case colors::clGreen: return "g";
    case colors::clYellow: return "y";
    case colors::clAqua: return "c";
    default: return "?";
  }
}
