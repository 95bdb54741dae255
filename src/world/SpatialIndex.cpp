#include "SpatialIndex.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <unordered_set>
#include <utility>

#include "base/Convert.h"
#include "Thing1.h"

SpatialIndex::SpatialIndex(double cell_size, bool x_only, int slot)
    : cell_size_(cell_size),
      grid_(cell_size),
      x_only_(x_only),
      slot_(slot == 0 ? 0 : 1) {}

std::uint64_t SpatialIndex::Pack(Cell c) {
  return (std::uint64_t{static_cast<std::uint32_t>(c.x)} << 32) | static_cast<std::uint32_t>(c.y);
}

const SpatialIndex::Cells* SpatialIndex::Find(const std::optional<Cell>& cell) const {
  if (!cell) return &nowhere_;
  if (InBlock(*cell)) return &block_[BlockIndex(*cell)];
  const auto found = cells_.find(Pack(*cell));
  return found == cells_.end() ? nullptr : &found->second;
}

// The const look-up finds the very storage; only the constness is shed.
SpatialIndex::Cells* SpatialIndex::Find(const std::optional<Cell>& cell) {
  return const_cast<Cells*>(std::as_const(*this).Find(cell));
}

SpatialIndex::Cells& SpatialIndex::Make(const std::optional<Cell>& cell) {
  if (Cells* found = Find(cell)) return *found;
  return cells_[Pack(*cell)];
}

// Inline: a move's search of a few entries costs less than the call.
inline SpatialIndex::Entry* SpatialIndex::FindEntry(Cells& cells, const CThing* thing) {
  // A cell of a few entries is searched: its entries are read anyway, and
  // the thing's note lies in a line of the thing nothing else of a move
  // reads (a cache miss per move in a large world).
  if (cells.size() <= kSearchedCell) {
    for (Entry& e : cells)
      if (e.thing == thing) return &e;
    return nullptr;
  }
  // Else the thing's note of its place in the cell, unless another grid with
  // the same slot (a test's) has written over it: then a search of the cell.
  const std::uint32_t noted = thing->index_slots[slot_];
  if (noted < cells.size() && cells[noted].thing == thing) return &cells[noted];
  const auto it = std::find_if(cells.begin(), cells.end(), [&](const Entry& e) { return e.thing == thing; });
  return it == cells.end() ? nullptr : &*it;
}

void SpatialIndex::Detach(const std::optional<Cell>& cell, Cells& cells, Entry* entry) {
  // A cell's order is of no account: queries sort what they gather. The
  // last entry fills the gap, and its thing notes its new place: a write to
  // another thing, but only when a thing leaves its cell.
  *entry = cells.back();
  entry->thing->index_slots[slot_] = static_cast<std::uint32_t>(entry - cells.data());
  cells.pop_back();
  --size_;
  if (cell && cells.empty() && !InBlock(*cell)) cells_.erase(Pack(*cell));
}

void SpatialIndex::CoverField(int width, int height) {
  // Three cells about the field: more than a thing strays in the steps
  // between two wraps.
  constexpr int kMargin = 3;
  const int x0 = -kMargin, y0 = x_only_ ? 0 : -kMargin;
  const int bx = std::max(0, CellOf(width) + 1 + kMargin) - x0;
  const int by = x_only_ ? 1 : std::max(0, CellOf(height) + 1 + kMargin) - y0;
  // A field of absurd size keeps its far cells in the map.
  constexpr int kMaxBlockCells = 1 << 20;
  if (static_cast<double>(bx) * by > kMaxBlockCells) return;
  if (bx == block_x_ && by == block_y_) return;
  // Every cell of the block holds room for a few entries: not for a field
  // of far more cells than things, where the map costs less.
  if (static_cast<double>(bx) * by > static_cast<double>(size_) + 4096.0) return;
  std::vector<Entry> all;
  all.reserve(size_);
  for (const Cells& c : block_) all.insert(all.end(), c.begin(), c.end());
  for (const auto& [key, c] : cells_) all.insert(all.end(), c.begin(), c.end());
  all.insert(all.end(), nowhere_.begin(), nowhere_.end());
  // Each thing notes its entry's new place.
  for (Cells& c : block_) c.clear();
  cells_.clear();
  nowhere_.clear();
  size_ = 0;
  block_x0_ = x0;
  block_y0_ = y0;
  block_x_ = bx;
  block_y_ = by;
  block_.assign(static_cast<std::size_t>(bx) * static_cast<std::size_t>(by), Cells{});
  fetch_ = block_.size() * sizeof(Cells) > kFetchedBlockBytes;
  for (const Entry& e : all) PushInto(Make(CellAt(e.at)), e);
}

