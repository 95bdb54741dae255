#pragma once
// The one radio channel of a world: a first-in first-out queue of packets.
// Each bot withdraws what it sent last step, then collects what is addressed
// to it and was sent from within range.

#include <deque>
#include <vector>

#include "world/Types.h"

class WirelessCom {
 public:
  static constexpr std::size_t kInboxCapacity = 100;
  static constexpr int kRange = 150;

  void Send(const packet& p) { queue_.push_back(p); }
  // Removes every packet sent under `id`, keeping the others in order.
  void Withdraw(int id);
  // Copies into `inbox`, in send order, every packet for `id` (or for all)
  // sent within range of `location` by someone else, until the inbox is full.
  void Receive(std::vector<packet>& inbox, int id, CVector2D location) const;
  static bool InRadioRange(CVector2D a, CVector2D b);

  const std::deque<packet>& Queue() const { return queue_; }

 private:
  std::deque<packet> queue_;
};
