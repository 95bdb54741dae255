#pragma once
// The swarm learning output of a run in one SQLite database,
// learning.sqlite in the output folder, in place of a file per leadership:
//   leaderships(file_number, leader_id, first_step, header)
//   rows(file_number, step, label, "values")
// `header` is the file's header text, `label` the number after the row's
// "x", `values` the rest of the row exactly as the file has it (every field
// followed by a space), so that the files can be written back byte for byte
// (ExportLearningDatabase). Indexes answer by leader, by step and by
// leadership. Transactions hold whole steps (as many as make some eight
// thousand rows, at most 256) and are committed on a thread of the
// store's own, so that the run does not wait for the database: the
// database on disk always holds whole steps.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "LearningStore.h"

class World;
struct sqlite3;

inline constexpr const char* kLearningDatabaseName = "learning.sqlite";

// How far a database had got: its last row and its last leadership (0 for
// none). A checkpoint keeps it; a resumed run cuts the database back to it.
struct LearningDatabaseMark {
  std::int64_t last_row = 0;
  std::int64_t last_leadership = 0;
  bool operator==(const LearningDatabaseMark&) const = default;
};

class LearningDatabase final : public LearningStore {
 public:
  LearningDatabase();
  // Commits what is pending and closes the database.
  ~LearningDatabase() override;

  std::optional<OutputFailure> Prepare(World& world) override;
  std::optional<OutputFailure> Resume(World& world) override;
  std::optional<OutputFailure> Open(World& world, const std::filesystem::path& output_dir, LeaderOutput& out,
                                    int number, bool anew) override;
  bool IsOpen(const LeaderOutput& out) const override { return out.open; }
  std::optional<OutputFailure> WriteHeader(World& world, LeaderOutput& out, const LeadershipStart& start) override;
  std::optional<OutputFailure> WriteRows(World& world, LeaderOutput& out, const SwarmRows& rows) override;
  std::optional<OutputFailure> Close(World& world, LeaderOutput& out) override;
  std::optional<OutputFailure> CloseAll(World& world) override;
  std::optional<OutputFailure> Prune(World& world) override;

  // Commits every step written so far and says how far the database is;
  // empty when it is not open or failed (the failure goes to `world`).
  std::optional<LearningDatabaseMark> Flush(World& world);

 private:
  struct Connection;
  struct Batch;
  class Committer;
  std::optional<OutputFailure> OpenDatabase(World& world, bool fresh);
  // The step's entries go into the batch of `step`; the batch before is
  // handed to the committer first.
  void EnterStep(int step);
  // Hands the batch under way to the committer and waits until it has
  // committed everything; then the connection is this thread's. The first
  // failure, once.
  std::optional<OutputFailure> Settle();
  // A failure of the committer not yet told, once.
  std::optional<OutputFailure> Untold();
  void Shut();

  std::unique_ptr<Connection> db_;
  std::unique_ptr<Committer> committer_;
  std::unique_ptr<Batch> batch_;
  std::string shown_;  // the database as failures name it
  bool failed_ = false;  // could not be opened, or a commit failed
  bool told_ = false;    // the failure went to a world
};

// The world writes its swarm files into learning.sqlite from now on; before
// it starts (Driver::Construct) or resumes (Driver::Resume).
void UseLearningDatabase(World& world);
// The world's database store, or null when it writes elsewhere.
LearningDatabase* LearningDatabaseOf(const World& world);

// Whether the database of `output_dir` is there and has got at least as far
// as `mark`: empty when so, else what is wrong.
std::optional<std::string> CheckLearningDatabase(const std::filesystem::path& output_dir,
                                                 const LearningDatabaseMark& mark);
// Removes what the database holds beyond `mark`. Empty on success.
std::optional<std::string> CutLearningDatabase(const std::filesystem::path& output_dir,
                                               const LearningDatabaseMark& mark);

// Writes the swarm files that `database` holds into the folder `into`,
// byte for byte as the run would have written them into Learning_Output.
// `into` must be an empty folder or not be there (it is then made). What is
// wrong with the two paths is told before anything is written (`usage` set),
// a failure on the way after; empty on success. `written` counts the files.
struct ExportProblem {
  std::string message;
  bool usage = false;
};
std::optional<ExportProblem> ExportLearningDatabase(const std::filesystem::path& database,
                                                    const std::filesystem::path& into, long* written = nullptr);
