#include "World.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/Prefetch.h"

// The engine's part of a step and of the queries, one class per engine.
class World::Rules {
 public:
  virtual Engine Kind() const = 0;
  // Before the things' turns.
  virtual void BeginStep(World& w) const = 0;
  // A thing added during the step (an offspring).
  virtual void AddedInStep(World& w, const CThing& thing) const = 0;
  virtual void SumMatesEnergy(World& w, std::size_t i) const = 0;
  // Before the turn of the thing at `i`: a hint of what comes next.
  virtual void BeforeTurn(World& w, std::size_t i) const = 0;
  virtual void ResolveContacts(World& w) const = 0;
  virtual void Scan(World& w, ThingScan& scan) const = 0;
  // After the step's last sub-step.
  virtual void EndStep(World& w) const = 0;

 protected:
  ~Rules() = default;
};

// The reference: the list itself, walked whole for every question.
class World::LiteralRules final : public World::Rules {
 public:
  Engine Kind() const override { return Engine::Literal; }
  void BeginStep(World& w) const override { w.radio.SetEngine(Engine::Literal); }
  void AddedInStep(World&, const CThing&) const override {}
  void SumMatesEnergy(World& w, std::size_t i) const override { w.SumMatesEnergyLiteral(i); }
  void BeforeTurn(World&, std::size_t) const override {}
  void ResolveContacts(World& w) const override { w.ResolveContactsLiteral(); }
  void Scan(World& w, ThingScan& scan) const override { scan.ByList(w.things_); }
  void EndStep(World&) const override {}
};

// The room's grids and the lists of the things of each id.
class World::IndexedRules final : public World::Rules {
 public:
  Engine Kind() const override { return Engine::Indexed; }
  void BeginStep(World& w) const override {
    w.radio.SetEngine(Engine::Indexed);
    w.EnsureIndexCurrent();
    w.ListAllUnderId();
  }
  // Offspring of an indexed step count for the mates stepped after them.
  void AddedInStep(World& w, const CThing& thing) const override { w.ListUnderId(thing); }
  void SumMatesEnergy(World& w, std::size_t i) const override { w.SumMatesEnergyIndexed(i); }
  // The list is in no order of place, so each turn's look-ups meet cells
  // far from the last: the next thing's are asked for from memory while
  // this one steps, and the thing after it itself.
  void BeforeTurn(World& w, std::size_t i) const override {
    const std::size_t n = w.things_.size();
    if (i + 1 < n) {
      // Of the kinds, bots and adversaries sense and move; the others'
      // turns read no cell.
      const CThing& next = *w.things_[i + 1];
      const EThingType type = next.Type();
      if (type == ttBot || type == ttAdversary) FetchCellsOfTurn(w, next);
    }
    if (i + 2 < n) FetchLine(w.things_[i + 2].get());
  }
  // The cells its readings walk (those ahead of it, as it is headed now,
  // unless the fans look all round), and its own cell of the contact grid,
  // where its moves find it.
  static void FetchCellsOfTurn(const World& w, const CThing& next) {
    const CVector2D at = next.Location();
    if (w.room_.FetchesSensingCells()) {
      const double reach = w.model.readings_reach;
      if (w.sense_fans) {
        w.room_.FetchAround(at, reach);
      } else {
        const auto ahead = SpatialIndex::Ahead::OfDegrees(CThing::CompassDegrees(next.heading));
        w.room_.FetchNearAhead(at, reach, ahead ? &*ahead : nullptr);
      }
    }
    w.room_.FetchBodyCell(at);
  }
  void ResolveContacts(World& w) const override { w.ResolveContactsIndexed(); }
  void Scan(World& w, ThingScan& scan) const override { scan.ByRoom(w); }
  void EndStep([[maybe_unused]] World& w) const override {
#ifndef NDEBUG
    if (w.validate_index_after_step) {
      if (std::string fault = w.ValidateIndex(); !fault.empty())
        throw std::logic_error("after step " + std::to_string(w.step_count) + ", " + fault);
    }
#endif
  }
};

const World::Rules* World::RulesOf(Engine engine) {
  static const LiteralRules literal;
  static const IndexedRules indexed;
  return engine == Engine::Literal ? static_cast<const Rules*>(&literal) : &indexed;
}

