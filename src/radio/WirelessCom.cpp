#include "WirelessCom.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>

#include "base/GridCells.h"
#include "base/Prefetch.h"

namespace {

// Grid cells for broadcast origins. A query reaches kReachBeyondRange
// beyond the range to either side, so that every origin the range test
// accepts lies in a cell it visits, rounding included (see ReceiveIndexed).
// Cells beyond 2^24 from cell 0 are folded into the outermost one: far-out
// origins share a few cells instead of spanning huge index ranges. At the
// default range no query needs more than three cells across.
constexpr int kCellLimit = 16777216;
constexpr GridCells kGrid(160.0);
constexpr double kReachBeyondRange = 2.0;
// Where a withdrawn packet's key is put: at any finite location its
// squared distance is infinite, beyond every range.
constexpr double kFarAway = std::numeric_limits<double>::infinity();
// Withdrawn packets kept before the whole queue is compacted.
constexpr std::size_t kDeadSlack = 1024;
// Table entries beyond those that can hold packets before they are dropped.
constexpr std::size_t kTableSlack = 4096;
// Withdrawn places at the queue's front dropped together, once they are
// this many and most of it.
constexpr std::size_t kOrderSlack = 1024;
// A bucket is compacted once this many of its entries, and most of them,
// are withdrawn.
constexpr std::size_t kBucketSlack = 16;
// Squared distances clearly inside and clearly outside the range (a
// distance truncated below `range`), half a pixel away from its edge, far
// beyond the rounding of the square root. Between them the range test
// itself decides. Nothing is inside a range of 0 or less.
double SurelyInside(int range) { return range > 0 ? (range - 0.5) * (range - 0.5) : -1.0; }
double SurelyOutside(int range) { return range > 0 ? (range + 0.5) * (range + 0.5) : 0.0; }

bool Finite(CVector2D v) { return std::isfinite(v.x()) && std::isfinite(v.y()); }

inline int CellOf(double v) { return std::clamp(kGrid.Of(v), -kCellLimit, kCellLimit); }

// The cells of a field up to 40,000 pixels square have small keys, row by
// row, so that a query's cells lie close together in the table; the others
// have the top bit set and never meet them (cells stay within 2^24 of 0, so
// the bit is free).
std::uint64_t CellKey(int cx, int cy) {
  if (cx >= 0 && cx < 256 && cy >= 0 && cy < 256)
    return static_cast<std::uint64_t>(cx) * 256 + static_cast<std::uint64_t>(cy);
  return std::uint64_t{1} << 63 | std::uint64_t{static_cast<std::uint32_t>(cx)} << 32 |
         static_cast<std::uint32_t>(cy);
}

std::uint64_t CellKey(CVector2D at) { return CellKey(CellOf(at.x()), CellOf(at.y())); }

std::uint64_t IdKey(int id) { return static_cast<std::uint32_t>(id); }

}  // namespace

// The table.

std::size_t WirelessCom::Table::Home(std::uint64_t key) const {
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
}

std::uint32_t WirelessCom::Table::FindHashed(std::uint64_t key) const {
  if (hashed_ == 0) return kNone;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = Home(key);; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.value == kNone || s.key == key) return s.value;
  }
}

template <class Make>
std::uint32_t WirelessCom::Table::Add(std::uint64_t key, Make make) {
  if (key < kDense) {
    if (key >= dense_.size())
      dense_.resize(std::max<std::size_t>(static_cast<std::size_t>(key) + 1, 2 * dense_.size()),
                    kNone);
    std::uint32_t& value = dense_[key];
    if (value == kNone) {
      value = make();
      ++count_;
    }
    return value;
  }
  if (2 * (hashed_ + 1) > slots_.size()) Grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = Home(key);; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.value == kNone) {
      s.key = key;
      s.value = make();
      ++count_;
      ++hashed_;
      return s.value;
    }
    if (s.key == key) return s.value;
  }
}

void WirelessCom::Table::Grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(std::max<std::size_t>(16, 2 * old.size()), Slot{});
  shift_ = 64 - std::countr_zero(slots_.size());
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.value == kNone) continue;
    std::size_t i = Home(s.key);
    while (slots_[i].value != kNone) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

