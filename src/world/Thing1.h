#pragma once
// The base of everything that lives in the world: bots, adversaries, energy
// sources and sky wires.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/Types.h"

class CThing;
class DrawSurface;
class World;

// A world's things in list order: the things may be changed through it, the
// list only through the world.
using ThingList = std::span<const std::unique_ptr<CThing>>;

// Applies straight moves and turns to a thing's own location and heading.
// Moves go through the thing's Displace, so the world's indexes follow them.
class PoseRef {
 public:
  PoseRef(CThing& thing, double& heading) : thing_(thing), heading_(heading) {}
  void Advance(double distance);
  void Turn(double angle) { heading_ += angle; }

 private:
  CThing& thing_;
  double& heading_;
};

inline constexpr int kParameterCount = 48;

// A thing's tunable numbers in their fixed order (best_prey.txt is this
// list): pointers to the thing's own members. They are the same members for
// every thing, so one table shared by all says where they are, and a thing
// keeps nothing but its own address here.
class ParameterList {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = double*;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = double*;

    iterator() = default;
    iterator(const ParameterList* list, std::size_t at) : list_(list), at_(at) {}
    double* operator*() const { return (*list_)[at_]; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++at_;
      return before;
    }
    bool operator==(const iterator& o) const { return at_ == o.at_; }

   private:
    const ParameterList* list_ = nullptr;
    std::size_t at_ = 0;
  };
  using const_iterator = iterator;
  using value_type = double*;
  using size_type = std::size_t;

  explicit ParameterList(CThing& owner) : owner_(&owner) {}
  ParameterList(const ParameterList&) = default;
  // It points into its thing, so it cannot be pointed elsewhere.
  ParameterList& operator=(const ParameterList&) = delete;

  static constexpr std::size_t size() { return kParameterCount; }
  static constexpr bool empty() { return false; }
  // The i-th parameter of the thing, i below size().
  double* operator[](std::size_t i) const;
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

 private:
  CThing* owner_;
};

// Refers to one particular thing of a world: a slot of the world's and the
// generation the thing holds it in. Tells when that thing has left the
// world, even if another thing now occupies its slot, its memory or its id.
// Null for a thing that is in no world's list.
class ThingHandle {
 public:
  ThingHandle() = default;
  explicit ThingHandle(const CThing* thing);
  bool IsNull() const { return generation_ == 0; }
  bool operator==(const ThingHandle&) const = default;

 private:
  friend class World;  // looks the slot up
  std::uint32_t slot_ = 0;
  std::uint64_t generation_ = 0;  // 0 for none; a slot's start at 1
};

class CThing {
 public:
  CThing(CVector2D location, double radius, double heading, World* world);
  virtual ~CThing();
  CThing(const CThing&) = delete;  // `parameters` and `pose` point into this object
  CThing& operator=(const CThing&) = delete;

  virtual bool IsDead() const { return energy <= 0.0; }
  virtual bool UsesEnergy() const { return true; }
  virtual std::string Name() const { return "?"; }
  virtual int Color() const { return 0xC0C0C0; }
  virtual double InitialEnergy() const { return 999999.0; }
  virtual double Temperature() const { return 0.0; }
  virtual EThingType Type() const { return ttThing; }
  // The contact pass's push away from another thing.
  virtual void Move(CVector2D direction);
  virtual void Draw(DrawSurface& image);
  virtual void DrawSensors(DrawSurface& /*image*/) {}
  virtual void DrawHeading(DrawSurface& image);
  virtual void DrawEnergy(DrawSurface& image);
  virtual void DrawBody(DrawSurface& image);
  virtual void DrawOverlay(DrawSurface& /*image*/) {}
  virtual void Step() {}
  virtual void EndStep() {}

