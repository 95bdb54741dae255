#pragma once
// A uniform grid of square cells that finds the things near a point, in list order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "Types.h"

class CThing;

// One thing as an index holds it. Its position and kind are kept beside it,
// the same values as the thing's own, so that a query and its caller can
// test and drop candidates without touching the things themselves.
struct NearThing {
  std::uint64_t rank;
  CThing* thing;
  CVector2D at;
  EThingType type;
};

class SpatialIndex {
 public:
  // With `x_only`, only the x coordinate places a thing: the cells are
  // columns (sky wires touch by x alone).
  explicit SpatialIndex(double cell_size, bool x_only = false);

  // The cells over [0, width] x [0, height], where most things are, are
  // kept in one block; the others in a hash map. Only speed depends on it.
  void CoverField(int width, int height);

  // `rank` orders the things as the world's list does.
  void Insert(CThing* thing, std::uint64_t rank, CVector2D at, EThingType type);
  // False when the thing was not there.
  bool Remove(const CThing* thing, CVector2D at);
  // Only a thing the index holds is moved; its kept position follows.
  void Move(const CThing* thing, CVector2D from, CVector2D to);
  void Clear();
  std::size_t Size() const { return size_; }

  // Appends to `out`, in rank order, every thing with a rank above
  // `after_rank` that may lie within `reach` of `at` on each axis: a superset
  // of those an exact distance test within `reach` passes. Things at a
  // non-finite position are always among them. Returns false, appending
  // nothing, when the grid cannot narrow the search down (a non-finite point
  // or reach, or a box of more cells than there are things): the caller then
  // takes the whole list.
  bool Near(CVector2D at, double reach, std::uint64_t after_rank,
            std::vector<NearThing>& out) const;

 private:
  using Entry = NearThing;
  using Cells = std::vector<Entry>;
  struct Cell {
    int x;
    int y;
  };

  // None for a position the grid cannot place (NaN, infinite).
  std::optional<Cell> CellAt(CVector2D at) const;
  int CellOf(double v) const;
  static std::uint64_t Pack(Cell c);
  bool InBlock(Cell c) const { return c.x >= 0 && c.x < block_x_ && c.y >= 0 && c.y < block_y_; }
  // The things of a cell (of the non-finite ones for none); null where a
  // cell outside the block holds nothing.
  const Cells* Find(const std::optional<Cell>& cell) const;
  Cells* Find(const std::optional<Cell>& cell);
  // The same, made when missing.
  Cells& Make(const std::optional<Cell>& cell);
  Entry* FindEntry(const std::optional<Cell>& cell, const CThing* thing);
  void Drop(const std::optional<Cell>& cell, Entry* entry);

  double cell_size_;
  bool x_only_;
  std::size_t size_ = 0;
  // Cells [0, block_x) x [0, block_y), row by row.
  int block_x_ = 0;
  int block_y_ = 0;
  std::vector<Cells> block_;
  std::unordered_map<std::uint64_t, Cells> cells_;
  // Things at NaN or infinite coordinates.
  Cells nowhere_;
};