World::World(std::uint32_t seed)
    : rng(seed), clock(std::make_unique<WallClock>()), rules_(RulesOf(Engine::Indexed)) {}

Engine World::EngineKind() const { return rules_->Kind(); }

void World::SetEngine(Engine engine) { rules_ = RulesOf(engine); }

void World::Scan(ThingScan& scan) { rules_->Scan(*this, scan); }

World::~World() { ClearAll(); }

int World::NextThingId() {
  next_thing_id += 1;
  if (next_thing_id >= 1000) next_thing_id = 0;
  return next_thing_id;
}

CThing* World::FindSerial(std::uint64_t serial) const {
  for (const auto& t : things_)
    if (t->Serial() == serial) return t.get();
  return nullptr;
}

void World::Seat(CThing& thing) {
  std::uint32_t at;
  if (free_slots_.empty()) {
    at = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back();
  } else {
    at = free_slots_.back();
    free_slots_.pop_back();
  }
  slots_[at].thing = &thing;
  thing.handle_slot = at;
  thing.handle_generation = slots_[at].generation;
}

void World::Unseat(CThing& thing) {
  if (thing.handle_generation == 0) return;
  Slot& slot = slots_[thing.handle_slot];
  slot.thing = nullptr;
  slot.generation += 1;
  free_slots_.push_back(thing.handle_slot);
  thing.handle_slot = 0;
  thing.handle_generation = 0;
}

int World::IndexOf(const CThing* thing) const {
  for (std::size_t i = 0; i < things_.size(); ++i)
    if (things_[i].get() == thing) return static_cast<int>(i);
  return -1;
}

void World::ThingMoved(CThing& thing, CVector2D from) {
  if (thing.list_rank == 0) return;  // not in the list (yet)
  room_.Move(thing, from);
}

void World::Indexed(CThing& thing) {
  thing.list_rank = ++last_rank;
  // A world being filled moves its grids onto the field's block as soon
  // as they hold enough things, rather than filling their maps first.
  if (!in_step) room_.CoverField(field_width, field_height);
  room_.Insert(thing, thing.list_rank);
  if (in_step) rules_->AddedInStep(*this, thing);
}

void World::EnsureIndexCurrent() {
  if (in_step) return;
  room_.CoverField(field_width, field_height);
  // Only the world changes the list, and it tells the room of each change.
  assert(room_.Size() == things_.size());
}

std::unique_ptr<CThing> World::TakeAt(std::vector<std::unique_ptr<CThing>>::iterator at) {
  std::unique_ptr<CThing> taken = std::move(*at);
  things_.erase(at);
  room_.Remove(*taken);
  // Its moves from now on are no business of the grids.
  taken->list_rank = 0;
  Unseat(*taken);
  return taken;
}

std::unique_ptr<CThing> World::Take(const CThing* thing) {
  const auto it = std::find_if(things_.begin(), things_.end(), [&](const auto& t) { return t.get() == thing; });
  if (it == things_.end()) return nullptr;
  return TakeAt(it);
}

void World::Remove(const CThing* thing) {
  // Out of the list first, so its destructor runs on a consistent world.
  std::unique_ptr<CThing> gone = Take(thing);
}

std::vector<std::unique_ptr<CThing>> World::TakeAll() {
  std::vector<std::unique_ptr<CThing>> all = std::move(things_);
  things_.clear();
  room_.Clear();
  for (auto& t : all) {
    t->list_rank = 0;
    Unseat(*t);
  }
  return all;
}

void World::ThingsNear(CVector2D at, double reach, std::vector<NearThing>& out) {
  EnsureIndexCurrent();
  out.clear();
  if (room_.Near(at, reach, out)) return;
  for (const auto& t : things_) out.push_back(NearThing::Of(t->Location(), t.get(), t->list_rank, t->Type()));
}

std::function<bool()> StopOnceFlagHeld(const std::atomic<int>& flag, std::chrono::milliseconds grace) {
  using Steady = std::chrono::steady_clock;
  return [&flag, grace, seen = std::optional<Steady::time_point>()]() mutable {
    if (flag.load(std::memory_order_relaxed) == 0) return false;
    const Steady::time_point now = Steady::now();
    if (!seen) seen = now;
    return now - *seen >= grace;
  };
}