void SpatialIndex::FetchNearAhead(CVector2D at, double reach, const Ahead* ahead) const {
  Box box;
  if (!fetch_ || !BoxAround(at, reach, box) || !RowCut::Applies(*this, at, box)) return;
  const RowCut columns(*this, at, box, ahead);
  const std::int64_t y0 = std::max<std::int64_t>(box.y0, block_y0_);
  const std::int64_t y1 = std::min<std::int64_t>(box.y1, std::int64_t{block_y0_} + block_y_ - 1);
  for (std::int64_t cy = y0; cy <= y1; ++cy) {
    const auto [from, to] = columns(cy);
    Fetch(cy, from, to);
  }
}

void SpatialIndex::PushInto(Cells& cells, const Entry& entry) {
  entry.thing->index_slots[slot_] = static_cast<std::uint32_t>(cells.size());
  cells.push_back(entry);
  ++size_;
}

void SpatialIndex::Insert(CThing* thing, std::uint64_t rank, CVector2D at, EThingType type) {
  assert(rank <= NearThing::kRankMask);
  top_rank_ = std::max(top_rank_, rank & NearThing::kRankMask);
  PushInto(Make(CellAt(at)), NearThing::Of(at, thing, rank, type));
}

bool SpatialIndex::Remove(const CThing* thing, CVector2D at) {
  const auto cell = CellAt(at);
  Cells* cells = Find(cell);
  Entry* entry = cells == nullptr ? nullptr : FindEntry(*cells, thing);
  if (entry == nullptr) return false;
  Detach(cell, *cells, entry);
  return true;
}

void SpatialIndex::Move(const CThing* thing, CVector2D from, CVector2D to) {
  const auto cell = CellAt(from);
  // Nearly every move is of a thing in the block, most within its cell: that
  // way without the general look-ups' calls.
  Cells* cells = cell && InBlock(*cell) ? &block_[BlockIndex(*cell)] : Find(cell);
  if (cells == nullptr) return;
  Entry* entry = FindEntry(*cells, thing);
  if (entry == nullptr) return;
  const auto new_cell = CellAt(to);
  const bool same = cell.has_value() == new_cell.has_value() &&
                    (!cell || (cell->x == new_cell->x && cell->y == new_cell->y));
  if (same) {
    entry->at = to;
    return;
  }
  Entry moved = *entry;
  moved.at = to;
  Detach(cell, *cells, entry);
  PushInto(Make(new_cell), moved);
}

void SpatialIndex::Clear() {
  top_rank_ = 0;
  for (Cells& c : block_) c.clear();
  cells_.clear();
  nowhere_.clear();
  size_ = 0;
}

