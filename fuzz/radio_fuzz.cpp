// Radio operations from arbitrary bytes on three channels: the literal
// engine, the indexed one and one switched between them. Every inbox and
// every queue must come out the same on all three.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzBytes.h"
#include "radio/WirelessCom.h"

namespace {

int Id(FuzzBytes& in) { return in.Byte() % 24 - 1; }  // few ids, -1 among them

// Mostly near each other, so that ranges and cells matter; now and then any
// double at all.
double Coordinate(FuzzBytes& in) {
  const std::uint8_t b = in.Byte();
  if (b < 0xF0) return b * 2.5 + (in.Byte() & 3) * 0.25;
  std::uint8_t raw[8];
  for (auto& r : raw) r = in.Byte();
  double v = 0;
  std::memcpy(&v, raw, sizeof v);
  return v;
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool Same(const packet& a, const packet& b) {
  return a.message == b.message && a.sender_id == b.sender_id && a.receiver_id == b.receiver_id &&
         SameBits(a.origin.x(), b.origin.x()) && SameBits(a.origin.y(), b.origin.y());
}

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckSame(const std::vector<packet>& a, const std::vector<packet>& b) {
  Check(a.size() == b.size());
  for (std::size_t i = 0; i < a.size(); ++i) Check(Same(a[i], b[i]));
}

std::vector<packet> Contents(const WirelessCom& radio) {
  return {radio.Queue().begin(), radio.Queue().end()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzBytes in(data, size);
  WirelessCom literal, indexed, switching;
  literal.SetEngine(Engine::Literal);
  WirelessCom* const all[] = {&literal, &indexed, &switching};
  int message = 0;
  while (!in.empty()) {
    const std::uint8_t op = in.Byte();
    switch (op % 8) {
      case 0:
      case 1:
      case 2: {
        packet p;
        p.sender_id = Id(in);
        p.receiver_id = op & 0x80 ? Id(in) : -1;
        p.origin = {Coordinate(in), Coordinate(in)};
        p.message = ++message;
        // Now and then a burst, enough to fill an inbox.
        for (int k = (op & 0x40) ? 110 : 1; k > 0; --k)
          for (WirelessCom* radio : all) radio->Send(p);
        break;
      }
      case 3:
      case 4: {
        const int id = Id(in);
        for (WirelessCom* radio : all) radio->Withdraw(id);
        break;
      }
      case 5:
      case 6: {
        const int id = Id(in);
        const CVector2D at{Coordinate(in), Coordinate(in)};  // braces: read in order
        // The inbox may hold packets already: the cap counts them.
        const std::size_t held = (op & 0x80) ? in.Byte() % 104 : 0;
        std::vector<packet> a(held), b(held), c(held);
        literal.Receive(a, id, at);
        indexed.Receive(b, id, at);
        switching.Receive(c, id, at);
        CheckSame(a, b);
        CheckSame(a, c);
        break;
      }
      default:
        if (op & 0x80) {
          for (WirelessCom* radio : all) radio->Clear();
        } else {
          switching.SetEngine(switching.EngineKind() == Engine::Literal ? Engine::Indexed : Engine::Literal);
        }
        break;
    }
  }
  const std::vector<packet> want = Contents(literal);
  CheckSame(want, Contents(indexed));
  CheckSame(want, Contents(switching));
  Check(literal.Queue().size() == indexed.Queue().size());
  return 0;
}
