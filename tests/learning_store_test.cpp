// The learning database: what a run writes into learning.sqlite, exported,
// is what the same run writes as swarm files; a checkpoint, a full disk and
// a killed run leave it whole.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Batch.h"
#include "Mounts.h"
#include "TempDir.h"
#include "bot/LearningDatabase.h"
#include "bot/LearningFiles.h"

namespace fs = std::filesystem;

namespace {

// Every file of a folder by name, with its bytes.
std::map<std::string, std::string> Tree(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) files[entry.path().filename().string()] = ReadFile(entry.path());
  return files;
}

// Bots scattered over the field, so that swarms form and break often.
std::string ScatteredBots(unsigned seed, int count) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> x(0, 942), y(0, 479), heading(0, 6.28);
  std::string text;
  for (int i = 0; i < count; ++i)
    text += "bot " + std::to_string(x(rng)) + " " + std::to_string(y(rng)) + " " + std::to_string(heading(rng)) + "\n";
  return text + "nrg 400 200\nadversary 800 300 3\n";
}

using Row = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::string>;

// A database read through the C API, read-only.
class Database {
 public:
  explicit Database(const fs::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
      return;
    }
    // The run may hold the database for a moment (making it, say).
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  explicit operator bool() const { return db_ != nullptr; }

  // The text columns of every row of `sql`, each row's columns joined by '|'.
  std::vector<std::string> Query(const std::string& sql) const {
    std::vector<std::string> out;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db_) << " in " << sql;
      return out;
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::string line;
      for (int c = 0; c < sqlite3_column_count(s); ++c) {
        if (c > 0) line += '|';
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
        line += text != nullptr ? text : "NULL";
      }
      out.push_back(line);
    }
    sqlite3_finalize(s);
    return out;
  }
  // Empty while the run is still making the database.
  std::optional<std::int64_t> TryNumber(const std::string& sql) const {
    sqlite3_stmt* s = nullptr;
    std::optional<std::int64_t> number;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      number = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return number;
  }
  std::int64_t Number(const std::string& sql) const {
    const auto rows = Query(sql);
    return rows.empty() ? -1 : std::stoll(rows.front());
  }

 private:
  sqlite3* db_ = nullptr;
};

// The rows and leaderships of steps up to `step`, in the order written.
std::vector<std::string> Prefix(const Database& db, std::int64_t step) {
  auto rows = db.Query("SELECT file_number, step, label, fields FROM rows WHERE step <= " + std::to_string(step) +
                       " ORDER BY rowid");
  for (const auto& l : db.Query("SELECT * FROM leaderships WHERE first_step <= " + std::to_string(step) +
                                " ORDER BY file_number"))
    rows.push_back("leadership " + l);
  return rows;
}

