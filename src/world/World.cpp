#include "World.h"

#include <cmath>
#include <utility>

World::World(std::uint32_t seed) : rng(seed), clock(std::make_unique<WallClock>()) {}

World::~World() { ClearAll(); }

int World::NextThingId() {
  next_thing_id += 1;
  if (next_thing_id >= 1000) next_thing_id = 0;
  return next_thing_id;
}

CThing* World::Find(ThingHandle handle) const {
  if (handle.IsNull()) return nullptr;
  for (const auto& t : things)
    if (t->Serial() == handle.Serial()) return t.get();
  return nullptr;
}

int World::IndexOf(const CThing* thing) const {
  for (std::size_t i = 0; i < things.size(); ++i)
    if (things[i].get() == thing) return static_cast<int>(i);
  return -1;
}

void World::SingleStep() {
  step_count += 1;
  // Offspring appended during a step are stepped in the same pass, so the
  // size is read afresh and nothing holds an iterator.
  for (std::size_t i = 0; i < things.size(); ++i) {
    CThing& t = *things[i];
    t.behavior.swarm_energy = 0.0;
    for (int mate : t.swarm_members) {
      for (std::size_t k = 0; k < things.size(); ++k)
        if (k != i && things[k]->id == mate) t.behavior.swarm_energy += things[k]->energy;
    }
    t.Step();
    t.EndStep();
  }
  ResolveContacts();
  if (step_count % 8 == 0) WrapPositions(field_width, field_height);
  RemoveFirstDead();
}

bool World::InContact(const CThing& a, const CThing& b) {
  double d;
  if (a.Type() == ttPLine || b.Type() == ttPLine)
    d = static_cast<double>(AbsTruncToInt(a.Location().x() - b.Location().x()));
  else
    d = (a.Location() - b.Location()).Length();
  return a.radius + b.radius >= d;
}

void World::ExchangeEnergy(CThing& a, CThing& b) {
  if (!a.UsesEnergy() || !b.UsesEnergy()) return;
  if (!(a.energy > 0.0) || !(b.energy > 0.0)) return;
  const EThingType ta = a.Type(), tb = b.Type();
  if (ta == ttAdversary && tb == ttBot && a.behavior_code == 1) {
    a.energy += 4.0;
    b.energy -= 4.0;
  } else if (ta == ttBot && tb == ttAdversary && b.behavior_code == 1) {
    a.energy -= 4.0;
    b.energy += 4.0;
  } else if (ta == ttBot && tb == ttBattery) {
    a.energy += 1.0;
    b.energy -= 1.0;
  } else if (ta == ttBattery && tb == ttBot) {
    a.energy -= 1.0;
    b.energy += 1.0;
  }
}

void World::ResolveContacts() {
  if (things.empty()) return;
  for (std::size_t i = 0; i + 1 < things.size(); ++i) {
    for (std::size_t j = i + 1; j < things.size(); ++j) {
      CThing& a = *things[i];
      CThing& b = *things[j];
      if (!InContact(a, b)) continue;
      // Only the earlier member is tested: a wire listed later is pushed.
      if (a.Type() == ttPLine) continue;
      ExchangeEnergy(a, b);
      const CVector2D diff = b.Location() - a.Location();
      b.Move(diff);
      a.Move(-diff);
    }
  }
}

void World::WrapPositions(int width, int height) {
  const double w = width, h = height;
  for (auto& t : things) {
    const bool wire = t->Type() == ttPLine;
    double x = t->Location().x();
    double y = t->Location().y();
    if (x < 0.0 || x > w) {
      if (!wire)
        x += x < 0.0 ? w : -w;
      else if (auto drawn = rng.ModIfPositive(TruncToInt(w)))
        x = *drawn;
    }
    if (y < 0.0 || y > h) {
      if (!wire)
        y += y < 0.0 ? h : -h;
      else if (auto drawn = rng.ModIfPositive(TruncToInt(h)))
        y = *drawn;
    }
    t->PlaceAt({x, y});
  }
}

bool World::RemoveFirstDead() {
  for (auto it = things.begin(); it != things.end(); ++it) {
    if ((*it)->IsDead()) {
      // Out of the list first, so its destructor runs on a consistent world.
      std::unique_ptr<CThing> dead = std::move(*it);
      things.erase(it);
      return true;
    }
  }
  return false;
}

void World::ClearAll() {
  // The list is empty before the first destructor runs; they go in list order.
  std::vector<std::unique_ptr<CThing>> gone = std::move(things);
  things.clear();
  for (auto& t : gone) t.reset();
}
