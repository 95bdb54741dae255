#pragma once
// The one radio channel of a world: a first-in first-out queue of packets.
// Each bot withdraws what it sent last step, then collects what is addressed
// to it and was sent from within range.
//
// Two engines answer the same questions with the same results. The literal
// one scans the whole queue for every Withdraw and Receive and stays as the
// reference. The indexed one keeps every packet in one bucket: addressed
// packets in their receiver's, broadcasts in the grid cell of their origin.
// A receiver's candidates then lie side by side in a few buckets, each in
// send order, and are merged back into queue order; a sender's packets are
// found through a list of what it sent.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <vector>

#include "base/Types.h"

class WirelessCom {
 public:
  // The defaults of the range and the inbox's capacity (the model's
  // radio_range and inbox_cap).
  static constexpr std::size_t kInboxCapacity = 100;
  static constexpr int kRange = 150;

  WirelessCom();
  // The engine, chosen for the whole channel; it may be chosen again at any
  // time, and the queue keeps its packets and order.
  Engine EngineKind() const;
  void SetEngine(Engine engine);

  void Send(const packet& p);
  // Removes every packet sent under `id`, keeping the others in order.
  void Withdraw(int id);
  // Copies into `inbox`, in send order, every packet for `id` (or for all)
  // sent within `range` of `location` by someone else, until the inbox
  // holds `capacity` packets.
  void Receive(std::vector<packet>& inbox, int id, CVector2D location, int range = kRange,
               std::size_t capacity = kInboxCapacity) const;
  // Drops every packet.
  void Clear();
  static bool InRadioRange(CVector2D a, CVector2D b, int range = kRange) {
    return TruncToInt((a - b).Length()) < range;
  }

  // The queued packets in send order; its iterators and references hold
  // until the next Send, Withdraw or Clear.
  class QueueView {
   public:
    class const_iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = packet;
      using difference_type = std::ptrdiff_t;
      using pointer = const packet*;
      using reference = const packet&;

      const_iterator() = default;
      const_iterator(const WirelessCom* com, std::size_t at) : com_(com), at_(com->Live(at)) {}
      reference operator*() const { return com_->At(at_); }
      pointer operator->() const { return &com_->At(at_); }
      const_iterator& operator++() {
        at_ = com_->Live(at_ + 1);
        return *this;
      }
      const_iterator operator++(int) {
        const_iterator before = *this;
        ++*this;
        return before;
      }
      bool operator==(const const_iterator& o) const { return at_ == o.at_; }

     private:
      const WirelessCom* com_ = nullptr;
      std::size_t at_ = 0;
    };
    using iterator = const_iterator;

    explicit QueueView(const WirelessCom& com) : com_(&com) {}
    const_iterator begin() const { return {com_, com_->First()}; }
    const_iterator end() const { return {com_, com_->Last()}; }
    std::size_t size() const { return com_->live_; }
    bool empty() const { return com_->live_ == 0; }
    const packet& front() const { return *begin(); }
    // The i-th packet; walks from the front when packets were withdrawn
    // from the middle of the queue.
    const packet& operator[](std::size_t i) const;

