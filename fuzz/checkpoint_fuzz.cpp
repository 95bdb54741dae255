// Checkpoint files from anywhere: a world or a CheckpointError, nothing else.
// A text of this version that is accepted writes back to itself; one of an
// older version writes a text of this version that does.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sim/Checkpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  World world;
  CheckpointInfo info;
  try {
    ReadCheckpoint(text, world, info);
  } catch (const CheckpointError&) {
    return 0;
  }
  const std::string written = CheckpointText(world, info);
  if (written == text) return 0;
  const std::string current = std::string(kCheckpointMagic) + " " + std::to_string(kCheckpointVersion) + "\n";
  if (text.starts_with(current)) std::abort();
  World again;
  CheckpointInfo read;
  ReadCheckpoint(written, again, read);
  if (CheckpointText(again, read) != written) std::abort();
  return 0;
}
