/*
 * Writes each thing of a world as one tab-separated row, in the order of the world's list, with
 * its doubles at 17 significant digits so that reading a number back gives the same double.
 */
#include "StateDump.h"

#include <charconv>
#include <string>

#include "bot/Prey.h"
#include "world/World.h"

namespace {

// %.17g in the C locale, whatever locale the process has taken (Qt takes
// the user's once it starts, for film frames).
std::string Exact(double v) {
  // With sign, point and exponent, 17 digits take at most 24 characters, so the conversion cannot
  // run out of room.
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 17).ptr;
  return std::string(buffer, end);
}

bool IsLeader(const CThing& thing) {
  const auto* bot = dynamic_cast<const CPrey*>(&thing);
  return bot != nullptr && bot->leader;
}

}  // namespace

void WriteStateDump(std::ostream& out, const World& world) {
  out << "index\tid\ttype\tx\ty\theading\tenergy\tradius\tswarm_state\tleader\tswarm_members\t"
         "num_times_reproduced\n";
  for (std::size_t i = 0; i < world.Things().size(); ++i) {
    const CThing& t = *world.Things()[i];
    std::string members;
    // Joined as 3,7,12; an empty list is shown as "-" below.
    for (int m : t.swarm_members) members += (members.empty() ? "" : ",") + std::to_string(m);
    out << i << '\t' << t.id << '\t' << t.Type() << '\t' << Exact(t.Location().x()) << '\t'
        << Exact(t.Location().y()) << '\t' << Exact(t.heading) << '\t' << Exact(t.energy) << '\t'
        << Exact(t.radius) << '\t' << t.swarm_state << '\t' << (IsLeader(t) ? 1 : 0) << '\t'
        << (members.empty() ? "-" : members) << '\t' << t.num_times_reproduced << '\n';
  }
}