void WirelessCom::Table::Clear() {
  std::fill(dense_.begin(), dense_.end(), kNone);
  std::fill(slots_.begin(), slots_.end(), Slot{});
  count_ = 0;
  hashed_ = 0;
}

// The channel.

class WirelessCom::Rules {
 public:
  virtual Engine Kind() const = 0;
  virtual void Send(WirelessCom& com, const packet& p) const = 0;
  virtual void Withdraw(WirelessCom& com, int id) const = 0;
  virtual void Receive(const WirelessCom& com, std::vector<packet>& inbox, int id, CVector2D location, int range,
                       std::size_t capacity) const = 0;
  virtual std::size_t First(const WirelessCom& com) const = 0;
  virtual std::size_t Last(const WirelessCom& com) const = 0;
  virtual std::size_t Live(const WirelessCom& com, std::size_t at) const = 0;
  virtual const packet& At(const WirelessCom& com, std::size_t at) const = 0;
  // The i-th queued packet.
  virtual const packet& Nth(const WirelessCom& com, std::size_t i) const = 0;

 protected:
  ~Rules() = default;
};

// The reference: the queue itself, scanned whole for every Withdraw and
// Receive; withdrawn packets are erased at once.
class WirelessCom::LiteralRules final : public WirelessCom::Rules {
 public:
  Engine Kind() const override { return Engine::Literal; }
  void Send(WirelessCom& com, const packet& p) const override { com.literal_.push_back(p); }
  void Withdraw(WirelessCom& com, int id) const override { com.WithdrawLiteral(id); }
  void Receive(const WirelessCom& com, std::vector<packet>& inbox, int id, CVector2D location, int range,
               std::size_t capacity) const override {
    com.ReceiveLiteral(inbox, id, location, range, capacity);
  }
  std::size_t First(const WirelessCom&) const override { return 0; }
  std::size_t Last(const WirelessCom& com) const override { return com.literal_.size(); }
  std::size_t Live(const WirelessCom&, std::size_t at) const override { return at; }
  const packet& At(const WirelessCom& com, std::size_t at) const override { return com.literal_[at]; }
  const packet& Nth(const WirelessCom& com, std::size_t i) const override { return com.literal_[i]; }
};

// The buckets by receiver and by cell of origin.
class WirelessCom::IndexedRules final : public WirelessCom::Rules {
 public:
  Engine Kind() const override { return Engine::Indexed; }
  void Send(WirelessCom& com, const packet& p) const override { com.Index(p); }
  void Withdraw(WirelessCom& com, int id) const override { com.WithdrawIndexed(id); }
  void Receive(const WirelessCom& com, std::vector<packet>& inbox, int id, CVector2D location, int range,
               std::size_t capacity) const override {
    com.ReceiveIndexed(inbox, id, location, range, capacity);
  }
  std::size_t First(const WirelessCom& com) const override { return com.order_head_; }
  std::size_t Last(const WirelessCom& com) const override { return com.order_.size(); }
  std::size_t Live(const WirelessCom& com, std::size_t at) const override {
    while (at < com.order_.size() && com.order_[at].bucket == kNone) ++at;
    return at;
  }
  const packet& At(const WirelessCom& com, std::size_t at) const override {
    const Place& place = com.order_[at];
    return com.buckets_[place.bucket].packets[place.pos];
  }
  const packet& Nth(const WirelessCom& com, std::size_t i) const override {
    if (com.dead_ == 0) return At(com, com.order_head_ + i);
    return *std::next(com.Queue().begin(), static_cast<std::ptrdiff_t>(i));
  }
};

const WirelessCom::Rules* WirelessCom::RulesOf(Engine engine) {
  static const LiteralRules literal;
  static const IndexedRules indexed;
  return engine == Engine::Literal ? static_cast<const Rules*>(&literal) : &indexed;
}

WirelessCom::WirelessCom() : rules_(RulesOf(Engine::Indexed)) {}

Engine WirelessCom::EngineKind() const { return rules_->Kind(); }

void WirelessCom::SetEngine(Engine engine) {
  const Rules* rules = RulesOf(engine);
  if (rules == rules_) return;
  // The packets are brought into the new engine's form, in queue order.
  std::vector<packet> all = TakeLive();
  Clear();
  rules_ = rules;
  for (const packet& p : all) Send(p);
}