bool World::StopNow() {
  if (!step_cut_short && stop_requested && stop_requested()) step_cut_short = true;
  return step_cut_short;
}

void World::SingleStep() {
  step_count += 1;
  step_cut_short = false;
  const Rules& rules = *rules_;
  rules.BeginStep(*this);
  const int calls_before = std::exchange(swarm_file_calls, 0);
  // A writer not made yet is made and begun by the step's first call.
  swarm_files_on_thread = learning_files && calls_before >= swarm_file_calls_for_thread;
  if (swarm_files_on_thread && swarm_file_writer) swarm_file_writer->Begin();
  // Cleared however the step ends, so that later entries check the list
  // again; a step left by an exception first lets its files be written.
  struct InStep {
    bool& flag;
    bool& on_thread;
    std::unique_ptr<SwarmFileSink>& writer;
    InStep(bool& f, bool& t, std::unique_ptr<SwarmFileSink>& w) : flag(f), on_thread(t), writer(w) {
      flag = true;
    }
    ~InStep() {
      flag = false;
      on_thread = false;
      if (writer != nullptr && writer->accepting()) writer->Abandon();
    }
  } in_step_guard(in_step, swarm_files_on_thread, swarm_file_writer);
  // Offspring appended during a step are stepped in the same pass, so the
  // size is read afresh and nothing holds an iterator.
  for (std::size_t i = 0; i < things_.size(); ++i) {
    // A turn may take long in a crowd (the readings and the radio scan it):
    // a stop is looked for before each.
    if (StopNow()) break;
    CThing& t = *things_[i];
    t.behavior.swarm_energy = 0.0;
    rules.BeforeTurn(*this, i);
    rules.SumMatesEnergy(*this, i);
    t.Step();
    t.EndStep();
  }
  if (!step_cut_short) ResolveContacts();
  if (!step_cut_short && step_count % 8 == 0) WrapPositions(field_width, field_height);
  // The step's files are whole before anyone reads what they decided, and
  // before a dead leader's file is closed. A step cut short writes the rows
  // of the turns it took: the files' beginnings are the unbroken run's.
  if (swarm_file_writer && swarm_file_writer->accepting()) swarm_file_writer->Finish();
  if (!step_cut_short) RemoveFirstDead();
  rules.EndStep(*this);
}

std::string World::ValidateIndex() const {
  // The indexed engine finds list places by rank.
  for (std::size_t i = 1; i < things_.size(); ++i)
    if (!(things_[i - 1]->list_rank < things_[i]->list_rank))
      return "list index " + std::to_string(i) + " is not ranked above the one before it";
  return room_.Validate(things_);
}

void World::SumMatesEnergyLiteral(std::size_t i) {
  CThing& t = *things_[i];
  for (int mate : t.swarm_members) {
    for (std::size_t k = 0; k < things_.size(); ++k)
      if (k != i && things_[k]->id == mate) t.behavior.swarm_energy += things_[k]->energy;
  }
}

void World::ListAllUnderId() {
  for (auto& list : things_by_small_id) list.clear();
  for (auto& [id, list] : things_by_id) list.clear();
  // Each thing's id is a line of its own far from the last one's: asked for
  // a few things ahead, the reads overlap instead of waiting in turn.
  constexpr std::size_t kAhead = 8;
  const std::size_t n = things_.size();
  for (std::size_t k = 0; k < n; ++k) {
    if (k + kAhead < n) FetchLine(&things_[k + kAhead]->id);
    ListUnderId(*things_[k]);
  }
}

void World::ListUnderId(const CThing& thing) {
  if (thing.id >= 0 && thing.id < kSmallIds) {
    if (things_by_small_id.empty()) things_by_small_id.resize(kSmallIds);
    things_by_small_id[static_cast<std::size_t>(thing.id)].push_back(&thing);
  } else {
    things_by_id[thing.id].push_back(&thing);
  }
}

const std::vector<const CThing*>* World::ListedUnderId(int id) const {
  if (id >= 0 && id < kSmallIds)
    return things_by_small_id.empty() ? nullptr : &things_by_small_id[static_cast<std::size_t>(id)];
  const auto found = things_by_id.find(id);
  return found == things_by_id.end() ? nullptr : &found->second;
}

