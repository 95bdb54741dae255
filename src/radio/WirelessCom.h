#pragma once
// The one radio channel of a world: a first-in first-out queue of packets.
// Each bot withdraws what it sent last step, then collects what is addressed
// to it and was sent from within range.
//
// Two engines answer the same questions with the same results. The literal
// one scans the whole queue for every Withdraw and Receive and stays as the
// reference. The indexed one finds a sender's packets through a table of
// senders, addressed packets through a table of receivers and broadcasts
// through a grid of their origins, and merges what it finds back into queue
// order.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "world/Types.h"

class WirelessCom {
  struct Slot {
    packet p;
    bool live = true;
  };
  using Slots = std::deque<Slot>;

 public:
  static constexpr std::size_t kInboxCapacity = 100;
  static constexpr int kRange = 150;

  // May be switched at any time; the queue keeps its packets and order.
  Engine engine = Engine::Indexed;

  void Send(const packet& p);
  // Removes every packet sent under `id`, keeping the others in order.
  void Withdraw(int id);
  // Copies into `inbox`, in send order, every packet for `id` (or for all)
  // sent within range of `location` by someone else, until the inbox is full.
  void Receive(std::vector<packet>& inbox, int id, CVector2D location) const;
  // Drops every packet.
  void Clear();
  static bool InRadioRange(CVector2D a, CVector2D b) {
    return TruncToInt((a - b).Length()) < kRange;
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
      const_iterator(Slots::const_iterator at, Slots::const_iterator end) : at_(at), end_(end) {
        Skip();
      }
      reference operator*() const { return at_->p; }
      pointer operator->() const { return &at_->p; }
      const_iterator& operator++() {
        ++at_;
        Skip();
        return *this;
      }
      const_iterator operator++(int) {
        const_iterator before = *this;
        ++*this;
        return before;
      }
      bool operator==(const const_iterator& o) const { return at_ == o.at_; }

     private:
      void Skip() {
        while (at_ != end_ && !at_->live) ++at_;
      }
      Slots::const_iterator at_;
      Slots::const_iterator end_;
    };
    using iterator = const_iterator;

    explicit QueueView(const WirelessCom& com) : com_(&com) {}
    const_iterator begin() const { return {com_->slots_.begin(), com_->slots_.end()}; }
    const_iterator end() const { return {com_->slots_.end(), com_->slots_.end()}; }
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
  // Packets in queue order by sequence number, with what Receive checks,
  // so that only accepted packets are looked up in the queue. Withdrawn
  // ones stay for a while, marked: those before `head` are all withdrawn,
  // `dead` counts the others.
  struct Entry {
    std::uint64_t seq;
    CVector2D origin;
    int sender_id;
    bool live = true;
  };
  struct Bucket {
    std::vector<Entry> entries;
    std::size_t head = 0;
    std::size_t dead = 0;
  };

  void WithdrawLiteral(int id);
  void ReceiveLiteral(std::vector<packet>& inbox, int id, CVector2D location) const;
  void WithdrawIndexed(int id);
  void ReceiveIndexed(std::vector<packet>& inbox, int id, CVector2D location) const;

  // Brings the packets into the form `engine` works on.
  void Adopt();
  void Index(std::uint64_t seq, const packet& p);
  // Marks the bucket's packet `seq` withdrawn; true when none is left.
  static bool Kill(Bucket& bucket, std::uint64_t seq);
  void Rebuild();
  const packet& At(std::uint64_t seq) const { return slots_[seq - front_seq_].p; }

  // Every queued packet in send order. The literal engine erases withdrawn
  // packets at once; the indexed one marks them and drops them from the
  // front, or all together when too many have piled up.
  Slots slots_;
  std::size_t live_ = 0;
  std::size_t dead_ = 0;
  // The sequence number of slots_.front().
  std::uint64_t front_seq_ = 0;
  // The engine whose form the packets are in: only the indexed one keeps
  // the tables below.
  Engine held_ = Engine::Literal;
  std::unordered_map<int, std::vector<std::uint64_t>> by_sender_;
  std::unordered_map<int, Bucket> by_receiver_;
  // Broadcasts by the grid cell of their origin; those with a non-finite
  // origin, whose distances follow other rules, in `stray_`.
  std::unordered_map<std::uint64_t, Bucket> by_cell_;
  Bucket stray_;
};