  // Motion primitives. Straight moves and turns cost energy; nudges do not.
  void MoveForward(double distance);
  void StepForward() { MoveForward(move_dist); }
  void StepBackward() { MoveForward(-move_dist); }
  void NudgeUp() { Displace({0.0, -move_dist}); }
  void NudgeDown() { Displace({0.0, move_dist}); }
  void NudgeLeft() { Displace({-move_dist, 0.0}); }
  void NudgeRight() { Displace({move_dist, 0.0}); }
  void Rotate(double angle);
  void RotateLeft() { Rotate(-rotate_angle); }
  void RotateRight() { Rotate(rotate_angle); }

  // Compass helpers: degrees counter-clockwise on screen, 0 along +x.
  static double CompassDegrees(double radians);
  static double BearingTo(CVector2D target, CVector2D from);
  double BearingTo(CVector2D target) const { return BearingTo(target, location); }
  bool IsOnLeft(double bearing) const;

  // Whole seconds since construction, on the world's clock.
  int Age() const;

  // Every change of position goes through these two (PoseRef uses
  // Displace), and each tells the world, whose indexes follow at once.
  const CVector2D& Location() const { return location; }
  void PlaceAt(CVector2D where);
  void Displace(CVector2D by);

  // Never reused within a world, unlike `id`, which wraps at 1000.
  std::uint64_t Serial() const { return serial; }

 private:
  // What every contact test, push and grid move reads of a thing, in the
  // object's first two cache lines (jemalloc, which the programs link,
  // sizes things in multiples of 256 bytes, so a thing starts a line). In
  // a large world each thing a pass reaches is a miss of its own, asked
  // for ahead.
  CVector2D location;

 public:
  double radius;
  double energy = 0.0;
  double move_dist = kDefaultMoveDist;

 private:
  // Grows along the world's list (which only ever appends); 0 before the
  // thing is added.
  std::uint64_t list_rank = 0;
  // The thing's place in its cell in each of the two grids a thing is in
  // (every thing; bodies or wires), by which a move finds its entry at once
  // however many things share the cell. Only a hint: checked before use.
  std::uint32_t index_slots[2] = {0, 0};
  // The thing's index in the list during the world's contact pass, which
  // neither adds nor takes things; set at its start.
  std::size_t contact_index = 0;

 public:
  // The world the thing was made for, which tells its moves to the grids.
  World* const world;
  int behavior_code = 0;
  int id = 0;

  MotionParams spare_motion;
  MotionParams go_to_energy;
  MotionParams run_away;
  MotionParams go_to_bot;
  MotionParams wander;
  KindPrototype green_prototype{80, 999, 16, 3, 0, 5, 0x008000};
  KindPrototype energy_prototype{80, 999, 10, 3, 5, 5, 0x00FFFF};
  KindPrototype adversary_prototype{80, 999, 19, 3, 15, 5, 0x0000FF};
  KindPrototype bot_prototype{80, 999, 13, 3, 10, 5, 0xFFFF00};

  PoseRef pose;
  WireFixtures fixtures;
  double heading;
  double heading_degrees = 0.0;
  double low_energy_level = 15.0;
  double rotate_angle = kDefaultRotateAngle;
  double sensor_combined_spread_angle = kPi;
  double sensor_range = 160.0;
  double temperature = 0.0;
  int recognition_errors = 0;
  int num_times_reproduced = 0;
  int swarm_state = 0;
  int recognitions = 0;
  std::int64_t birth_time = 0;
  ParameterList parameters;
  std::vector<int> swarm_members;
  std::vector<packet> inbox;
  BehaviorState behavior;
  int color = 0;
  // Never set in this system; kept so the record is complete.
  bool on_sky_wire = false;
  bool standby = false;

 private:
  friend class World;         // sets list_rank and the slot
  friend class SpatialIndex;  // keeps index_slots
  friend class ThingHandle;   // reads the slot
  std::uint64_t serial = 0;
  // The world's slot for the thing and the generation it holds it in; 0
  // while the thing is in no list.
  std::uint32_t handle_slot = 0;
  std::uint64_t handle_generation = 0;
};

inline ThingHandle::ThingHandle(const CThing* thing)
    : slot_(thing ? thing->handle_slot : 0), generation_(thing ? thing->handle_generation : 0) {}
