// Small worlds built from arbitrary bytes run a few dozen driver iterations
// with their files in a real folder: whatever is placed where, nothing may
// crash or be undefined, in the simulation or in the file code.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "FuzzBytes.h"
#include "RecordingSurface.h"
#include "TempDir.h"
#include "bot/Prey.h"
#include "environment/Battery.h"
#include "environment/EnergySupply.h"
#include "environment/Hunter.h"
#include "environment/PowerLine.h"
#include "sim/Driver.h"

namespace {

// Mostly on a small field, now and then far outside it.
double Coordinate(FuzzBytes& in) {
  const std::uint8_t b[2] = {in.Byte(), in.Byte()};
  if ((b[0] & 0xC0) != 0xC0) return b[1] + (b[0] & 1) * 0.5;
  std::int16_t v = 0;
  std::memcpy(&v, b, sizeof v);
  return v * 8.0;
}

// Enough to meet, form swarms, reproduce and die; few enough for thousands
// of runs a second.
constexpr int kMaxThings = 24;
// Enough for a swarm to form and its leader to write; a statistics row falls
// on tick 0.
constexpr int kMaxIterations = 60;

// One folder for the whole session, removed at exit; each run gets it empty.
const std::filesystem::path& Folder() {
  static const TempDir dir;
  return dir.path();
}

void Empty(const std::filesystem::path& folder) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    std::filesystem::remove_all(entry.path(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& out = Folder();
  Empty(out);
  FuzzBytes in(data, size);
  World world(in.Byte() | 1u);
  world.SetEngine(Engine::Indexed);
  world.UseClock(std::make_unique<SimulatedClock>());
  const std::uint8_t flags = in.Byte();
  world.field_width = flags & 1 ? 0 : 120 + in.Byte();
  world.field_height = flags & 2 ? 0 : 90 + in.Byte();
  world.draw_sonar = (flags & 64) != 0;
  Driver driver(world, out, world.field_width, world.field_height);
  driver.place_initial_energy = (flags & 4) != 0;
  driver.controls.auto_pop_bots = (flags & 8) != 0;
  driver.controls.auto_pop_adversaries = (flags & 16) != 0;
  driver.controls.auto_pop_nrg = (flags & 32) != 0;
  const int iterations = 20 + in.Byte() % (kMaxIterations - 19);
  driver.Construct();
  for (int n = 0; n < kMaxThings && !in.empty(); ++n) {
    const std::uint8_t kind = in.Byte();
    const CVector2D at{Coordinate(in), Coordinate(in)};  // braces: read in order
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
  for (int i = 0; i < iterations; ++i) {
    // The fans look only when a picture follows, as when the runner draws.
    world.sense_fans = i + 1 == iterations;
    driver.Iteration();
  }
  RecordingSurface surface;
  for (const auto& t : world.Things()) t->Draw(surface);
  driver.Close();
  driver.Destroy();
  return 0;
}
