#include "WirelessCom.h"

#include <algorithm>

void WirelessCom::Withdraw(int id) {
  std::erase_if(queue_, [id](const packet& p) { return p.sender_id == id; });
}

void WirelessCom::Receive(std::vector<packet>& inbox, int id, CVector2D location) const {
  for (const packet& p : queue_) {
    if (inbox.size() >= kInboxCapacity) return;
    if (InRadioRange(p.origin, location) && (p.receiver_id == id || p.receiver_id == -1) &&
        p.sender_id != id)
      inbox.push_back(p);
  }
}

bool WirelessCom::InRadioRange(CVector2D a, CVector2D b) {
  return TruncToInt((a - b).Length()) < kRange;
}
