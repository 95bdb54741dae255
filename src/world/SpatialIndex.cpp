#include "SpatialIndex.h"

#include <algorithm>
#include <cmath>

#include "Convert.h"

SpatialIndex::SpatialIndex(double cell_size, bool x_only) : cell_size_(cell_size), x_only_(x_only) {}

// Saturating, so that things at huge coordinates share the outermost cells
// instead of overflowing; monotone in v, which is all a query relies on.
int SpatialIndex::CellOf(double v) const { return TruncToInt(std::floor(v / cell_size_)); }

std::uint64_t SpatialIndex::Pack(int cx, int cy) {
  return (std::uint64_t{static_cast<std::uint32_t>(cx)} << 32) | static_cast<std::uint32_t>(cy);
}

std::optional<std::uint64_t> SpatialIndex::KeyOf(CVector2D at) const {
  if (!std::isfinite(at.x())) return std::nullopt;
  if (x_only_) return Pack(CellOf(at.x()), 0);
  if (!std::isfinite(at.y())) return std::nullopt;
  return Pack(CellOf(at.x()), CellOf(at.y()));
}

SpatialIndex::Cells& SpatialIndex::CellsAt(const std::optional<std::uint64_t>& key) {
  return key ? cells_[*key] : nowhere_;
}

SpatialIndex::Entry* SpatialIndex::Find(const std::optional<std::uint64_t>& key, const CThing* thing) {
  Cells* cell = &nowhere_;
  if (key) {
    const auto found = cells_.find(*key);
    if (found == cells_.end()) return nullptr;
    cell = &found->second;
  }
  const auto it = std::find_if(cell->begin(), cell->end(), [&](const Entry& e) { return e.thing == thing; });
  return it == cell->end() ? nullptr : &*it;
}

void SpatialIndex::Insert(CThing* thing, std::uint64_t rank, CVector2D at, EThingType type) {
  CellsAt(KeyOf(at)).push_back({rank, thing, at, type});
  ++size_;
}

bool SpatialIndex::Remove(const CThing* thing, CVector2D at) {
  const auto key = KeyOf(at);
  Entry* entry = Find(key, thing);
  if (entry == nullptr) return false;
  Cells& cell = CellsAt(key);
  // A cell's order is of no account: queries sort what they gather.
  *entry = cell.back();
  cell.pop_back();
  --size_;
  if (key && cell.empty()) cells_.erase(*key);
  return true;
}

void SpatialIndex::Move(const CThing* thing, CVector2D from, CVector2D to) {
  const auto key = KeyOf(from);
  Entry* entry = Find(key, thing);
  if (entry == nullptr) return;
  Entry moved = *entry;
  moved.at = to;
  if (key == KeyOf(to)) {
    *entry = moved;
    return;
  }
  Remove(thing, from);
  CellsAt(KeyOf(to)).push_back(moved);
  ++size_;
}

void SpatialIndex::Clear() {
  cells_.clear();
  nowhere_.clear();
  size_ = 0;
}

bool SpatialIndex::Near(CVector2D at, double reach, std::uint64_t after_rank,
                        std::vector<NearThing>& out) const {
  if (!std::isfinite(at.x()) || (!x_only_ && !std::isfinite(at.y())) || !std::isfinite(reach))
    return false;
  // The exact tests subtract and take lengths, a few roundings each: a
  // relative and an absolute pad far above those keeps every thing they could
  // pass inside the box.
  const double padded = std::max(reach, 0.0) * (1.0 + 1e-9) + 1e-9;
  const int x0 = CellOf(at.x() - padded), x1 = CellOf(at.x() + padded);
  const int y0 = x_only_ ? 0 : CellOf(at.y() - padded), y1 = x_only_ ? 0 : CellOf(at.y() + padded);
  // Past this many cells a walk of the box costs more than the whole list.
  const double box_cells = (double(x1) - x0 + 1) * (double(y1) - y0 + 1);
  if (box_cells > 4.0 * static_cast<double>(cells_.size()) + 64.0) return false;

  // What lies outside the box on either axis cannot pass: the box holds
  // every position the exact tests could accept (see `padded`).
  const double lo_x = at.x() - padded, hi_x = at.x() + padded;
  const double lo_y = at.y() - padded, hi_y = at.y() + padded;
  auto outside = [&](CVector2D p) {
    return p.x() < lo_x || p.x() > hi_x || (!x_only_ && (p.y() < lo_y || p.y() > hi_y));
  };
  const std::size_t first = out.size();
  for (const Entry& e : nowhere_)
    if (e.rank > after_rank) out.push_back(e);
  // 64-bit counters: the saturated cells reach INT_MAX.
  for (std::int64_t cx = x0; cx <= x1; ++cx) {
    for (std::int64_t cy = y0; cy <= y1; ++cy) {
      const auto it = cells_.find(Pack(static_cast<int>(cx), static_cast<int>(cy)));
      if (it == cells_.end()) continue;
      for (const Entry& e : it->second)
        if (e.rank > after_rank && !outside(e.at)) out.push_back(e);
    }
  }
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
            [](const Entry& a, const Entry& b) { return a.rank < b.rank; });
  return true;
}