std::size_t WirelessCom::First() const { return rules_->First(*this); }
std::size_t WirelessCom::Last() const { return rules_->Last(*this); }
std::size_t WirelessCom::Live(std::size_t at) const { return rules_->Live(*this, at); }
const packet& WirelessCom::At(std::size_t at) const { return rules_->At(*this, at); }

void WirelessCom::Send(const packet& p) {
  ++live_;
  rules_->Send(*this, p);
}

void WirelessCom::Withdraw(int id) { rules_->Withdraw(*this, id); }

void WirelessCom::Receive(std::vector<packet>& inbox, int id, CVector2D location, int range,
                          std::size_t capacity) const {
  rules_->Receive(*this, inbox, id, location, range, capacity);
}

void WirelessCom::Clear() {
  live_ = 0;
  literal_.clear();
  order_.clear();
  order_head_ = 0;
  dead_ = 0;
  base_seq_ = 0;
  buckets_.assign(1, Bucket{});
  by_receiver_.Clear();
  by_cell_.Clear();
  by_sender_.Clear();
  sent_.clear();
  last_sender_ = kNone;
}

const packet& WirelessCom::QueueView::operator[](std::size_t i) const { return com_->rules_->Nth(*com_, i); }

// The reference: every packet of the queue looked at in turn.

void WirelessCom::WithdrawLiteral(int id) {
  live_ -= std::erase_if(literal_, [id](const packet& p) { return p.sender_id == id; });
}

namespace {

// Receive's test of one packet; false once the inbox is full.
bool Offer(std::vector<packet>& inbox, const packet& p, int id, CVector2D location, int range,
           std::size_t capacity) {
  if (inbox.size() >= capacity) return false;
  if (WirelessCom::InRadioRange(p.origin, location, range) && (p.receiver_id == id || p.receiver_id == -1) &&
      p.sender_id != id)
    inbox.push_back(p);
  return true;
}

}  // namespace

void WirelessCom::ReceiveLiteral(std::vector<packet>& inbox, int id, CVector2D location, int range,
                                 std::size_t capacity) const {
  for (const packet& p : literal_)
    if (!Offer(inbox, p, id, location, range, capacity)) return;
}

void WirelessCom::ReceiveByWalk(std::vector<packet>& inbox, int id, CVector2D location, int range,
                                std::size_t capacity) const {
  // The queue view's positions cost more per packet than this walk.
  for (std::size_t at = order_head_; at < order_.size(); ++at) {
    const Place& place = order_[at];
    if (place.bucket != kNone && !Offer(inbox, buckets_[place.bucket].packets[place.pos], id, location, range, capacity))
      return;
  }
}

// The indexed engine.

// Called for every withdrawn packet: inline.
inline void WirelessCom::Tidy(Bucket& b) {
  // Packets mostly go in the order they came: the front moves on.
  while (b.head < b.keys.size() && !b.keys[b.head].live) {
    ++b.head;
    --b.dead;
  }
  if (b.head == b.keys.size()) {
    // Empty: the bucket keeps its room for the packets still to come.
    b.keys.clear();
    b.packets.clear();
    b.head = 0;
    b.dead = 0;
    return;
  }
  const std::size_t gone = std::size_t{b.head} + b.dead;
  if (gone < kBucketSlack || 2 * gone <= b.keys.size()) return;
  Compact(b);
}

void WirelessCom::WithdrawIndexed(int id) {
  const std::uint32_t sender = by_sender_.Find(IdKey(id));
  if (sender == kNone || sent_[sender].empty()) return;
  for (const std::uint64_t seq : sent_[sender]) {
    Place& place = order_[seq - base_seq_];
    Bucket& b = buckets_[place.bucket];
    Key& key = b.keys[place.pos];
    key.live = false;
    // Out of every range, so that Receive need not test `live`.
    key.origin = {kFarAway, kFarAway};
    ++b.dead;
    place.bucket = kNone;
    --live_;
    ++dead_;
    Tidy(b);
  }
  sent_[sender].clear();  // keeps its room for the next step's packets

  while (order_head_ < order_.size() && order_[order_head_].bucket == kNone) {
    ++order_head_;
    --dead_;
  }
  if (order_head_ >= kOrderSlack && 2 * order_head_ >= order_.size()) {
    order_.erase(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(order_head_));
    base_seq_ += order_head_;
    order_head_ = 0;
  }
  // A packet that stays (its sender never withdraws) holds the front; the
  // withdrawn ones behind it are then dropped all together now and again,
  // and so are the tables' entries for ids and cells that no longer hold
  // packets.
  if (dead_ > live_ + kDeadSlack ||
      by_receiver_.size() + by_cell_.size() + by_sender_.size() > 4 * live_ + kTableSlack)
    Rebuild();
}

