// A best-bot file of any content loads into a bot, which then lives and draws.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "RecordingSurface.h"
#include "bot/LearningFiles.h"
#include "bot/Prey.h"
#include "world/World.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World world;
  world.UseClock(std::make_unique<SimulatedClock>());
  CPrey* bot = world.Emplace<CPrey>({200, 200}, kBotRadius, 0.0);
  // About 32 units from the first bot (30 by 10); the input is read into that first one only.
  world.Emplace<CPrey>({230, 210}, kBotRadius, 1.0);
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  ReadParameters(in, *bot);
  for (int i = 0; i < 20; ++i) {
    world.SingleStep();
    RecordingSurface surface;
    for (const auto& t : world.Things()) t->Draw(surface);
  }
  std::ostringstream out;
  // The world may be empty after the steps, and its front thing need not be the bot that read the
  // input, so `bot` is not used here.
  if (!world.Things().empty()) WriteParameters(out, *world.Things().front());
  return 0;
}
