#include "WirelessCom.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

namespace {

// Grid cells for broadcast origins. A query reaches kReach to either side,
// a little beyond the range, so that every origin the range test accepts
// lies in a cell it visits, rounding included (see ReceiveIndexed).
constexpr double kCell = 160.0;
constexpr double kReach = 152.0;
// Cells beyond this many from cell 0 are folded into the outermost one:
// far-out origins share a few cells instead of spanning huge index ranges.
constexpr double kCellLimit = 16777216.0;
// Withdrawn packets kept before the whole queue is compacted.
constexpr std::size_t kDeadSlack = 1024;
// A bucket is compacted once this many of its entries, and most of them,
// are withdrawn.
constexpr std::size_t kBucketSlack = 16;

bool Finite(CVector2D v) { return std::isfinite(v.x()) && std::isfinite(v.y()); }

// Monotone in v, so that cells of ordered values are ordered.
int CellOf(double v) {
  const double c = std::clamp(std::floor(v / kCell), -kCellLimit, kCellLimit);
  return TruncToInt(c);  // already whole and small: exact
}

std::uint64_t CellKey(int cx, int cy) {
  return std::uint64_t{static_cast<std::uint32_t>(cx)} << 32 | static_cast<std::uint32_t>(cy);
}

std::uint64_t CellKey(CVector2D at) { return CellKey(CellOf(at.x()), CellOf(at.y())); }

}  // namespace

void WirelessCom::Send(const packet& p) {
  Adopt();
  const std::uint64_t seq = front_seq_ + slots_.size();
  slots_.push_back({p, true});
  ++live_;
  if (held_ == Engine::Indexed) Index(seq, p);
}

void WirelessCom::Withdraw(int id) {
  Adopt();
  if (held_ == Engine::Literal)
    WithdrawLiteral(id);
  else
    WithdrawIndexed(id);
}

void WirelessCom::Receive(std::vector<packet>& inbox, int id, CVector2D location) const {
  // Receiving changes nothing, so it cannot bring the packets into the
  // indexed form; until the next change the scan answers.
  if (engine == Engine::Indexed && held_ == Engine::Indexed)
    ReceiveIndexed(inbox, id, location);
  else
    ReceiveLiteral(inbox, id, location);
}

void WirelessCom::Clear() {
  slots_.clear();
  live_ = 0;
  dead_ = 0;
  by_sender_.clear();
  by_receiver_.clear();
  by_cell_.clear();
  stray_ = {};
  held_ = engine;
}

const packet& WirelessCom::QueueView::operator[](std::size_t i) const {
  if (com_->dead_ == 0) return com_->slots_[i].p;
  return *std::next(begin(), static_cast<std::ptrdiff_t>(i));
}

// The reference: every packet of the queue looked at in turn.

void WirelessCom::WithdrawLiteral(int id) {
  live_ -= std::erase_if(slots_, [id](const Slot& s) { return s.p.sender_id == id; });
}

void WirelessCom::ReceiveLiteral(std::vector<packet>& inbox, int id, CVector2D location) const {
  for (const packet& p : Queue()) {
    if (inbox.size() >= kInboxCapacity) return;
    if (InRadioRange(p.origin, location) && (p.receiver_id == id || p.receiver_id == -1) &&
        p.sender_id != id)
      inbox.push_back(p);
  }
}

// The indexed engine.

void WirelessCom::WithdrawIndexed(int id) {
  const auto sent = by_sender_.find(id);
  if (sent == by_sender_.end()) return;
  for (const std::uint64_t seq : sent->second) {
    Slot& s = slots_[seq - front_seq_];
    s.live = false;
    --live_;
    ++dead_;
    const packet& p = s.p;
    if (p.receiver_id != -1) {
      const auto b = by_receiver_.find(p.receiver_id);
      if (Kill(b->second, seq)) by_receiver_.erase(b);
    } else if (!Finite(p.origin)) {
      if (Kill(stray_, seq)) stray_ = {};
    } else {
      const auto b = by_cell_.find(CellKey(p.origin));
      if (Kill(b->second, seq)) by_cell_.erase(b);
    }
  }
  by_sender_.erase(sent);
  while (!slots_.empty() && !slots_.front().live) {
    slots_.pop_front();
    ++front_seq_;
    --dead_;
  }
  // A packet that stays (its sender never withdraws) holds the front; the
  // withdrawn ones behind it are then dropped all together now and again.
  if (dead_ > live_ + kDeadSlack) Rebuild();
}

