// Worlds built from arbitrary bytes run a few hundred driver iterations:
// whatever is placed where, nothing may crash or be undefined.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bot/Prey.h"
#include "environment/Battery.h"
#include "environment/EnergySupply.h"
#include "environment/Hunter.h"
#include "environment/PowerLine.h"
#include "world/Driver.h"

namespace {

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  double Coordinate() {
    std::int16_t v = 0;
    const std::uint8_t b[2] = {Byte(), Byte()};
    std::memcpy(&v, b, sizeof v);
    return v * 0.5;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  World world(in.Byte() | 1u);
  world.UseClock(std::make_unique<SimulatedClock>());
  const std::uint8_t flags = in.Byte();
  world.field_width = flags & 1 ? 0 : 200 + in.Byte() * 4;
  world.field_height = flags & 2 ? 0 : 150 + in.Byte() * 2;
  Driver driver(world, "/nonexistent-swarmfield-fuzz", world.field_width, world.field_height);
  driver.place_initial_energy = (flags & 4) != 0;
  driver.controls.auto_pop_bots = (flags & 8) != 0;
  driver.controls.auto_pop_adversaries = (flags & 16) != 0;
  driver.controls.auto_pop_nrg = (flags & 32) != 0;
  driver.Construct();
  for (int n = 0; n < 60 && !in.empty(); ++n) {
    const std::uint8_t kind = in.Byte();
    const CVector2D at(in.Coordinate(), in.Coordinate());
    const double heading = in.Byte() * 0.05;
    CThing* t = nullptr;
    switch (kind % 4) {
      case 0: t = world.Emplace<CPrey>(at, kBotRadius, heading); break;
      case 1: t = world.Emplace<CHunter>(at, kHunterRadius, heading); break;
      case 2: t = world.Emplace<CBattery>(at, kBatteryRadius, heading); break;
      default: t = world.Emplace<CPowerLine>(at, kPowerLineRadius, heading); break;
    }
    if (kind & 0x80) t->energy = in.Byte() * 0.5;
  }
  for (int i = 0; i < 300; ++i) driver.Iteration();
  driver.Close();
  driver.Destroy();
  return 0;
}
