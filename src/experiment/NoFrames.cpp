// A runner built without the desktop program paints no frames.

#include "Frames.h"

bool FramesAvailable() { return false; }

std::unique_ptr<FrameWriter> MakeFrameWriter(const std::filesystem::path& /*dir*/, std::uint64_t /*frames_before*/) {
  return nullptr;
}
