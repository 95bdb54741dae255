// Checkpoint files from anywhere: a world or a CheckpointError, nothing else.
// A text that is accepted writes back to itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "world/Checkpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  World world;
  CheckpointInfo info;
  try {
    ReadCheckpoint(text, world, info);
  } catch (const CheckpointError&) {
    return 0;
  }
  if (CheckpointText(world, info) != text) std::abort();
  return 0;
}