// The same terms in the same order as the scan of the list: each mate's
// things_ in list order, the thing itself left out.
void World::SumMatesEnergyIndexed(std::size_t i) {
  // The fetches ahead, written here rather than in a function of their own:
  // one that only prefetches has no effect the compiler sees, and a call of
  // it is dropped.
  const std::size_t n = things_.size();
  if (i + kFetchWhole < n) {
    const char* const whole = reinterpret_cast<const char*>(things_[i + kFetchWhole].get());
    for (std::size_t at = 0; at < sizeof(CThing); at += kCacheLine) FetchLine(whole + at);
  }
  if (i + kFetchMates < n) {
    const std::vector<int>& mates = things_[i + kFetchMates]->swarm_members;
    if (!mates.empty()) FetchLine(mates.data());
  }
  if (i + kFetchLists < n) {
    for (int mate : things_[i + kFetchLists]->swarm_members)
      if (const std::vector<const CThing*>* listed = ListedUnderId(mate); listed != nullptr && !listed->empty())
        FetchLine(listed->data());
  }
  if (i + kFetchEnergies < n) {
    for (int mate : things_[i + kFetchEnergies]->swarm_members)
      if (const std::vector<const CThing*>* listed = ListedUnderId(mate); listed != nullptr)
        for (const CThing* k : *listed) FetchLine(&k->energy);
  }

  CThing& t = *things_[i];
  for (int mate : t.swarm_members) {
    const std::vector<const CThing*>* listed = ListedUnderId(mate);
    if (listed == nullptr) continue;
    for (const CThing* k : *listed)
      if (k != &t) t.behavior.swarm_energy += k->energy;
  }
}

namespace {

// How far apart two things_ are for touching: by x alone (truncated) when
// one is a sky wire, else between their centres.
double ContactDistance(CVector2D a, CVector2D b, bool wire) {
  return wire ? static_cast<double>(AbsTruncToInt(a.x() - b.x())) : (a - b).Length();
}

}  // namespace

bool World::InContact(const CThing& a, const CThing& b) {
  const bool wire = a.Type() == ttPLine || b.Type() == ttPLine;
  return a.radius + b.radius >= ContactDistance(a.Location(), b.Location(), wire);
}

void World::ExchangeEnergy(CThing& a, CThing& b) {
  if (!a.UsesEnergy() || !b.UsesEnergy()) return;
  if (!(a.energy > 0.0) || !(b.energy > 0.0)) return;
  const EThingType ta = a.Type(), tb = b.Type();
  const ModelParameters& model = a.world->model;
  if (ta == ttAdversary && tb == ttBot && a.behavior_code == 1) {
    a.energy += model.adversary_drain;
    b.energy -= model.adversary_drain;
  } else if (ta == ttBot && tb == ttAdversary && b.behavior_code == 1) {
    a.energy -= model.adversary_drain;
    b.energy += model.adversary_drain;
  } else if (ta == ttBot && tb == ttBattery) {
    a.energy += model.nrg_feed;
    b.energy -= model.nrg_feed;
  } else if (ta == ttBattery && tb == ttBot) {
    a.energy -= model.nrg_feed;
    b.energy += model.nrg_feed;
  }
}

void World::ResolveContacts() { rules_->ResolveContacts(*this); }

