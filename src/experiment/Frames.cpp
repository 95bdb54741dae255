/*
 * Paints a run's frames one after another into numbered PNG files through WriteFieldFrame,
 * reporting a failed write to the caller instead of throwing.
 */
#include "Frames.h"

#include <cstdio>

#include "ui/FieldFrame.h"

namespace {

class PngFrameWriter final : public FrameWriter {
 public:
  PngFrameWriter(std::filesystem::path dir, std::uint64_t frames_before)
      : dir_(std::move(dir)), count_(frames_before) {}

  std::optional<OutputFailure> Write(World& world) override {
    char name[32];
    // The count goes up before it is used, so after 12 earlier frames the first file is
    // frame-000013.png. Even a 20-digit count fits the 32 bytes.
    std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(++count_));
    const std::string file = (dir_ / name).string();
    std::string why;
    if (WriteFieldFrame(world, file, &why)) return std::nullopt;
    return OutputFailure{file, why.empty() ? "cannot be written" : why};
  }

 private:
  std::filesystem::path dir_;
  std::uint64_t count_ = 0;
};

}  // namespace

bool FramesAvailable() { return true; }

std::unique_ptr<FrameWriter> MakeFrameWriter(const std::filesystem::path& dir, std::uint64_t frames_before) {
  return std::make_unique<PngFrameWriter>(dir, frames_before);
}
