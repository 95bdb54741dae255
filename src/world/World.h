#pragma once
// One simulated world: its things and all the state the simulation shares.
// Worlds are independent; a process may hold any number of them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/Clock.h"
#include "base/ModelParameters.h"
#include "base/OutputFile.h"
#include "radio/WirelessCom.h"
#include "base/Random.h"
#include "SpatialIndex.h"
#include "ThingRoom.h"
#include "SwarmFileSink.h"
#include "Thing1.h"

class LearningStore;
class World;

// A scan of the things around a point, made one way under each engine; the
// world's engine picks the way, once per scan.
class ThingScan {
 public:
  // The literal engine, the reference: every thing of the list, in list
  // order.
  virtual void ByList(ThingList things) = 0;
  // The indexed engine: the world's room (World::ThingsNear and
  // VisitThingsNear).
  virtual void ByRoom(World& world) = 0;

 protected:
  ~ThingScan() = default;
};

// Births and deaths so far, for the runner's measures. Nothing of the
// world's own reads them, and no file of the world shows them.
struct PopulationCounters {
  int reproductions = 0;        // bots born of a parent
  int bots_auto_populated = 0;  // bots added by "Auto Pop. Bot"
  int bot_deaths = 0;           // removed dead from the list
  int adversary_deaths = 0;
  // The tick of the step that removed the last dead bot; none yet.
  std::optional<std::uint32_t> last_bot_death_tick;

  // A thing removed dead in the step of `tick`.
  void Died(EThingType type, std::uint32_t tick) {
    if (type == ttBot) {
      bot_deaths += 1;
      last_bot_death_tick = tick;
    } else if (type == ttAdversary) {
      adversary_deaths += 1;
    }
  }
  bool operator==(const PopulationCounters&) const = default;
};

// The two ways a swarm leader's table learns.
enum RewardMode { rmPatternBased, rmClassical };

// A World::stop_requested that answers true once `flag` has been seen other
// than 0 for `grace`: a step under way when the flag is set still ends whole,
// unless it goes on for longer than that.
std::function<bool()> StopOnceFlagHeld(const std::atomic<int>& flag, std::chrono::milliseconds grace);

class World {
 public:
  explicit World(std::uint32_t seed = 1);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Appends a thing, which the world then owns; returns it for convenience.
  // Every change of the list goes through the world, so that its indexes
  // follow each one.
  template <class T>
  T* Add(std::unique_ptr<T> thing) {
    T* raw = thing.get();
    things_.push_back(std::move(thing));
    Seat(*raw);
    Indexed(*raw);
    return raw;
  }
  // Constructs a thing of kind T in this world and appends it.
  template <class T, class... Extra>
  T* Emplace(CVector2D at, double radius, double heading, Extra&&... extra) {
    return Add(std::make_unique<T>(at, radius, heading, this, std::forward<Extra>(extra)...));
  }

  // The things in list order (the order of stepping, contacts and
  // drawing). The things may be changed through it, the list only through
  // the world; it holds until the list next changes.
  ThingList Things() const { return things_; }
  // Takes the thing out of the list, keeping the order of the others, and
  // hands it to the caller; null when it is not listed. Between steps: a
  // step walks the list by index as things are added to it.
  std::unique_ptr<CThing> Take(const CThing* thing);
  // The same, and deletes it.
  void Remove(const CThing* thing);
  // Takes out every thing, in list order: the list is empty before the
  // caller lets any go.
  std::vector<std::unique_ptr<CThing>> TakeAll();

  // The thing a handle refers to, or null when it is gone: one look at its
  // slot.
  CThing* Find(ThingHandle handle) const {
    if (handle.generation_ == 0 || handle.slot_ >= slots_.size()) return nullptr;
    const Slot& slot = slots_[handle.slot_];
    return slot.generation == handle.generation_ ? slot.thing : nullptr;
  }
  // The listed thing with this serial (what checkpoints and dumps name a
  // thing by), or null; walks the list.
  CThing* FindSerial(std::uint64_t serial) const;
  // Index in the list, or -1.
  int IndexOf(const CThing* thing) const;

  // The things that may lie within `reach` of `at`, in list order, into
  // `out` (cleared first): every thing a distance test within `reach` could
  // pass, and perhaps a few more. The whole list when the index cannot narrow
  // it down (non-finite or vast reach or point).
  void ThingsNear(CVector2D at, double reach, std::vector<NearThing>& out);
  // The same things, each once, to `visit(const NearThing&)` in no set order:
  // for a caller whose answer does not depend on it.
  template <class Visit>
  void VisitThingsNear(CVector2D at, double reach, Visit&& visit) {
    EnsureIndexCurrent();
    if (room_.VisitNear(at, reach, visit)) return;
    for (const auto& t : things_) visit(NearThing::Of(t->Location(), t.get(), t->list_rank, t->Type()));
  }

