#pragma once
// Film frames of a run: the field as PNG pictures DIR/frame-000001.png …,
// painted by the desktop program's own drawing code on Qt's offscreen
// platform. Only a runner built with the desktop program can paint them.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/OutputFile.h"

class World;

class FrameWriter {
 public:
  virtual ~FrameWriter() = default;
  // Paints the field as it stands and writes the next frame; the frame's
  // file and the system's reason when it could not be written.
  virtual std::optional<OutputFailure> Write(World& world) = 0;
};

// Whether this runner can paint frames.
bool FramesAvailable();
// A writer into the existing folder `dir`; null when frames are not available.
// Its first frame follows the `frames_before` that a resumed run's earlier
// part wrote.
std::unique_ptr<FrameWriter> MakeFrameWriter(const std::filesystem::path& dir, std::uint64_t frames_before = 0);