void WirelessCom::ReceiveIndexed(std::vector<packet>& inbox, int id, CVector2D location, int range,
                                 std::size_t capacity) const {
  if (inbox.size() >= capacity) return;
  // The merge below keeps its hits in a fixed array sized for the default
  // capacity; a larger inbox takes the walk.
  if (!Finite(location) || capacity > kInboxCapacity) {
    // Distances from here are infinite or NaN, whatever the origin: the
    // grid says nothing about them.
    ReceiveByWalk(inbox, id, location, range, capacity);
    return;
  }
  // An origin within range has |dx| < range + 1 and |dy| < range + 1, as
  // computed, so also exactly; rounding is monotone, so location -+ reach,
  // rounded, still brackets it, and so do the cells of those bounds.
  const double reach = std::max(range, 0) + kReachBeyondRange;
  const double surely_inside = SurelyInside(range), surely_outside = SurelyOutside(range);
  const int cx0 = CellOf(location.x() - reach), cx1 = CellOf(location.x() + reach);
  const int cy0 = CellOf(location.y() - reach), cy1 = CellOf(location.y() + reach);
  // At the default range the spans above are at most 3 by 3; a far
  // reach takes the walk.
  if (static_cast<long long>(cx1 - cx0 + 1) * (cy1 - cy0 + 1) > 9) {
    ReceiveByWalk(inbox, id, location, range, capacity);
    return;
  }

  // The buckets to look in: the receiver's, the cells' around, the strays'.
  std::array<const Bucket*, 11> buckets;
  std::size_t n = 0;
  auto add = [&](std::uint32_t bucket) {
    if (bucket == kNone) return;
    const Bucket* b = &buckets_[bucket];
    FetchLine(b);
    buckets[n++] = b;
  };
  if (id != -1) add(by_receiver_.Find(IdKey(id)));  // addressed packets never carry -1
  for (int cx = cx0; cx <= cx1; ++cx)
    for (int cy = cy0; cy <= cy1; ++cy) add(by_cell_.Find(CellKey(cx, cy)));
  add(0);
  // The buckets are far apart in memory, and far from what the caller
  // last touched: ask for all of them before waiting on any. Those that
  // hold nothing now (most of them in a sparse world) are dropped here.
  std::size_t held = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Bucket* b = buckets[i];
    if (b->head < b->keys.size()) {
      FetchLine(b->keys.data() + b->head);
      buckets[held++] = b;
    }
  }
  n = held;

  // Written without branches on the answer, which is as likely one way as
  // the other; only the rare distances near the range's edge, and NaN, are
  // left to the range test itself.
  auto accepts = [&](const Key& k) {
    const double d2 = (k.origin - location).SquaredLength();
    bool in = d2 < surely_inside;
    if (!in && !(d2 >= surely_outside)) [[unlikely]]
      in = InRadioRange(k.origin, location, range);  // also NaN, which TruncToInt takes as 0
    return in & (k.sender_id != id);  // a withdrawn packet's key lies at infinity
  };
  // Each bucket's accepted packets, in its send order, up to what the inbox
  // has room for.
  struct Hit {
    std::uint64_t seq;
    const packet* p;
  };
  const std::size_t room = capacity - inbox.size();
  std::array<Hit, 11 * kInboxCapacity> hits;  // not cleared: only written ones are read
  // The runs of hits still to merge, each as its next hit's number (kept
  // here, so that choosing the next run reads no hit), where it is and
  // where it ends.
  std::array<std::uint64_t, 11> next_seq;
  std::array<const Hit*, 11> next_hit;
  std::array<const Hit*, 11> run_end;
  std::size_t m = 0, r = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Bucket& b = *buckets[i];
    const std::size_t first = m;
    const Key* keys = b.keys.data();
    const packet* packets = b.packets.data();
    const std::size_t size = b.keys.size();
    if (size - b.head <= room) {
      // The whole bucket fits: no count to watch.
      for (std::size_t k = b.head; k < size; ++k) {
        hits[m] = {keys[k].seq, packets + k};
        m += static_cast<std::size_t>(accepts(keys[k]));
      }
    } else {
      for (std::size_t k = b.head; k < size && m - first < room; ++k) {
        hits[m] = {keys[k].seq, packets + k};
        m += static_cast<std::size_t>(accepts(keys[k]));
      }
    }
    if (m > first) {
      next_seq[r] = hits[first].seq;
      next_hit[r] = hits.data() + first;
      run_end[r] = hits.data() + m;
      ++r;
    }
  }
  if (m == 0) return;
  // The accepted packets are far from each other and from the caller: ask
  // for all of them before the merge copies the first.
  for (std::size_t i = 0; i < m; ++i) {
    FetchLine(hits[i].p);
    FetchLine(reinterpret_cast<const char*>(hits[i].p) + sizeof(packet) - 1);
  }
  std::size_t left = std::min(m, room);
  inbox.reserve(inbox.size() + left);
  // Merge the runs back into queue order. A packet is in one bucket only,
  // so the smallest number is never tied.
  while (r > 1 && left > 0) {
    std::size_t next = 0;
    for (std::size_t i = 1; i < r; ++i)
      if (next_seq[i] < next_seq[next]) next = i;
    inbox.push_back(*next_hit[next]->p);
    --left;
    if (++next_hit[next] == run_end[next]) {
      --r;
      next_seq[next] = next_seq[r];
      next_hit[next] = next_hit[r];
      run_end[next] = run_end[r];
    } else {
      next_seq[next] = next_hit[next]->seq;
    }
  }
  // The last run is already in order.
  if (r == 1)
    for (const Hit* h = next_hit[0]; h != run_end[0] && left > 0; ++h, --left) inbox.push_back(*h->p);
}

