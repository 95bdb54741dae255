#pragma once
// A uniform grid of square cells that finds the things near a point, in list order.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/Convert.h"
#include "base/GridCells.h"
#include "base/HugePages.h"
#include "base/Prefetch.h"
#include "base/Types.h"

class CThing;

// One thing as an index holds it. Its position and kind are kept beside it,
// the same values as the thing's own, so that a query and its caller can
// test and drop candidates without touching the things themselves.
// 32 bytes, the position first: what the readings test of every entry
// they walk.
struct NearThing {
  // Ranks count the things ever listed, one a thing: 2^56 is never reached.
  static constexpr std::uint64_t kRankMask = (std::uint64_t{1} << 56) - 1;
  static NearThing Of(CVector2D at, CThing* thing, std::uint64_t rank, EThingType type) {
    return {at, thing, rank & kRankMask, type};
  }
  CVector2D at;
  CThing* thing;
  std::uint64_t rank : 56;
  EThingType type : 8;
};

// A grid cell's entries: up to kInline of them in the cell itself, more on
// the heap. A grid's block of cells then lies in one array, so the cells a
// query walks sit at addresses known before any is read (and can be fetched
// together), with the first entries beside the cell's count.
template <class Entry, std::size_t kInline>
class CellEntries {
 public:
  CellEntries() = default;
  CellEntries(const CellEntries& other) { Append(other.begin(), other.end()); }
  CellEntries& operator=(const CellEntries& other) {
    if (this != &other) {
      clear();
      Append(other.begin(), other.end());
    }
    return *this;
  }
  CellEntries(CellEntries&& other) noexcept { TakeFrom(other); }
  CellEntries& operator=(CellEntries&& other) noexcept {
    if (this != &other) {
      Free();
      TakeFrom(other);
    }
    return *this;
  }
  ~CellEntries() { Free(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Entry* data() { return heap_ != nullptr ? heap_ : inline_; }
  const Entry* data() const { return heap_ != nullptr ? heap_ : inline_; }
  Entry* begin() { return data(); }
  Entry* end() { return data() + size_; }
  const Entry* begin() const { return data(); }
  const Entry* end() const { return data() + size_; }
  Entry& operator[](std::size_t i) { return data()[i]; }
  const Entry& operator[](std::size_t i) const { return data()[i]; }
  Entry& back() { return data()[size_ - 1]; }
  void push_back(const Entry& e) {
    if (size_ == Capacity()) Grow();
    data()[size_++] = e;
    top_rank_ = std::max(top_rank_, e.rank);
  }
  void pop_back() {
    if (--size_ == 0) top_rank_ = 0;
    // Back into the cell once the crowd has thinned: the cell's own lines
    // are the ones a query fetches ahead, and in a long run most cells
    // see a crowd at some time. Two below the inline room, so that a cell
    // at its edge does not allocate at every other move.
    if (heap_ != nullptr && size_ + 2 <= kInline) {
      std::copy(heap_, heap_ + size_, inline_);
      delete[] heap_;
      heap_ = nullptr;
      heap_capacity_ = 0;
    }
  }
  // Keeps the heap room, as a vector keeps its capacity.
  void clear() {
    size_ = 0;
    top_rank_ = 0;
  }
  // At least the largest rank of the entries (the largest of those the
  // cell has held since it was last empty): a query for higher ranks passes
  // a cell at or below it by.
  std::uint64_t TopRank() const { return top_rank_; }

 private:
  std::size_t Capacity() const { return heap_ != nullptr ? heap_capacity_ : kInline; }
  void Grow() {
    const std::uint32_t capacity = static_cast<std::uint32_t>(Capacity() * 2);
    Entry* grown = new Entry[capacity];
    std::copy(begin(), end(), grown);
    delete[] heap_;
    heap_ = grown;
    heap_capacity_ = capacity;
  }
  template <class It>
  void Append(It from, It to) {
    for (; from != to; ++from) push_back(*from);
  }
  void Free() {
    delete[] heap_;
    heap_ = nullptr;
    heap_capacity_ = 0;
    size_ = 0;
  }
  void TakeFrom(CellEntries& other) {
    top_rank_ = other.top_rank_;
    other.top_rank_ = 0;
    size_ = other.size_;
    heap_capacity_ = other.heap_capacity_;
    heap_ = other.heap_;
    if (heap_ == nullptr) std::copy(other.inline_, other.inline_ + size_, inline_);
    other.heap_ = nullptr;
    other.heap_capacity_ = 0;
    other.size_ = 0;
  }

  std::uint32_t size_ = 0;
  std::uint32_t heap_capacity_ = 0;
  Entry* heap_ = nullptr;
  std::uint64_t top_rank_ = 0;
  Entry inline_[kInline];
};

class SpatialIndex {
 public:
  // With `x_only`, only the x coordinate places a thing: the cells are
  // columns (sky wires touch by x alone). `slot` (0 or 1) names the place
  // in each thing where this grid notes the thing's position in its cell;
  // two grids that hold the same thing should use different ones (sharing
  // one costs only speed).
  explicit SpatialIndex(double cell_size, bool x_only = false, int slot = 0);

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
  // At least the largest rank held (the largest inserted since the last
  // Clear): a look-up for ranks above it finds nothing.
  std::uint64_t TopRank() const { return top_rank_; }

  // Checks the grid against `things`, of which it should hold exactly
  // those `holds` accepts: each once, in the cell its current position maps
  // to, with its position (bit for bit), rank and kind; no entry for any
  // other; each thing's note of its place in the cell right. The
  // first fault found, described; empty when there is none. Walks every
  // cell: for debugging, never for a run.
  std::string Validate(std::span<const std::unique_ptr<CThing>> things,
                       const std::function<bool(const CThing&)>& holds) const;

  // Appends to `out`, in rank order, every thing with a rank above
  // `after_rank` that may lie within `reach` of `at` on each axis: a superset
  // of those an exact distance test within `reach` passes. Things at a
  // non-finite position are always among them. Returns false, appending
  // nothing, when the grid cannot narrow the search down (a non-finite point
  // or reach, or a box of more cells than there are things): the caller then
  // takes the whole list. The same when the cells it would walk hold more
  // than `limit` things (whatever their ranks), for a caller with a cheaper
  // way through a crowd.
  bool Near(CVector2D at, double reach, std::uint64_t after_rank, std::vector<NearThing>& out,
            std::size_t limit = std::numeric_limits<std::size_t>::max()) const;

  // Asks for the cells a query around `at` within `reach` walks to be
  // brought into the cache, for a caller that knows where the next query
  // will be; changes nothing. Only for a block larger than the caches
  // hold: a smaller one is there already, and asking costs instructions.
  void FetchAround(CVector2D at, double reach) const {
    if (!fetch_ || !(std::fabs(at.x()) < 1e9) || !(std::fabs(at.y()) < 1e9) || !(reach < 1e4)) return;
    const std::int64_t x0 = CellOf(at.x() - reach), x1 = CellOf(at.x() + reach);
    const std::int64_t y0 = x_only_ ? 0 : std::max(block_y0_, CellOf(at.y() - reach));
    const std::int64_t y1 = x_only_ ? 0 : std::min(block_y0_ + block_y_ - 1, CellOf(at.y() + reach));
    for (std::int64_t cy = y0; cy <= y1; ++cy) Fetch(cy, x0, x1);
  }

  // Calls `visit(const NearThing&)` for every thing, whatever its rank, that
  // may lie within `reach` of `at` by distance (by x alone with `x_only`),
  // in no set order, and perhaps for more: for callers whose answer does not
  // depend on the order (a tie broken by rank) and who test every candidate
  // exactly. The same refusals as Near, and then nothing is visited.
  template <class Visit>
  bool VisitNear(CVector2D at, double reach, Visit&& visit) const {
    return VisitNearAhead(at, reach, nullptr, visit);
  }
  // A direction (a unit vector): a caller that drops every thing not ahead
  // of the query's point, beyond the line through it across the direction,
  // is spared the cells that lie wholly behind that line by a margin (a
  // pixel, far above the roundings of any exact test of it).
  struct Ahead {
    double x;
    double y;
    // The direction of a compass heading in degrees on the field (y down,
    // as bearings take it); none outside [0, 360), where what lies ahead
    // is taken otherwise than as a plain half-plane.
    static std::optional<Ahead> OfDegrees(double degrees) {
      if (!(degrees >= 0.0 && degrees < 360.0)) return std::nullopt;
      const double h = degrees * (kPi / 180.0);
      return Ahead{std::cos(h), -std::sin(h)};
    }
  };
  // VisitNear for such a caller: the things that may lie within `reach` and
  // ahead, and perhaps more. Null `ahead` is VisitNear itself.
  template <class Visit>
  bool VisitNearAhead(CVector2D at, double reach, const Ahead* ahead, Visit&& visit) const;
  // Asks for the cells VisitNearAhead would walk to be brought into the
  // cache, as FetchAround does for the whole box.
  void FetchNearAhead(CVector2D at, double reach, const Ahead* ahead) const;
  // Whether the fetches do anything: the block is larger than the caches.
  bool FetchesAhead() const { return fetch_; }

 private:
  using Entry = NearThing;
  // Room for twice the mean of the sensing cells at the default density.
  static constexpr std::size_t kCellRoom = 8;
  // A block beyond this many bytes outgrows a core's own caches: the cells
  // of a query are then asked for ahead of it.
  static constexpr std::size_t kFetchedBlockBytes = std::size_t{1} << 20;
  using Cells = CellEntries<Entry, kCellRoom>;
  // Up to this many entries a move finds its own by a search of the cell
  // rather than by the thing's note (see FindEntry).
  static constexpr std::size_t kSearchedCell = kCellRoom;
  struct Cell {
    int x;
    int y;
  };
  // The cells a query walks and the box its things must lie in.
  struct Box {
    double padded;  // the reach with a margin for the exact tests' roundings
    double lo_x, hi_x, lo_y, hi_y;
    int x0, x1, y0, y1;
  };

  // False when the grid cannot narrow a query down (see Near).
  bool BoxAround(CVector2D at, double reach, Box& box) const;
  // The stretch of columns [from, to] of each row of a box that a visit
  // within its reach, and ahead when asked, must walk.
  class RowCut {
   public:
    // Whether rows can be cut at all: not on one axis, nor at a point or
    // reach so large that the cut's roundings would matter.
    static bool Applies(const SpatialIndex& index, CVector2D at, const Box& box);
    RowCut(const SpatialIndex& index, CVector2D at, const Box& box, const Ahead* ahead);
    std::pair<std::int64_t, std::int64_t> operator()(std::int64_t cy) const;

   private:
    CVector2D at_;
    const Box& box_;
    const SpatialIndex& index_;
    double slack_;
    double padded_squared_;
    bool cut_behind_;
    const Ahead* ahead_;
    double margin_;
  };
  // Calls `each(const Cells&)` for every non-empty cell of the box (not for
  // the things at non-finite positions).
  template <class Each>
  void ForEachCell(const Box& box, Each&& each) const;
  // The same for the cells [cx0, cx1] of row cy.
  template <class Each>
  void ForEachCellOfRow(std::int64_t cy, std::int64_t cx0, std::int64_t cx1, Each&& each) const;
  // The same, column `mid` (or the nearest of them) first, then the others
  // outwards.
  template <class Each>
  void ForEachCellOfRowOutwards(std::int64_t cy, std::int64_t cx0, std::int64_t cx1, std::int64_t mid,
                                Each&& each) const;

  // Asks for the block's cells [cx0, cx1] of row cy (within the block's
  // rows) to be brought into the cache.
  void Fetch(std::int64_t cy, std::int64_t cx0, std::int64_t cx1) const {
    const std::int64_t lo = std::max<std::int64_t>(cx0, block_x0_);
    const std::int64_t hi = std::min<std::int64_t>(cx1, block_x0_ + block_x_ - 1);
    const Cells* row = block_.data() + static_cast<std::size_t>(cy - block_y0_) * static_cast<std::size_t>(block_x_);
    // A row's cells lie side by side: every line of the stretch, so that
    // also the entries past a cell's first lines are there.
    if (lo > hi) return;
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(row + (lo - block_x0_)) & ~std::uintptr_t{kCacheLine - 1};
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(row + (hi - block_x0_ + 1));
    for (std::uintptr_t line = first; line < end; line += kCacheLine) FetchLine(reinterpret_cast<const void*>(line));
  }
  // None for a position the grid cannot place (NaN, infinite).
  std::optional<Cell> CellAt(CVector2D at) const {
    if (!std::isfinite(at.x())) return std::nullopt;
    if (x_only_) return Cell{CellOf(at.x()), 0};
    if (!std::isfinite(at.y())) return std::nullopt;
    return Cell{CellOf(at.x()), CellOf(at.y())};
  }
  // Saturating, so that things at huge coordinates share the outermost
  // cells instead of overflowing.
  int CellOf(double v) const { return grid_.Of(v); }
  static std::uint64_t Pack(Cell c);
  bool InBlock(Cell c) const {
    return c.x >= block_x0_ && c.x < block_x0_ + block_x_ && c.y >= block_y0_ && c.y < block_y0_ + block_y_;
  }
  // The block's index of a cell in it.
  std::size_t BlockIndex(Cell c) const {
    return static_cast<std::size_t>(c.y - block_y0_) * static_cast<std::size_t>(block_x_) +
           static_cast<std::size_t>(c.x - block_x0_);
  }
  // The things of a cell (of the non-finite ones for none); null where a
  // cell outside the block holds nothing.
  const Cells* Find(const std::optional<Cell>& cell) const;
  Cells* Find(const std::optional<Cell>& cell);
  // The same, made when missing.
  Cells& Make(const std::optional<Cell>& cell);
  // The thing's entry among the cell's; null when it is not there.
  Entry* FindEntry(Cells& cells, const CThing* thing);
  // Takes the entry out of its cell (`cells`, the cell's things).
  void Detach(const std::optional<Cell>& cell, Cells& cells, Entry* entry);
  void PushInto(Cells& cells, const Entry& entry);

  double cell_size_;
  GridCells grid_;
  bool x_only_;
  std::size_t slot_;
  std::size_t size_ = 0;
  std::uint64_t top_rank_ = 0;
  // Cells [0, block_x) x [0, block_y), row by row.
  // Its first cell, a few cells before the field's corner: things leave
  // the field between wraps, and their cells are kept in the block too.
  int block_x0_ = 0;
  int block_y0_ = 0;
  int block_x_ = 0;
  int block_y_ = 0;
  std::vector<Cells, HugePageAllocator<Cells>> block_;
  // Whether the block is worth fetching ahead (see FetchAround).
  bool fetch_ = false;
  std::unordered_map<std::uint64_t, Cells> cells_;
  // Things at NaN or infinite coordinates.
  Cells nowhere_;
};

template <class Each>
void SpatialIndex::ForEachCellOfRow(std::int64_t cy, std::int64_t cx0, std::int64_t cx1, Each&& each) const {
  auto from_map = [&](std::int64_t from, std::int64_t to) {
    if (cells_.empty()) return;
    for (std::int64_t cx = from; cx <= to; ++cx) {
      const auto found = cells_.find(Pack(Cell{static_cast<int>(cx), static_cast<int>(cy)}));
      if (found != cells_.end()) each(found->second);
    }
  };
  if (cy < block_y0_ || cy >= block_y0_ + block_y_) {
    from_map(cx0, cx1);
    return;
  }
  // The stretch of the row inside the block, read straight from it; the
  // rest from the map.
  from_map(cx0, std::min<std::int64_t>(cx1, block_x0_ - 1));
  const std::int64_t lo = std::max<std::int64_t>(cx0, block_x0_);
  const std::int64_t hi = std::min<std::int64_t>(cx1, block_x0_ + block_x_ - 1);
  const Cells* row = block_.data() + static_cast<std::size_t>(cy - block_y0_) * static_cast<std::size_t>(block_x_);
  // By pointer, held in locals: `each` may call out, after which members
  // would be read again for every cell.
  if (lo <= hi) {
    const Cells* const end = row + (hi - block_x0_) + 1;
    for (const Cells* cells = row + (lo - block_x0_); cells != end; ++cells)
      if (!cells->empty()) each(*cells);
  }
  from_map(std::max<std::int64_t>(cx0, block_x0_ + block_x_), cx1);
}

template <class Each>
void SpatialIndex::ForEachCellOfRowOutwards(std::int64_t cy, std::int64_t cx0, std::int64_t cx1, std::int64_t mid,
                                            Each&& each) const {
  if (cx0 > cx1) return;
  if (cy < block_y0_ || cy >= block_y0_ + block_y_ || cx0 < block_x0_ || cx1 >= block_x0_ + block_x_) {
    ForEachCellOfRow(cy, cx0, cx1, each);
    return;
  }
  const Cells* row = block_.data() + static_cast<std::size_t>(cy - block_y0_) * static_cast<std::size_t>(block_x_);
  const Cells* const first = row + (cx0 - block_x0_);
  const Cells* const last = row + (cx1 - block_x0_);
  const Cells* left = row + (std::clamp(mid, cx0, cx1) - block_x0_);
  const Cells* right = left;
  if (!left->empty()) each(*left);
  // One cell to either side in turn, until both ends are reached.
  for (;;) {
    const bool more_right = right != last;
    const bool more_left = left != first;
    if (more_right && !(++right)->empty()) each(*right);
    if (more_left && !(--left)->empty()) each(*left);
    if (!more_right && !more_left) return;
  }
}

template <class Each>
void SpatialIndex::ForEachCell(const Box& box, Each&& each) const {
  // 64-bit counters: the saturated cells reach INT_MAX.
  for (std::int64_t cy = box.y0; cy <= box.y1; ++cy) ForEachCellOfRow(cy, box.x0, box.x1, each);
}

// Where no cell saturates, each row is cut to the columns the disc of the
// padded reach meets: a thing of the row lies at least `gap` above or below
// the point (less a slack far above the roundings of the row's bounds), so
// at most `half` to either side.
inline SpatialIndex::RowCut::RowCut(const SpatialIndex& index, CVector2D at, const Box& box, const Ahead* ahead)
    : at_(at),
      box_(box),
      index_(index),
      slack_(1e-9 * (std::fabs(at.y()) + box.padded + index.cell_size_) + 1e-9),
      padded_squared_(box.padded * box.padded),
      // Cut only where the direction is far enough from the vertical that
      // the division below stays tame (near it, rows lie wholly behind or
      // not, and the walk just keeps them).
      cut_behind_(ahead != nullptr && std::fabs(ahead->x) >= 1e-3 && std::fabs(ahead->y) <= 1.0),
      ahead_(ahead),
      margin_(1.0 + 1e-6 * (std::fabs(at.x()) + std::fabs(at.y()) + box.padded + index.cell_size_)) {}

inline bool SpatialIndex::RowCut::Applies(const SpatialIndex& index, CVector2D at, const Box& box) {
  return !index.x_only_ && std::fabs(at.x()) < 1e9 && std::fabs(at.y()) < 1e9 && box.padded < 1e9;
}

// Inline: a call per row cost more than the cut itself.
[[gnu::always_inline]] inline std::pair<std::int64_t, std::int64_t> SpatialIndex::RowCut::operator()(
    std::int64_t cy) const {
  const double top = static_cast<double>(cy) * index_.cell_size_;
  const double bottom = top + index_.cell_size_;
  const double gap = std::max(0.0, std::max(top - at_.y(), at_.y() - bottom) - slack_);
  // The root's cancellation costs at most about 1e-8 of the reach.
  const double half = std::sqrt(std::max(0.0, padded_squared_ - gap * gap)) * (1.0 + 1e-9) + 1e-7 * box_.padded;
  std::int64_t from = std::max<std::int64_t>(box_.x0, index_.CellOf(at_.x() - half));
  std::int64_t to = std::min<std::int64_t>(box_.x1, index_.CellOf(at_.x() + half));
  if (cut_behind_) {
    // The most any point of the row (its bounds widened by the margin) lies
    // ahead by y; a cell is behind when also its farthest x leaves it more
    // than the margin behind the line.
    const double y_ahead = (ahead_->y > 0 ? bottom + margin_ - at_.y() : top - margin_ - at_.y()) * ahead_->y;
    // Where x must reach (x - at.x) * ahead.x >= -margin - y_ahead; one cell
    // more is kept on the cut's side for the cells' roundings.
    const double edge = at_.x() + (-margin_ - y_ahead) / ahead_->x;
    if (ahead_->x > 0)
      from = std::max<std::int64_t>(from, std::int64_t{index_.CellOf(edge)} - 1);
    else
      to = std::min<std::int64_t>(to, std::int64_t{index_.CellOf(edge)} + 1);
  }
  return {from, to};
}

template <class Visit>
bool SpatialIndex::VisitNearAhead(CVector2D at, double reach, const Ahead* ahead, Visit&& visit) const {
  Box box;
  if (!BoxAround(at, reach, box)) return false;
  for (const Entry& e : nowhere_) visit(e);
  auto each = [&](const Cells& cells) {
    for (const Entry& e : cells) visit(e);
  };
  if (!RowCut::Applies(*this, at, box)) {
    ForEachCell(box, each);
    return true;
  }
  const RowCut columns(*this, at, box, ahead);
  // A small box (the readings' is five rows, whose cells were asked for
  // from memory before the turn, see FetchNearAhead): the point's own row
  // first, then the others outwards, and in each row the point's column
  // first, then the others outwards. A caller that keeps the nearest
  // candidates settles them early and drops the rest quickly. The order of
  // the visits is no part of the answer.
  constexpr std::int64_t kOutwardRows = 8;
  if (box.y1 - box.y0 < kOutwardRows) {
    const std::int64_t own = std::clamp<std::int64_t>(CellOf(at.y()), box.y0, box.y1);
    const std::int64_t own_x = CellOf(at.x());
    auto row = [&](std::int64_t cy) {
      const auto [from, to] = columns(cy);
      ForEachCellOfRowOutwards(cy, from, to, own_x, each);
    };
    for (std::int64_t step = 0; own - step >= box.y0 || own + step <= box.y1; ++step) {
      if (own + step <= box.y1) row(own + step);
      if (step > 0 && own - step >= box.y0) row(own - step);
    }
    return true;
  }
  for (std::int64_t cy = box.y0; cy <= box.y1; ++cy) {
    const auto [from, to] = columns(cy);
    ForEachCellOfRow(cy, from, to, each);
  }
  return true;
}
