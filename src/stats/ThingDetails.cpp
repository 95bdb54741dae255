/*
 * Lists one thing's fields and the answers of its query methods as labelled text. WriteDetails
 * writes to whatever stream and separator the caller gives, and DetailsText runs it on a string
 * stream with CR LF. The number of lines written has to agree with kDetailLineCount in the header.
 */
#include "ThingDetails.h"

#include <ostream>
#include <sstream>

#include "world/Thing1.h"

std::ostream& WriteDetails(std::ostream& out, const CThing& t, const std::string& sep) {
  out << "Type(): " << t.Type() << sep;
  out << "Name(): " << t.Name() << sep;
  out << "energy: " << t.energy << sep;
  out << "move_dist: " << t.move_dist << sep;
  // Radians to degrees: kPi / 2 is shown as 90. The heading below is written as stored, without
  // this conversion.
  out << "rotate_angle(deg): " << t.rotate_angle / (2 * kPi) * 360 << sep;
  out << "sensor_range: " << t.sensor_range << sep;
  out << "sensor_combined_spread_angle: " << t.sensor_combined_spread_angle << sep;
  out << "wander.rotate_left: " << t.wander.rotate_left << sep;
  out << "wander.rotate_right: " << t.wander.rotate_right << sep;
  out << "wander.move_forward: " << t.wander.move_forward << sep;
  out << "wander.move_backward: " << t.wander.move_backward << sep;
  out << "num_times_reproduced: " << t.num_times_reproduced << sep;
  out << "location: " << t.Location() << sep;
  out << "radius: " << t.radius << sep;
  out << "heading: " << t.heading << sep;
  out << "Temperature(): " << t.Temperature() << sep;
  // Written as 1 or 0 even if the stream has boolalpha set.
  out << "IsDead(): " << (t.IsDead() ? 1 : 0) << sep;
  out << "UsesEnergy(): " << (t.UsesEnergy() ? 1 : 0) << sep;
  out << "Color(): " << t.Color() << sep;
  out << "InitialEnergy(): " << t.InitialEnergy() << sep;
  return out;
}

std::string DetailsText(const CThing& thing) {
  std::ostringstream text;
  WriteDetails(text, thing, "\r\n");
  return text.str();
}
