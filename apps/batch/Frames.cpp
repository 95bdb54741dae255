/*
 * Saves a world's field as numbered PNG files in one folder, behind the FrameWriter interface that
 * callers get from MakeFrameWriter.
 */
#include "Frames.h"

#include <cstdio>

#include "FieldFrame.h"

namespace {

class PngFrameWriter final : public FrameWriter {
 public:
  PngFrameWriter(std::filesystem::path dir, std::uint64_t frames_before)
      : dir_(std::move(dir)), count_(frames_before) {}

  bool Write(World& world) override {
    char name[32];
    // Counted up before the name is made: with frames_before 41 the next file is frame-000042.png.
    // Six digits are a minimum; even a 20-digit number fits the buffer.
    std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(++count_));
    last_ = (dir_ / name).string();
    return WriteFieldFrame(world, last_);
  }
  std::string LastPath() const override { return last_; }

 private:
  std::filesystem::path dir_;
  std::uint64_t count_ = 0;
  std::string last_;
};

}  // namespace

bool FramesAvailable() { return true; }

std::unique_ptr<FrameWriter> MakeFrameWriter(const std::filesystem::path& dir, std::uint64_t frames_before) {
  return std::make_unique<PngFrameWriter>(dir, frames_before);
}