void WirelessCom::ReceiveIndexed(std::vector<packet>& inbox, int id, CVector2D location) const {
  if (inbox.size() >= kInboxCapacity) return;
  if (!Finite(location)) {
    // Distances from here are infinite or NaN, whatever the origin: the
    // grid says nothing about them.
    ReceiveLiteral(inbox, id, location);
    return;
  }
  // An origin within range has |dx| < 151 and |dy| < 151, as computed, so
  // also exactly; rounding is monotone, so location -+ kReach, rounded,
  // still brackets it, and so do the cells of those bounds.
  const int cx0 = CellOf(location.x() - kReach), cx1 = CellOf(location.x() + kReach);
  const int cy0 = CellOf(location.y() - kReach), cy1 = CellOf(location.y() + kReach);
  // A guard only: the spans above are at most 3 by 3.
  if (static_cast<long long>(cx1 - cx0 + 1) * (cy1 - cy0 + 1) > 9) {
    ReceiveLiteral(inbox, id, location);
    return;
  }

  struct Cursor {
    const Entry* at;
    const Entry* end;
  };
  std::array<Cursor, 11> cursors{};
  std::size_t n = 0;
  auto add = [&](const Bucket& b) {
    if (b.head < b.entries.size())
      cursors[n++] = {b.entries.data() + b.head, b.entries.data() + b.entries.size()};
  };
  if (id != -1)  // addressed packets never carry -1, broadcasts do
    if (const auto b = by_receiver_.find(id); b != by_receiver_.end()) add(b->second);
  for (int cx = cx0; cx <= cx1; ++cx)
    for (int cy = cy0; cy <= cy1; ++cy)
      if (const auto b = by_cell_.find(CellKey(cx, cy)); b != by_cell_.end()) add(b->second);
  add(stray_);

  auto accepts = [&](const Entry& e) {
    return e.live && e.sender_id != id && InRadioRange(e.origin, location);
  };
  auto settle = [&](Cursor& c) {
    while (c.at != c.end && !accepts(*c.at)) ++c.at;
  };
  for (std::size_t i = 0; i < n; ++i) settle(cursors[i]);
  // Merge the buckets' accepted packets back into queue order.
  while (inbox.size() < kInboxCapacity) {
    Cursor* next = nullptr;
    for (std::size_t i = 0; i < n; ++i)
      if (cursors[i].at != cursors[i].end && (!next || cursors[i].at->seq < next->at->seq))
        next = &cursors[i];
    if (!next) return;
    inbox.push_back(At(next->at->seq));
    ++next->at;
    settle(*next);
  }
}

void WirelessCom::Adopt() {
  if (held_ == engine) return;
  held_ = engine;
  Rebuild();
}

void WirelessCom::Index(std::uint64_t seq, const packet& p) {
  by_sender_[p.sender_id].push_back(seq);
  Bucket& b = p.receiver_id != -1 ? by_receiver_[p.receiver_id]
              : Finite(p.origin)  ? by_cell_[CellKey(p.origin)]
                                  : stray_;
  b.entries.push_back({seq, p.origin, p.sender_id});
}

bool WirelessCom::Kill(Bucket& bucket, std::uint64_t seq) {
  std::vector<Entry>& entries = bucket.entries;
  const auto at =
      std::lower_bound(entries.begin() + static_cast<std::ptrdiff_t>(bucket.head), entries.end(),
                       seq, [](const Entry& a, std::uint64_t b) { return a.seq < b; });
  at->live = false;
  ++bucket.dead;
  // Packets mostly go in the order they came: the front moves on.
  while (bucket.head < entries.size() && !entries[bucket.head].live) {
    ++bucket.head;
    --bucket.dead;
  }
  const std::size_t kept = entries.size() - bucket.head;
  if (kept == 0) return true;
  if (bucket.head + bucket.dead >= kBucketSlack &&
      2 * (bucket.head + bucket.dead) > entries.size()) {
    std::erase_if(entries, [](const Entry& e) { return !e.live; });
    bucket.head = 0;
    bucket.dead = 0;
  }
  return false;
}

void WirelessCom::Rebuild() {
  std::erase_if(slots_, [](const Slot& s) { return !s.live; });
  dead_ = 0;
  by_sender_.clear();
  by_receiver_.clear();
  by_cell_.clear();
  stray_ = {};
  if (held_ != Engine::Indexed) return;
  std::uint64_t seq = front_seq_;
  for (const Slot& s : slots_) Index(seq++, s.p);
}
