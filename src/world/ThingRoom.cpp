#include "ThingRoom.h"

#include <algorithm>
#include <iterator>

void ThingRoom::CoverField(int width, int height) {
  for (SpatialIndex* grid : {&all_, &bodies_, &wires_}) grid->CoverField(width, height);
}

void ThingRoom::Insert(CThing& thing, std::uint64_t rank) {
  const EThingType type = thing.Type();
  all_.Insert(&thing, rank, thing.Location(), type);
  ContactGridOf(thing).Insert(&thing, rank, thing.Location(), type);
}

void ThingRoom::Remove(const CThing& thing) {
  all_.Remove(&thing, thing.Location());
  ContactGridOf(thing).Remove(&thing, thing.Location());
}

void ThingRoom::Move(const CThing& thing, CVector2D from) {
  all_.Move(&thing, from, thing.Location());
  ContactGridOf(thing).Move(&thing, from, thing.Location());
}

void ThingRoom::Clear() {
  all_.Clear();
  bodies_.Clear();
  wires_.Clear();
}

std::string ThingRoom::Validate(ThingList things) const {
  const auto wire = [](const CThing& t) { return t.Type() == ttPLine; };
  std::string fault = all_.Validate(things, [](const CThing&) { return true; });
  if (fault.empty()) fault = bodies_.Validate(things, [&](const CThing& t) { return !wire(t); });
  if (fault.empty()) fault = wires_.Validate(things, wire);
  return fault;
}

bool ThingRoom::ContactCandidates(const CThing& a, std::uint64_t after_rank, double body_radius,
                                  double wire_radius, std::size_t limit, std::vector<NearThing>& out) {
  out.clear();
  const double wire_reach = a.radius + wire_radius;
  // Against a wire the distance is |trunc(dx)|: below reach + 1 it may pass,
  // and past INT_MAX (where trunc saturates) every distance passes.
  if (!(wire_reach < 2147483647.0) || !bodies_.Near(a.Location(), a.radius + body_radius, after_rank, out, limit))
    return false;
  // Wires are mostly listed before the things that move (a world's set-up
  // places them first): no wire is then ranked above any later thing.
  if (wires_.TopRank() <= after_rank) return true;
  wires_near_.clear();
  if (!wires_.Near(a.Location(), wire_reach + 1.0, after_rank, wires_near_, limit)) {
    out.clear();
    return false;
  }
  if (wires_near_.empty()) return true;
  bodies_near_.swap(out);
  out.clear();
  std::merge(bodies_near_.begin(), bodies_near_.end(), wires_near_.begin(), wires_near_.end(),
             std::back_inserter(out), [](const NearThing& x, const NearThing& y) { return x.rank < y.rank; });
  return true;
}
