#pragma once
// Where the swarm leaders' learning output goes: one file per leadership in
// Learning_Output (the default), one database for the whole run, or nowhere.
// A world picks its store once (World::learning_store, World::learning_files);
// the leaders' files (SwarmFile) make the same calls of whichever it is, so
// that what a leader writes, and what its writing does to its table and the
// shared row labels, never depends on where the text goes.

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/OutputFile.h"

class World;

// A leadership's place in its store while it leads. The files' store keeps
// the file open in it; the database only whether the leadership was opened.
struct LeaderOutput {
  OutputFile file;
  bool open = false;
  int number = 0;
};

// A leadership's first text: its header, exactly as the file begins.
struct LeadershipStart {
  int number = 0;     // the swarm file's number
  int leader_id = 0;  // the leading bot's id
  int step = 0;       // the world's step_count when it began
  std::string_view header;
};

// One leader step's rows, as the file takes them: each row is "\nx" LABEL " "
// VALUES, and VALUES (every field followed by a space) runs from `values_at`
// to `end` within `text`.
struct SwarmRows {
  struct Row {
    int label = 0;
    std::size_t values_at = 0;
    std::size_t end = 0;
  };
  std::string_view text;
  std::array<Row, 6> rows{};
  int count = 0;
  int step = 0;
};

class LearningStore {
 public:
  virtual ~LearningStore() = default;
  LearningStore() = default;
  LearningStore(const LearningStore&) = delete;
  LearningStore& operator=(const LearningStore&) = delete;

  // Start-up of a new run: the store is made empty.
  virtual std::optional<OutputFailure> Prepare(World& world) = 0;
  // A world restored from a checkpoint goes on writing what its run began.
  virtual std::optional<OutputFailure> Resume(World& world) = 0;
  // Opens the output of leadership `number`: anew, when its header follows,
  // else to append. A failure means the leadership keeps nothing.
  virtual std::optional<OutputFailure> Open(World& world, const std::filesystem::path& output_dir,
                                            LeaderOutput& out, int number, bool anew) = 0;
  virtual bool IsOpen(const LeaderOutput& out) const = 0;
  virtual std::optional<OutputFailure> WriteHeader(World& world, LeaderOutput& out,
                                                   const LeadershipStart& start) = 0;
  virtual std::optional<OutputFailure> WriteRows(World& world, LeaderOutput& out, const SwarmRows& rows) = 0;
  // Whether WriteHeader and WriteRows keep anything: a store that keeps
  // nothing is spared the header's and the rows' text, which only the
  // writing needs.
  virtual bool KeepsRows() const { return true; }
  virtual std::optional<OutputFailure> Close(World& world, LeaderOutput& out) = 0;
  // Every leader's output is closed: what the store holds goes to disk.
  virtual std::optional<OutputFailure> CloseAll(World& world) = 0;
  // Exit: the leaderships without a row go (see PruneLearningFolder).
  virtual std::optional<OutputFailure> Prune(World& world) = 0;
};

// The store a world writes to now.
LearningStore& StoreOf(World& world);

// Start-up, resume and exit of the world's store; failures go to the world.
void PrepareLearningOutput(World& world);
void ResumeLearningOutput(World& world);
void PruneLearningOutput(World& world);