  // The same, for a caller that drops every thing not ahead of `at` in
  // the direction `ahead` (see SpatialIndex::VisitNearAhead); null for none.
  template <class Visit>
  void VisitThingsNearAhead(CVector2D at, double reach, const SpatialIndex::Ahead* ahead, Visit&& visit) {
    EnsureIndexCurrent();
    if (room_.VisitNearAhead(at, reach, ahead, visit)) return;
    for (const auto& t : things_) visit(NearThing::Of(t->Location(), t.get(), t->list_rank, t->Type()));
  }

  // The engine: how the things are found, near a point, among the mates and
  // in contact. Both give the same results; the literal one is the
  // reference. Chosen for the whole world, and may be chosen again between
  // steps.
  Engine EngineKind() const;
  void SetEngine(Engine engine);
  // Has `scan` make its scan the engine's way.
  void Scan(ThingScan& scan);

  // One simulation step.
  void SingleStep();
  // Checks each grid against the list (see SpatialIndex::Validate): the
  // first fault found, or empty. Meant for a world between steps whose list
  // only the world has changed.
  std::string ValidateIndex() const;
  static bool InContact(const CThing& a, const CThing& b);
  static void ExchangeEnergy(CThing& a, CThing& b);
  void ResolveContacts();
  void WrapPositions(int width, int height);
  bool RemoveFirstDead();
  // Deletes every thing in list order.
  void ClearAll();

  // Seconds on this world's clock.
  std::int64_t NowSeconds() const { return clock->NowSeconds(); }
  void UseClock(std::unique_ptr<Clock> c) { clock = std::move(c); }

  // Called by CThing's constructor.
  int NextThingId();
  std::uint64_t NextSerial() { return ++last_serial; }
  // The last serial handed out; a world restored from a checkpoint sets it
  // so that its things keep their serials and new ones continue after them.
  std::uint64_t LastSerial() const { return last_serial; }
  void SetLastSerial(std::uint64_t serial) { last_serial = serial; }

  std::uint32_t tick = 0xFFFFFFFFu;
  int step_count = 0;
  int next_thing_id = 0;
  Random rng;
  // The model's numbers; the things read them here, as plain members.
  ModelParameters model;
  // The world image's size, used by the top-up and the wrap.
  int field_width = 942;
  int field_height = 479;
  std::unique_ptr<Clock> clock;
  // The things are deleted (in ~World) before the radio goes: their
  // destructors withdraw what they sent.
  WirelessCom radio;
  // The room of the inbox of the bot whose step it is. An inbox lives only
  // within its bot's step, so the bots take turns with one: thousands of
  // bots each keeping room for a hundred packets would hold megabytes.
  std::vector<packet> inbox_room;
  RewardMode reward_mode = rmPatternBased;
  int swarm_counter = 0;
  int swarm_row_counter = 0;
  PopulationCounters counters;
  // Whether the swarm learning files are written; they never change what
  // happens in the world, so long runs may go without them.
  bool learning_files = true;
  // Mirrors "Draw Sonar".
  bool draw_sonar = true;
  // Whether the sonar fans look in this step. Their hits are only ever
  // drawn, so whoever steps the world clears this for steps no picture
  // follows.
  bool sense_fans = true;
  // Asked during a step, before every thing's turn and every few hundred
  // pair tests of the contacts: once it answers true, the step ends where it
  // stands and `step_cut_short` says so. Such a world is half stepped, a
  // state no unbroken run passes through: whoever cut it may close it, but
  // not save it or step it on. Why it answers so is none of the world's
  // business.
  std::function<bool()> stop_requested;
  // Whether the last step was cut short.
  bool step_cut_short = false;
  // In a debug build, every indexed step ends with ValidateIndex and throws
  // std::logic_error with the fault it finds, for tests that want the grids
  // checked as they go. A release build never looks.
  bool validate_index_after_step = false;
  // Where this world's files go (empty: the current directory); the driver
  // sets it.
  std::filesystem::path output_dir;
  // Learning_Output, kept open for the swarm files made in it while its
  // path names it; let go when the world is cleared.
  KeptFolder learning_folder;
  // "statistics.txt", open for the whole run, and whether its header has
  // been written.
  OutputFile statistics;
  bool statistics_header_written = false;
  // The first output file failure since whoever runs the world last took
  // it. The simulation has no error path and goes on regardless; the runner
  // stops and the window pauses when they see one.
  std::optional<OutputFailure> output_failure;
  void ReportOutputFailure(const OutputFailure& failure) {
    if (!output_failure) output_failure = failure;
  }
  // A step's swarm files are written on a thread of their own while the
  // step goes on when the step before made at least this many calls of
  // them: for fewer, waking the thread and waiting for it costs more than
  // it saves. The files and the run are the same either way; 0 writes on
  // the thread from the first call, INT_MAX never.
  int swarm_file_calls_for_thread = 32;
  // Where the swarm files go when not into Learning_Output (the bots' code
  // makes it; null: the files). Chosen before the world starts or resumes.
  // Shared only so that the world can own a store whose kind it does not
  // know; it goes after the writer below.
  std::shared_ptr<LearningStore> learning_store;
  // That thread, made by the bots' files at the first call of a step that
  // uses it; it takes work only within a step.
  std::unique_ptr<SwarmFileSink> swarm_file_writer;
  // Whether the step under way hands its swarm file calls to that thread.
  bool swarm_files_on_thread = false;
  // Calls of the swarm files since the last step began.
  int swarm_file_calls = 0;