void World::ResolveContactsLiteral() {
  if (things_.empty()) return;
  for (std::size_t i = 0; i + 1 < things_.size(); ++i) {
    for (std::size_t j = i + 1; j < things_.size(); ++j) {
      if (StopAfter(1)) return;
      CThing& a = *things_[i];
      CThing& b = *things_[j];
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

// The literal pass's pairs in its order, less those that cannot touch: a pair
// is visited when the later thing is near the earlier one where that stands
// at the time, and each push moves the earlier one, so its neighbours are
// looked up afresh after it.
//
// Where the grid's cells around a thing hold many things_ (a crowd, a pile on
// one point) against those still to come in the list, a look-up would gather
// and sort more than a plain walk of the later things_ tests: the walk is
// taken instead, on copies of what the test reads. Either way each later
// thing that can touch is tested, in list order, where it stands then.
void World::ResolveContactsIndexed() {
  EnsureIndexCurrent();
  // The reach follows the largest radius present (the inspector sets any);
  // the test of a candidate, from the largest radius of its kind.
  double body_radius = 0.0, wire_radius = 0.0;
  std::array<double, 256> kind_radius;
  kind_radius.fill(0.0);
  for (std::size_t k = 0; k < things_.size(); ++k) {
    // The list is in no order of place: in a large world every thing is a
    // cache miss, asked for some way ahead.
    if (k + 8 < things_.size()) {
      const CThing* later = things_[k + 8].get();
      FetchLine(later);  // its kind and radius
      FetchLineToWrite(&later->contact_index);
    }
    CThing* t = things_[k].get();
    t->contact_index = k;
    if (!std::isfinite(t->radius)) {
      ResolveContactsLiteral();
      return;
    }
    const EThingType type = t->Type();
    double& largest = type == ttPLine ? wire_radius : body_radius;
    largest = std::max(largest, t->radius);
    kind_radius[type] = std::max(kind_radius[type], t->radius);
  }
  copies_made = false;
  // The lines of a thing that a push of it reads: its kind (by its virtual
  // table), position, radius, energy and step, its grid places (the first
  // line), its behaviour and list place (the second).
  auto prefetch_for_push = [](const CThing& t) {
    FetchLine(&t);
    FetchLine(&t.behavior_code);
  };
  std::vector<NearThing>& near = contact_near;
  const std::size_t n = things_.size();
  // How far ahead in the list a thing's own lines, and its cells, are asked
  // for: a thing's pairs take a few hundred nanoseconds, a miss about one
  // (nearer fetches left too many misses in a world of 100,000 things).
  constexpr std::size_t kThingsAhead = 8, kCellsAhead = 4;
  // A contact look-up reaches this much farther than the things' radii, so
  // that its list serves on after a push that moved the thing less than
  // kContactReuse (a push moves it by half its step, 2.5 pixels unless
  // changed); the difference is slack for the roundings.
  constexpr double kContactMargin = 3.5, kContactReuse = 3.0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    CThing& a = *things_[i];
    // The list is in no order of place: the cells of a thing a few on are
    // asked for from memory while this one's pairs are tested, and the
    // things further on themselves (their positions place those cells).
    if (i + kThingsAhead < n) {
      prefetch_for_push(*things_[i + kThingsAhead]);
    }
    if (i + kCellsAhead < n) {
      const CThing& next = *things_[i + kCellsAhead];
      room_.FetchContactCandidatesAround(next.location, next.list_rank, next.radius + body_radius + kContactMargin,
                                         next.radius + wire_radius + kContactMargin + 1.0);
      // Its cell of the other grid, where a push will move it.
      room_.FetchSensingCell(next.location);
    }
    // A wire listed first is tested and passed over: it takes no part.
    if (a.Type() == ttPLine) continue;
    // The later things_ not yet tested against a: those ranked above `after`,
    // from list index `from` on.
    std::uint64_t after = a.list_rank;
    std::size_t from = i + 1;
    // What the look-ups for a have cost so far, in tests of a copy: in a
    // crowd every push means another look-up, and once they have cost what
    // the walk would, the walk takes over.
    std::size_t spent = 0;
    for (bool gather = true; gather;) {
      gather = false;
      // A test of a copy costs about what a look-up spends on each thing it
      // walks, and a look-up has a fixed cost of a few dozen tests.
      const std::size_t later = n - from;
      if (later <= 8 + spent || !room_.ContactCandidates(a, after, body_radius + kContactMargin,
                                                        wire_radius + kContactMargin, later - spent, near)) {
        ScanContacts(i, from, body_radius);
        break;
      }
      spent += near.size() + 8;
      if (StopAfter(near.size() + 1)) return;
      const CVector2D gathered_at = a.Location();
      for (const NearThing& c : near) {
        // InContact with the largest radius of b's kind, from the index's
        // copy of b's position and kind (current: of the things a push
        // moves, a is not among them and b is never tested again): a
        // rounded sum never shrinks as a term grows, so what fails here
        // fails there, and b itself is left untouched. Where a kind's
        // things share one radius (as they are made), only a pair in contact
        // passes, and b is read only to be pushed.
        const bool wire = c.type == ttPLine;
        if (!(a.radius + kind_radius[c.type] >= ContactDistance(a.Location(), c.at, wire))) continue;
        // Nearly always a push follows: what it reads of b, asked for from
        // memory at once rather than one miss after another.
        prefetch_for_push(*c.thing);
        room_.FetchSensingCell(c.at);
        if (!InContact(a, *c.thing)) continue;
        after = c.rank;
        from = c.thing->contact_index + 1;
        assert(from == FirstRankedAbove(after));
        PushApart(i, from - 1);
        // The look-up reached the margin farther than a's contacts: while a
        // has moved less than that since (a push moves it half a step), the
        // rest of the list holds every later thing that can touch it where
        // it stands now. Else a look-up from there; also far out, where the
        // roundings of positions could eat the slack left.
        const CVector2D moved = a.Location() - gathered_at;
        const bool near_enough = moved.x() * moved.x() + moved.y() * moved.y() <= kContactReuse * kContactReuse &&
                                 std::fabs(a.Location().x()) < 1e12 && std::fabs(a.Location().y()) < 1e12;
        if (!near_enough) {
          gather = true;
          break;
        }
      }
    }
    if (step_cut_short) return;
  }
}

std::size_t World::FirstRankedAbove(std::uint64_t rank) const {
  const auto it = std::upper_bound(things_.begin(), things_.end(), rank,
                                   [](std::uint64_t r, const auto& t) { return r < t->list_rank; });
  return static_cast<std::size_t>(it - things_.begin());
}

void World::PushApart(std::size_t i, std::size_t j) {
  CThing& a = *things_[i];
  CThing& b = *things_[j];
  ExchangeEnergy(a, b);
  const CVector2D diff = b.Location() - a.Location();
  b.Move(diff);
  a.Move(-diff);
  if (!copies_made) return;
  if (j >= copies_from) contact_copies[j - copies_from].at = b.Location();
  if (i >= copies_from) contact_copies[i - copies_from].at = a.Location();
}

void World::ScanContacts(std::size_t i, std::size_t from, double body_radius) {
  const std::size_t n = things_.size();
  if (!copies_made) {
    // Only things_ after the current one are ever walked, and the pass goes
    // down the list.
    copies_from = i + 1;
    contact_copies.clear();
    contact_copies.reserve(n - copies_from);
    for (std::size_t k = copies_from; k < n; ++k) {
      const CThing& t = *things_[k];
      contact_copies.push_back({t.Location(), t.radius, t.Type() == ttPLine});
    }
    copies_made = true;
  }
  const CThing& a = *things_[i];
  CVector2D at = a.Location();
  // Farther than any body's reach on either axis (with room for the
  // length's roundings): the test would fail, and it costs a root.
  const double padded = std::max(a.radius + body_radius, 0.0) * (1.0 + 1e-9) + 1e-9;
  for (std::size_t j = from; j < n; ++j) {
    if (StopAfter(1)) return;
    const ContactCopy& b = contact_copies[j - copies_from];
    if (!b.wire && (std::fabs(at.x() - b.at.x()) > padded || std::fabs(at.y() - b.at.y()) > padded)) continue;
    const double reach = a.radius + b.radius;
    // InContact, from the same values.
    if (!(reach >= ContactDistance(at, b.at, b.wire))) continue;
    PushApart(i, j);
    at = a.Location();
  }
}

void World::WrapPositions(int width, int height) {
  const double w = width, h = height;
  for (auto& t : things_) {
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
  for (auto it = things_.begin(); it != things_.end(); ++it) {
    if ((*it)->IsDead()) {
      // Out of the list first, so its destructor runs on a consistent world.
      std::unique_ptr<CThing> dead = TakeAt(it);
      counters.Died(dead->Type(), tick);
      return true;
    }
  }
  return false;
}

void World::ClearAll() {
  // The list is empty before the first destructor runs; they go in list order.
  std::vector<std::unique_ptr<CThing>> gone = TakeAll();
  things_by_id.clear();
  things_by_small_id.clear();
  for (auto& t : gone) t.reset();
  learning_folder.Close();
}