bool SpatialIndex::BoxAround(CVector2D at, double reach, Box& box) const {
  if (!std::isfinite(at.x()) || (!x_only_ && !std::isfinite(at.y())) || !std::isfinite(reach))
    return false;
  // The exact tests subtract and take lengths, a few roundings each: a
  // relative and an absolute pad far above those keeps every thing they could
  // pass inside the box.
  const double padded = std::max(reach, 0.0) * (1.0 + 1e-9) + 1e-9;
  box.padded = padded;
  box.lo_x = at.x() - padded;
  box.hi_x = at.x() + padded;
  box.lo_y = at.y() - padded;
  box.hi_y = at.y() + padded;
  box.x0 = CellOf(box.lo_x);
  box.x1 = CellOf(box.hi_x);
  box.y0 = x_only_ ? 0 : CellOf(box.lo_y);
  box.y1 = x_only_ ? 0 : CellOf(box.hi_y);
  // Past this many cells a walk of the box costs more than the whole list.
  const double box_cells = (double(box.x1) - box.x0 + 1) * (double(box.y1) - box.y0 + 1);
  return box_cells <= 4.0 * static_cast<double>(size_) + 64.0;
}

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Ranks are unique, so any sort gives the same order; a look-up gathers a
// handful, where insertion costs less than the general sort's set-up.
void SortByRank(NearThing* first, NearThing* last) {
  constexpr std::ptrdiff_t kInserted = 16;
  if (last - first > kInserted) {
    std::sort(first, last, [](const NearThing& a, const NearThing& b) { return a.rank < b.rank; });
    return;
  }
  for (NearThing* i = first + (first == last ? 0 : 1); i < last; ++i) {
    const NearThing moved = *i;
    NearThing* j = i;
    for (; j > first && (j - 1)->rank > moved.rank; --j) *j = *(j - 1);
    *j = moved;
  }
}

}  // namespace

bool SpatialIndex::Near(CVector2D at, double reach, std::uint64_t after_rank, std::vector<NearThing>& out,
                        std::size_t limit) const {
  Box box;
  if (!BoxAround(at, reach, box)) return false;
  // Nothing ranked above: nothing to gather.
  if (top_rank_ <= after_rank) return true;
  // What lies outside the box on either axis cannot pass: the box holds
  // every position the exact tests could accept (see BoxAround).
  // By x alone the infinite bounds pass any y, NaN included.
  const double lo_x = box.lo_x, hi_x = box.hi_x;
  const double lo_y = x_only_ ? -kInfinity : box.lo_y, hi_y = x_only_ ? kInfinity : box.hi_y;
  auto outside = [&](CVector2D p) { return p.x() < lo_x || p.x() > hi_x || p.y() < lo_y || p.y() > hi_y; };
  const std::size_t first = out.size();
  std::size_t walked = nowhere_.size();
  bool crowded = walked > limit;
  for (const Entry& e : nowhere_)
    if (e.rank > after_rank) out.push_back(e);
  auto gather = [&](const Cells& cells) {
    walked += cells.size();
    crowded = crowded || walked > limit;
    if (crowded || cells.TopRank() <= after_rank) return;
    for (const Entry& e : cells)
      if (e.rank > after_rank && !outside(e.at)) out.push_back(e);
  };
  if (box.x0 >= block_x0_ && box.x1 < block_x0_ + block_x_ && box.y0 >= block_y0_ &&
      box.y1 < block_y0_ + block_y_) {
    // The whole box in the block (nearly every look-up): its rows straight.
    const Cells* row = block_.data() + BlockIndex(Cell{box.x0, box.y0});
    const auto width = static_cast<std::size_t>(box.x1 - box.x0) + 1;
    for (int cy = box.y0; cy <= box.y1 && !crowded; ++cy, row += block_x_)
      for (std::size_t cx = 0; cx < width && !crowded; ++cx) gather(row[cx]);
  } else {
    ForEachCell(box, gather);
  }
  if (crowded) {
    out.resize(first);
    return false;
  }
  SortByRank(out.data() + first, out.data() + out.size());
  return true;
}


namespace {

bool SameBits(CVector2D a, CVector2D b) {
  return std::bit_cast<std::uint64_t>(a.x()) == std::bit_cast<std::uint64_t>(b.x()) &&
         std::bit_cast<std::uint64_t>(a.y()) == std::bit_cast<std::uint64_t>(b.y());
}

}  // namespace

