#pragma once
// The one place that knows where a world's things stand: the grids that
// sensing and the contact pass ask for the things near a point. The world
// owns it and tells it of every thing that comes, goes or moves.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "SpatialIndex.h"
#include "Thing1.h"

class ThingRoom {
 public:
  // Every thing, for sensing: cells of half the readings' reach, so that a
  // reading's disc meets about 21 cells of 25 in its box.
  static constexpr double kSensingCell = 80.0;
  // For contacts: the things but sky wires, and the sky wires by x alone.
  static constexpr double kContactCell = 64.0;

  // Fits the grids' block to a field of this size; only speed depends on it.
  void CoverField(int width, int height);
  // The thing where it stands now, under its list rank.
  void Insert(CThing& thing, std::uint64_t rank);
  // The thing, from where the room keeps it (its position now).
  void Remove(const CThing& thing);
  void Move(const CThing& thing, CVector2D from);
  void Clear();
  std::size_t Size() const { return all_.Size(); }
  // Checks each grid against the list (see SpatialIndex::Validate): the
  // first fault found, or empty.
  std::string Validate(ThingList things) const;

  // The things that may lie within `reach` of `at`, in list order, appended
  // to `out`; false, appending nothing, when the grid cannot narrow them
  // down (see SpatialIndex::Near).
  bool Near(CVector2D at, double reach, std::vector<NearThing>& out) const {
    return all_.Near(at, reach, 0, out);
  }
  // The same things to `visit(const NearThing&)`, each once, in no set order.
  template <class Visit>
  bool VisitNear(CVector2D at, double reach, Visit&& visit) const {
    return all_.VisitNear(at, reach, visit);
  }
  // The same, sparing the cells wholly behind `ahead` (see
  // SpatialIndex::VisitNearAhead).
  template <class Visit>
  bool VisitNearAhead(CVector2D at, double reach, const SpatialIndex::Ahead* ahead, Visit&& visit) const {
    return all_.VisitNearAhead(at, reach, ahead, visit);
  }
  // Brings the cells of a sensing query there into the cache (see
  // SpatialIndex::FetchAround).
  void FetchAround(CVector2D at, double reach) const { all_.FetchAround(at, reach); }
  // The same for the cells of a query that spares those behind `ahead`
  // (see SpatialIndex::FetchNearAhead).
  void FetchNearAhead(CVector2D at, double reach, const SpatialIndex::Ahead* ahead) const {
    all_.FetchNearAhead(at, reach, ahead);
  }
  // Whether the sensing grid's fetches do anything.
  bool FetchesSensingCells() const { return all_.FetchesAhead(); }
  // The contact grid's cell of a body there, which its moves read.
  void FetchBodyCell(CVector2D at) const { bodies_.FetchAround(at, 0.0); }
  // The same for the sensing grid's cell of a thing there, which a move of
  // the thing about to come reads.
  void FetchSensingCell(CVector2D at) const { all_.FetchAround(at, 0.0); }
  // The same for the look-up ContactCandidates makes for a body there,
  // within `reach` of the bodies and `wire_reach` of the wires, for things
  // ranked above `after_rank`: the wires only when one is ranked above it.
  void FetchContactCandidatesAround(CVector2D at, std::uint64_t after_rank, double reach, double wire_reach) const {
    bodies_.FetchAround(at, reach);
    if (wires_.TopRank() > after_rank) wires_.FetchAround(at, wire_reach);
  }
  // The things ranked above `after_rank` that may touch `a` where it stands
  // now, in list order, into `out` (cleared first): bodies within its radius
  // plus `body_radius`, wires within its radius plus `wire_radius` by x.
  // False, with nothing in `out`, when the grids cannot narrow them down or
  // would walk more than `limit` things.
  bool ContactCandidates(const CThing& a, std::uint64_t after_rank, double body_radius, double wire_radius,
                         std::size_t limit, std::vector<NearThing>& out);

 private:
  SpatialIndex& ContactGridOf(const CThing& thing) { return thing.Type() == ttPLine ? wires_ : bodies_; }

  SpatialIndex all_{kSensingCell};
  SpatialIndex bodies_{kContactCell, false, 1};
  SpatialIndex wires_{kContactCell, true, 1};
  // Scratch lists of the contact look-ups, kept to reuse their memory.
  std::vector<NearThing> bodies_near_, wires_near_;
};