// A database left by a broken run opens, is consistent, and holds exactly
// the first whole steps of `whole`, the unbroken run's (not pruned).
void ExpectWholeStepsOf(const fs::path& broken, const fs::path& whole) {
  const Database db(broken);
  ASSERT_TRUE(db) << broken;
  EXPECT_EQ(db.Query("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  const std::int64_t last = db.Number("SELECT coalesce(max(step), 0) FROM rows");
  EXPECT_GT(last, 0) << "nothing was committed";
  const Database reference(whole);
  ASSERT_TRUE(reference);
  ASSERT_GE(reference.Number("SELECT max(step) FROM rows"), last + 1);
  EXPECT_EQ(Prefix(db, last + 1'000'000), Prefix(reference, last));
}

class LearningStoreTest : public ::testing::Test {
 protected:
  int Run(const std::string& args) { return RunBatch(args + " --quiet 2> " + Quoted(dir / "errors.txt")); }
  std::string Errors() const { return ReadFile(dir / "errors.txt"); }

  TempDir temp;
  const fs::path& dir = temp.path();
};

}  // namespace

// The database exported is the swarm files of the same run, byte for byte,
// pruned at the close or left whole by a checkpoint.
TEST_F(LearningStoreTest, ExportIsTheSwarmFilesOfTheSameRun) {
  struct Case {
    unsigned seed;
    const char* options;
  };
  const Case cases[] = {
      {1, "--ticks 300"},
      {2, "--ticks 300 --reward classical"},
      {3, "--steps 200 --auto-pop-bots"},
      {4, "--ticks 250 --reward classical --auto-pop-bots"},
      // Ended by a checkpoint: nothing pruned.
      {5, "--ticks 200 --checkpoint cp"},
      {6, "--steps 150 --reward classical --checkpoint cp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string name = "case-" + std::to_string(c.seed);
    WriteFile(dir / (name + ".scn"), ScatteredBots(c.seed, 40));
    std::string args = std::string(c.options) + " --seed " + std::to_string(c.seed) + " --scenario " +
                       Quoted(dir / (name + ".scn"));
    const std::string checkpoint = args.find("--checkpoint cp") != std::string::npos ? "cp" : "";
    const auto out = [&](const char* store) { return dir / (name + "-" + store); };
    for (const char* store : {"files", "sqlite"}) {
      std::string run = args;
      if (!checkpoint.empty())
        run.replace(run.find("--checkpoint cp"), 15, "--checkpoint " + Quoted(out(store) / "cp"));
      fs::create_directories(out(store));
      ASSERT_EQ(Run(run + " --learning-store " + store + " --out " + Quoted(out(store))), 0) << Errors();
    }
    EXPECT_FALSE(fs::exists(out("sqlite") / kLearningFolderName));
    ASSERT_EQ(Run("--export-learning " + Quoted(out("sqlite") / kLearningDatabaseName) + " " +
                  Quoted(dir / (name + "-export"))),
              0)
        << Errors();
    const auto files = Tree(out("files") / kLearningFolderName);
    EXPECT_GT(files.size(), 3u);
    EXPECT_EQ(Tree(dir / (name + "-export")), files);
    // Pruned or not as the files were: the short ones only at the close.
    const Database db(out("sqlite") / kLearningDatabaseName);
    const std::int64_t leaderships = db.Number("SELECT count(*) FROM leaderships");
    EXPECT_EQ(static_cast<std::size_t>(leaderships), files.size());
  }
}

// A resumed run goes on with the database where its checkpoint left it, also
// when the database has gone further since: it exports as the unbroken run.
TEST_F(LearningStoreTest, AResumedRunContinuesTheDatabaseExactly) {
  WriteFile(dir / "bots.scn", ScatteredBots(9, 40));
  const std::string base = "--seed 9 --reward classical --learning-store sqlite --scenario " + Quoted(dir / "bots.scn");
  const fs::path whole = dir / "whole", parts = dir / "parts";
  ASSERT_EQ(Run(base + " --ticks 450 --out " + Quoted(whole)), 0) << Errors();
  const std::string cp = Quoted(parts / "cp");
  ASSERT_EQ(Run(base + " --ticks 150 --out " + Quoted(parts) + " --checkpoint " + cp), 0) << Errors();
  fs::copy_file(parts / "cp", dir / "cp-150");
  // On to 300 and a new checkpoint; the database has 300 ticks' rows.
  ASSERT_EQ(Run(base + " --ticks 300 --out " + Quoted(parts) + " --checkpoint " + cp + " --resume " + cp), 0)
      << Errors();
  // Back to the one at 150, to the end.
  ASSERT_EQ(Run(base + " --ticks 450 --out " + Quoted(parts) + " --resume " + Quoted(dir / "cp-150")), 0)
      << Errors();
  for (const fs::path& run : {whole, parts})
    ASSERT_EQ(Run("--export-learning " + Quoted(run / kLearningDatabaseName) + " " + Quoted(run / "export")), 0)
        << Errors();
  EXPECT_GT(Tree(whole / "export").size(), 3u);
  EXPECT_EQ(Tree(parts / "export"), Tree(whole / "export"));

  // The files' checkpoint says nothing of a database; each store resumes
  // only its own.
  const fs::path files = dir / "files";
  ASSERT_EQ(Run("--ticks 10 --out " + Quoted(files) + " --checkpoint " + Quoted(files / "cp")), 0) << Errors();
  EXPECT_EQ(ReadFile(files / "cp").find("learning"), ReadFile(files / "cp").find("learning_files"));
  EXPECT_EQ(ReadFile(files / "cp").find("learning_database"), std::string::npos);
  EXPECT_EQ(Run("--ticks 20 --learning-store sqlite --out " + Quoted(files) + " --resume " + Quoted(files / "cp")), 2);
  EXPECT_NE(Errors().find("--learning-store differs from the checkpoint's: 'sqlite' here, 'files' in the checkpoint"),
            std::string::npos)
      << Errors();
  // A database gone, or behind its checkpoint, is refused before anything
  // changes.
  fs::remove(parts / kLearningDatabaseName);
  EXPECT_EQ(Run(base + " --ticks 450 --out " + Quoted(parts) + " --resume " + Quoted(dir / "cp-150")), 2);
  EXPECT_NE(Errors().find("learning.sqlite: missing"), std::string::npos) << Errors();
  fs::copy_file(parts / "statistics.txt", dir / "later-statistics.txt");
  ASSERT_EQ(Run(base + " --ticks 100 --out " + Quoted(parts) + " --checkpoint " + Quoted(dir / "cp-100")), 0);
  // Only the database is short.
  fs::copy_file(dir / "later-statistics.txt", parts / "statistics.txt", fs::copy_options::overwrite_existing);
  EXPECT_EQ(Run(base + " --ticks 450 --out " + Quoted(parts) + " --resume " + Quoted(dir / "cp-150")), 2);
  EXPECT_NE(Errors().find("learning.sqlite: holds less than the checkpoint's run had written"), std::string::npos)
      << Errors();
}

// A disk that fills up stops the run as a swarm file that cannot be written
// does; the database holds the whole steps before.
TEST_F(LearningStoreTest, AFullDiskLeavesWholeSteps) {
  TestMount disk(dir / "disk", "1m");
  SKIP_UNLESS_MOUNTED(disk);
  WriteFile(dir / "bots.scn", ScatteredBots(11, 300));
  const std::string base = "--seed 11 --learning-store sqlite --scenario " + Quoted(dir / "bots.scn");
  EXPECT_EQ(Run(base + " --steps 2000 --out " + Quoted(disk.path())), 1);
  EXPECT_NE(Errors().find("learning.sqlite: "), std::string::npos) << Errors();
  EXPECT_NE(Errors().find("; stopped after "), std::string::npos) << Errors();
  ASSERT_EQ(Run(base + " --steps 400 --out " + Quoted(dir / "whole") + " --checkpoint " + Quoted(dir / "whole/cp")), 0)
      << Errors();
  ExpectWholeStepsOf(disk.path() / kLearningDatabaseName, dir / "whole" / kLearningDatabaseName);
}

// Killed in the middle of a step, the run leaves a database that opens and
// holds its first whole steps.
TEST_F(LearningStoreTest, AKilledRunLeavesWholeSteps) {
  WriteFile(dir / "bots.scn", ScatteredBots(12, 300));
  const fs::path killed = dir / "killed";
  fs::create_directories(killed);
  const std::string scenario = (dir / "bots.scn").string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(SWARMFIELD_BATCH, SWARMFIELD_BATCH, "--no-progress", "--seed", "12", "--learning-store", "sqlite",
            "--steps", "100000", "--scenario", scenario.c_str(), "--out", killed.c_str(), nullptr);
    ::_exit(127);
  }
  // Until a few steps are committed, for at most a minute.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::int64_t committed = 0;
  while (committed < 30 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!fs::exists(killed / kLearningDatabaseName)) continue;
    const Database db(killed / kLearningDatabaseName);
    if (db) committed = db.TryNumber("SELECT coalesce(max(step), 0) FROM rows").value_or(0);
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it was killed";
  ASSERT_GE(committed, 30);
  // Not pruned: the unbroken run ends in a checkpoint.
  ASSERT_EQ(RunBatch("--quiet --seed 12 --learning-store sqlite --steps " + std::to_string(committed + 400) +
                     " --scenario " + Quoted(dir / "bots.scn") + " --out " + Quoted(dir / "whole") + " --checkpoint " +
                     Quoted(dir / "whole/cp")),
            0);
  ExpectWholeStepsOf(killed / kLearningDatabaseName, dir / "whole" / kLearningDatabaseName);
}

// What --export-learning cannot do safely it refuses, writing nothing.
TEST_F(LearningStoreTest, ExportRefusesWhatItCannotDoSafely) {
  ASSERT_EQ(Run("--ticks 200 --learning-store sqlite --out " + Quoted(dir / "run")), 0) << Errors();
  const std::string db = Quoted(dir / "run" / kLearningDatabaseName);
  fs::create_directory(dir / "full");
  WriteFile(dir / "full/keep.txt", "keep");
  WriteFile(dir / "file", "file");
  fs::create_directory_symlink(dir / "empty-target", dir / "link");
  fs::create_directory(dir / "empty-target");
  struct Case {
    std::string args, message;
  };
  const Case cases[] = {
      {db + " " + Quoted(dir / "full"), "full: is not empty"},
      {db + " " + Quoted(dir / "file"), "file: is not a folder"},
      {db + " " + Quoted(dir / "link"), "link: is a symbolic link"},
      {db + " " + Quoted(dir / "no/such/folder"), "folder: No such file or directory"},
      {Quoted(dir / "missing.sqlite") + " " + Quoted(dir / "out"), "missing.sqlite: No such file or directory"},
      {Quoted(dir / "file") + " " + Quoted(dir / "out"), "not a swarmfield learning database"},
      {Quoted(dir / "run") + " " + Quoted(dir / "out"), "run: not a regular file"},
      {db + " " + Quoted(dir / "out") + " --ticks 5", "runs nothing: not with --ticks"},
      {db, "--export-learning"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(Run("--export-learning " + c.args), 2);
    EXPECT_NE(Errors().find(c.message), std::string::npos) << Errors();
  }
  EXPECT_FALSE(fs::exists(dir / "out"));
  EXPECT_TRUE(fs::is_empty(dir / "empty-target"));
  EXPECT_EQ(Tree(dir / "full"), (std::map<std::string, std::string>{{"keep.txt", "keep"}}));
  EXPECT_EQ(ReadFile(dir / "file"), "file");

  // And a bad store is refused before anything is written.
  for (const std::string& options : {std::string("--learning-store mysql"),
                                     std::string("--learning-store sqlite --no-learning-files")}) {
    EXPECT_EQ(Run("--ticks 1 --out " + Quoted(dir / "bad") + " " + options), 2) << options;
    EXPECT_FALSE(fs::exists(dir / "bad")) << options;
  }
  EXPECT_NE(Errors().find("--learning-store sqlite and --no-learning-files exclude each other"), std::string::npos);
}