 private:
  friend class CThing;  // tells ThingMoved
  class Rules;
  class LiteralRules;
  class IndexedRules;
  static const Rules* RulesOf(Engine engine);
  void ThingMoved(CThing& thing, CVector2D from);
  void Indexed(CThing& thing);
  // The mates' lists by id of the things now listed, at an indexed step's
  // start.
  void ListAllUnderId();
  // Fits the grids' block to the field, which whoever runs the world may
  // resize between steps. The grids themselves are told of every change
  // of the list and of every move as it happens.
  void EnsureIndexCurrent();
  // Takes the thing at `at` out of the list, the indexes and its slot.
  std::unique_ptr<CThing> TakeAt(std::vector<std::unique_ptr<CThing>>::iterator at);
  // Gives the thing a slot, and lets it go: its handles then find nothing,
  // even once another thing has the slot.
  void Seat(CThing& thing);
  void Unseat(CThing& thing);
  void SumMatesEnergyLiteral(std::size_t i);
  // The sum for the thing at `i`. It first asks memory for what the sums
  // and the turns of the things a few places on will read: the list is in
  // no order of place or id, so all of it lies far apart, and a turn that
  // waited for each line in turn spent most of its time so. A pipeline,
  // each stage reading only what an earlier one fetched: the whole thing
  // kFetchWhole places on (its turn reads most of it; BeforeTurn fetches
  // only its first line), the mates' ids of the one kFetchMates on, the id
  // lists of the one kFetchLists on, and the energies listed under the
  // mates of the one kFetchEnergies on. Only hints: nothing fetched decides
  // anything, and the sum itself is as it was.
  void SumMatesEnergyIndexed(std::size_t i);
  // Places ahead, two apart: an energy source's or a wire's turn is short,
  // so a stage just one turn behind the one before may find its line still
  // on the way.
  static constexpr std::size_t kFetchWhole = 8;
  static constexpr std::size_t kFetchMates = 6;
  static constexpr std::size_t kFetchLists = 4;
  static constexpr std::size_t kFetchEnergies = 2;
  // Appends the thing to the list of its id.
  void ListUnderId(const CThing& thing);
  // The things listed under `id`, in list order; null or empty when none is.
  const std::vector<const CThing*>* ListedUnderId(int id) const;
  // Whether a stop is asked for now; once it is, the step is cut short.
  bool StopNow();
  // The same, looked at only once per kStopCheckWork units of work.
  bool StopAfter(std::size_t work) {
    work_since_stop_check += work;
    if (work_since_stop_check < kStopCheckWork) return step_cut_short;
    work_since_stop_check = 0;
    return StopNow();
  }
  void ResolveContactsLiteral();
  void ResolveContactsIndexed();
  // The push of a pair in contact, as the literal pass makes it; the
  // things' copies follow. `i` and `j` are their places in the list.
  void PushApart(std::size_t i, std::size_t j);
  // The literal pass's inner loop for the thing at `i`, from the later
  // thing at `from` on, testing the things' copies; `body_radius` is the
  // largest radius of a thing but a wire.
  void ScanContacts(std::size_t i, std::size_t from, double body_radius);
  // The list index of the first thing ranked above `rank`.
  std::size_t FirstRankedAbove(std::uint64_t rank) const;

  // Owned; changed only by Add, Take, Remove, TakeAll, RemoveFirstDead and
  // ClearAll, each of which tells the indexes.
  std::vector<std::unique_ptr<CThing>> things_;
  // Every listed thing has a slot, whose generation grows each time it is
  // let go; free slots are taken again first.
  struct Slot {
    CThing* thing = nullptr;
    std::uint64_t generation = 1;
  };
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_slots_;
  std::uint64_t last_serial = 0;
  std::uint64_t last_rank = 0;
  // True while SingleStep runs: the indexes were checked at its start and
  // only the world's own code changes the list until its end.
  bool in_step = false;
  // The engine's rules; never null.
  const Rules* rules_;
  // Where the things stand, for the indexed engine.
  ThingRoom room_;
  // The things of each id in list order, built at the start of each
  // indexed step, for the mates' energy.
  // Ids below kSmallIds (all that NextThingId hands out) by index, others
  // by the map.
  static constexpr int kSmallIds = 1000;
  std::vector<std::vector<const CThing*>> things_by_small_id;
  std::unordered_map<int, std::vector<const CThing*>> things_by_id;
  // Scratch lists of the contact pass, kept to reuse their memory.
  std::vector<NearThing> contact_near;
  // What the contact test reads of a thing, for the things from list index
  // `copies_from` on; made in a pass when a thing first meets a crowd (see
  // ResolveContactsIndexed) and kept current by every push after it.
  struct ContactCopy {
    CVector2D at;
    double radius;
    bool wire;
  };
  std::vector<ContactCopy> contact_copies;
  std::size_t copies_from = 0;
  bool copies_made = false;
  static constexpr std::size_t kStopCheckWork = 256;
  std::size_t work_since_stop_check = 0;
};
