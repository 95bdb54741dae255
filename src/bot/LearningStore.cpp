#include "LearningStore.h"

#include "LearningFiles.h"
#include "world/World.h"

namespace {

// A run without learning output: every leadership opens and keeps nothing,
// so that the leaders learn and count their rows as with the files.
class NoLearningOutput final : public LearningStore {
 public:
  std::optional<OutputFailure> Prepare(World& /*world*/) override { return std::nullopt; }
  std::optional<OutputFailure> Resume(World& /*world*/) override { return std::nullopt; }
  std::optional<OutputFailure> Open(World& /*world*/, const std::filesystem::path& /*output_dir*/,
                                    LeaderOutput& /*out*/, int /*number*/, bool /*anew*/) override {
    return std::nullopt;
  }
  bool IsOpen(const LeaderOutput& /*out*/) const override { return false; }
  std::optional<OutputFailure> WriteHeader(World& /*world*/, LeaderOutput& /*out*/,
                                           const LeadershipStart& /*start*/) override {
    return std::nullopt;
  }
  std::optional<OutputFailure> WriteRows(World& /*world*/, LeaderOutput& /*out*/, const SwarmRows& /*rows*/) override {
    return std::nullopt;
  }
  bool KeepsRows() const override { return false; }
  // A file opened before the files were switched off is still shut.
  std::optional<OutputFailure> Close(World& /*world*/, LeaderOutput& out) override {
    out.open = false;
    if (!out.file.Close()) return out.file.failure();
    return std::nullopt;
  }
  std::optional<OutputFailure> CloseAll(World& /*world*/) override { return std::nullopt; }
  std::optional<OutputFailure> Prune(World& /*world*/) override { return std::nullopt; }
};

}  // namespace

LearningStore& StoreOf(World& world) {
  if (!world.learning_files) {
    static NoLearningOutput none;
    return none;
  }
  if (world.learning_store) return *world.learning_store;
  return LearningFilesStore();
}

void PrepareLearningOutput(World& world) {
  if (const auto failure = StoreOf(world).Prepare(world)) world.ReportOutputFailure(*failure);
}

void ResumeLearningOutput(World& world) {
  if (const auto failure = StoreOf(world).Resume(world)) world.ReportOutputFailure(*failure);
}

void PruneLearningOutput(World& world) {
  if (const auto failure = StoreOf(world).Prune(world)) world.ReportOutputFailure(*failure);
}