void WirelessCom::Index(const packet& p) {
  const std::uint64_t seq = base_seq_ + order_.size();
  auto new_bucket = [this] {
    buckets_.emplace_back();
    return static_cast<std::uint32_t>(buckets_.size() - 1);
  };
  const std::uint32_t bucket =
      p.receiver_id != -1 ? by_receiver_.FindOrAdd(IdKey(p.receiver_id), new_bucket)
      : Finite(p.origin)  ? by_cell_.FindOrAdd(CellKey(p.origin), new_bucket)
                          : 0;
  Bucket& b = buckets_[bucket];
  // A full bucket whose front was withdrawn moves up rather than grows:
  // most buckets hold a few packets, but with the withdrawn ones kept
  // ahead of them each grew to several times that. A quarter withdrawn at
  // least, so that the moves stay fewer than the packets sent.
  if (b.keys.size() == b.keys.capacity() && 4 * (std::size_t{b.head} + b.dead) >= b.keys.size() &&
      b.head + b.dead > 0)
    Compact(b);
  order_.push_back({bucket, static_cast<std::uint32_t>(b.keys.size())});
  b.keys.push_back({seq, p.origin, p.sender_id, true});
  b.packets.push_back(p);
  // A bot sends its packets one after another: its list is looked up once.
  if (last_sender_ == kNone || p.sender_id != last_sender_id_) {
    last_sender_ = by_sender_.FindOrAdd(IdKey(p.sender_id), [this] {
      sent_.emplace_back();
      return static_cast<std::uint32_t>(sent_.size() - 1);
    });
    last_sender_id_ = p.sender_id;
  }
  sent_[last_sender_].push_back(seq);
}

void WirelessCom::Compact(Bucket& b) {
  std::size_t kept = 0;
  for (std::size_t i = b.head; i < b.keys.size(); ++i) {
    if (!b.keys[i].live) continue;
    b.keys[kept] = b.keys[i];
    b.packets[kept] = b.packets[i];
    order_[b.keys[kept].seq - base_seq_].pos = static_cast<std::uint32_t>(kept);
    ++kept;
  }
  b.keys.resize(kept);
  b.packets.resize(kept);
  b.head = 0;
  b.dead = 0;
}

void WirelessCom::Rebuild() {
  std::vector<packet> all = TakeLive();
  Clear();
  for (const packet& p : all) Send(p);
}

std::vector<packet> WirelessCom::TakeLive() { return {Queue().begin(), Queue().end()}; }