std::string SpatialIndex::Validate(std::span<const std::unique_ptr<CThing>> things,
                                   const std::function<bool(const CThing&)>& holds) const {
  std::ostringstream fault;
  fault << std::setprecision(17) << "spatial index (slot " << slot_ << (x_only_ ? ", by x" : "") << "): ";
  auto where = [](const std::optional<Cell>& c) {
    std::ostringstream text;
    if (c)
      text << "cell (" << c->x << ", " << c->y << ")";
    else
      text << "the cell of non-finite positions";
    return text.str();
  };
  auto same_cell = [](const std::optional<Cell>& a, const std::optional<Cell>& b) {
    return a.has_value() == b.has_value() && (!a || (a->x == b->x && a->y == b->y));
  };
  std::unordered_map<const CThing*, std::size_t> listed;
  for (std::size_t i = 0; i < things.size(); ++i)
    if (holds(*things[i])) listed.emplace(things[i].get(), i);
  // Every cell with its place; the map's cells that break its own rules
  // (empty, or inside the block) as faults.
  std::string first;
  auto each_cell = [&](auto&& check) {
    for (std::size_t b = 0; b < block_.size() && first.empty(); ++b) {
      const auto bx = static_cast<std::size_t>(block_x_);
      check(Cell{static_cast<int>(b % bx) + block_x0_, static_cast<int>(b / bx) + block_y0_}, block_[b]);
    }
    for (const auto& [key, cells] : cells_) {
      if (!first.empty()) break;
      const Cell cell{static_cast<int>(static_cast<std::uint32_t>(key >> 32)),
                      static_cast<int>(static_cast<std::uint32_t>(key))};
      if (InBlock(cell) || cells.empty())
        first = fault.str() + "the map keeps " + where(cell) + (cells.empty() ? ", empty" : ", inside the block");
      else
        check(cell, cells);
    }
    if (first.empty()) check(std::nullopt, nowhere_);
  };
  // A thing held twice first: the other faults it makes follow from it.
  std::unordered_set<const CThing*> seen;
  std::size_t entries = 0;
  each_cell([&](const std::optional<Cell>& cell, const Cells& cells) {
    for (std::size_t k = 0; k < cells.size() && first.empty(); ++k) {
      ++entries;
      if (!seen.insert(cells[k].thing).second)
        first = fault.str() + "entry " + std::to_string(k) + " of " + where(cell) + ": holds a thing a second time";
    }
  });
  each_cell([&](const std::optional<Cell>& cell, const Cells& cells) {
    for (std::size_t k = 0; k < cells.size() && first.empty(); ++k) {
      const Entry& e = cells[k];
      std::ostringstream out;
      out << std::setprecision(17) << fault.str() << "entry " << k << " of " << where(cell) << ": ";
      if (e.thing == nullptr || listed.count(e.thing) == 0) {
        out << "holds a thing that is not listed (or should not be in this grid)";
      } else if (e.rank != e.thing->list_rank) {
        out << "keeps rank " << e.rank << " for list index " << listed[e.thing] << ", ranked "
            << e.thing->list_rank;
      } else if (e.type != e.thing->Type()) {
        out << "keeps kind " << e.type << " for list index " << listed[e.thing] << ", of kind "
            << e.thing->Type();
      } else if (!SameBits(e.at, e.thing->Location())) {
        out << "keeps position " << e.at << " for list index " << listed[e.thing] << ", at "
            << e.thing->Location();
      } else if (!same_cell(CellAt(e.at), cell)) {
        out << "list index " << listed[e.thing] << " at " << e.at << " belongs in " << where(CellAt(e.at));
      } else if (e.thing->index_slots[slot_] != k) {
        out << "list index " << listed[e.thing] << " notes place " << e.thing->index_slots[slot_]
            << ", not its place " << k;
      } else {
        continue;
      }
      first = out.str();
    }
  });
  if (!first.empty()) return first;
  if (entries != size_) {
    fault << "holds " << entries << " entries but counts " << size_;
    return fault.str();
  }
  for (std::size_t i = 0; i < things.size(); ++i) {
    if (listed.count(things[i].get()) != 0 && seen.count(things[i].get()) == 0) {
      fault << "misses list index " << i << " at " << things[i]->Location();
      return fault.str();
    }
  }
  return {};
}