   private:
    const WirelessCom* com_;
  };
  QueueView Queue() const { return QueueView(*this); }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  // The engine's part: what it does to the queue, and where in its form
  // the queue's positions are. One class per engine.
  class Rules;
  class LiteralRules;
  class IndexedRules;
  static const Rules* RulesOf(Engine engine);

  // What Receive tests of a packet, kept apart from the packets, so that
  // the candidates it passes over cost few cache lines.
  struct Key {
    std::uint64_t seq;
    CVector2D origin;
    int sender_id;
    // Tidy's and Compact's mark; Receive finds a withdrawn packet by its
    // origin instead, which is then put beyond every range.
    bool live;
  };
  // Packets in send order; `keys[i]` belongs to `packets[i]`. Those before
  // `head` are all withdrawn, `dead` counts the others.
  struct Bucket {
    std::vector<Key> keys;
    std::vector<packet> packets;
    std::uint32_t head = 0;
    std::uint32_t dead = 0;
  };
  // Where a queued packet is kept; `bucket` is kNone once withdrawn.
  struct Place {
    std::uint32_t bucket;
    std::uint32_t pos;
  };
  // A small table from ids and cells to indices: keys below kDense (the
  // ids of a world, the cells of its field) straight by position, others
  // by open addressing. Entries are never erased one by one; Rebuild drops
  // the unused ones.
  class Table {
   public:
    // The ids and cells of a world are dense: looked up here, inline; the
    // others by FindHashed.
    std::uint32_t Find(std::uint64_t key) const {
      if (key < kDense) return key < dense_.size() ? dense_[key] : kNone;
      return FindHashed(key);
    }
    // The index for `key`, made by `make` when there is none.
    template <class Make>
    std::uint32_t FindOrAdd(std::uint64_t key, Make make) {
      if (key < kDense && key < dense_.size() && dense_[key] != kNone) return dense_[key];
      return Add(key, make);
    }
    void Clear();
    std::size_t size() const { return count_; }

   private:
    struct Slot {
      std::uint64_t key;
      std::uint32_t value = kNone;
    };
    static constexpr std::uint64_t kDense = 65536;
    std::uint32_t FindHashed(std::uint64_t key) const;
    // FindOrAdd's other cases: a dense key without an entry, a hashed key.
    template <class Make>
    std::uint32_t Add(std::uint64_t key, Make make);
    std::size_t Home(std::uint64_t key) const;
    void Grow();
    std::vector<std::uint32_t> dense_;
    std::vector<Slot> slots_;
    std::size_t count_ = 0;   // entries in all
    std::size_t hashed_ = 0;  // of them in `slots_`
    int shift_ = 64;
  };

  void WithdrawLiteral(int id);
  void ReceiveLiteral(std::vector<packet>& inbox, int id, CVector2D location, int range,
                      std::size_t capacity) const;
  void WithdrawIndexed(int id);
  void ReceiveIndexed(std::vector<packet>& inbox, int id, CVector2D location, int range,
                      std::size_t capacity) const;
  // The literal engine's walk of the queue, in the indexed form.
  void ReceiveByWalk(std::vector<packet>& inbox, int id, CVector2D location, int range,
                     std::size_t capacity) const;

  void Index(const packet& p);
  // Drops the withdrawn packets at the bucket's front, or all of them when
  // enough have piled up.
  void Tidy(Bucket& b);
  // Drops the bucket's withdrawn packets, keeping the order of the others.
  void Compact(Bucket& b);
  void Rebuild();
  std::vector<packet> TakeLive();

  // The queue's positions in the engine's form: the position of the first
  // packet, one past the last, the first live one from `at` on, and the
  // packet at a live position.
  std::size_t First() const;
  std::size_t Last() const;
  std::size_t Live(std::size_t at) const;
  const packet& At(std::size_t at) const;

  std::size_t live_ = 0;
  // Never null; the packets are in the form of its engine.
  const Rules* rules_;

  // The literal form: the queue itself; withdrawn packets are erased at once.
  std::deque<packet> literal_;

  // The indexed form. `order_[i]` places the packet numbered
  // `base_seq_ + i`; those before `order_head_` are all withdrawn, `dead_`
  // counts the others.
  std::vector<Place> order_;
  std::size_t order_head_ = 0;
  std::size_t dead_ = 0;
  std::uint64_t base_seq_ = 0;
  // Bucket 0 holds the broadcasts with a non-finite origin, whose distances
  // follow other rules than the grid's.
  std::vector<Bucket> buckets_ = std::vector<Bucket>(1);
  Table by_receiver_;
  Table by_cell_;
  // What each sender sent since it last withdrew, by sequence number.
  Table by_sender_;
  std::vector<std::vector<std::uint64_t>> sent_;
  // The list of the last packet's sender, kNone after Clear (the tables'
  // entries are dropped only there).
  std::uint32_t last_sender_ = kNone;
  int last_sender_id_ = 0;
};
