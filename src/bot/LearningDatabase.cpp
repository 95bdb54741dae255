#include "LearningDatabase.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "base/TaskPool.h"

#include "LearningFiles.h"
#include "world/World.h"

namespace fs = std::filesystem;

namespace {

// "SWFL": this program's databases, and the layout they have.
constexpr int kApplicationId = 0x5357464c;
constexpr int kLayoutVersion = 1;
// A swarm file of this many lines or fewer holds a header and no row.
constexpr int kMaxLinesOfUnusedFile = 9;

constexpr const char* kSchema = R"(
CREATE TABLE leaderships (
  file_number INTEGER PRIMARY KEY,
  leader_id INTEGER NOT NULL,
  first_step INTEGER NOT NULL,
  header TEXT NOT NULL);
CREATE TABLE rows (
  file_number INTEGER NOT NULL,
  step INTEGER NOT NULL,
  label INTEGER NOT NULL,
  fields TEXT NOT NULL);
CREATE INDEX leaderships_by_leader ON leaderships(leader_id);
CREATE INDEX leaderships_by_step ON leaderships(first_step);
CREATE INDEX rows_by_file ON rows(file_number);
CREATE INDEX rows_by_step ON rows(step);
)";

fs::path Folder(const fs::path& output_dir) { return output_dir.empty() ? fs::path(".") : output_dir; }

// A prepared statement that finalizes itself.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s_, nullptr); }
  ~Statement() { sqlite3_finalize(s_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept : s_(std::exchange(other.s_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept {
    std::swap(s_, other.s_);
    return *this;
  }
  explicit operator bool() const { return s_ != nullptr; }
  sqlite3_stmt* get() const { return s_; }
  // Runs a statement that returns no rows; the result code.
  int Run() {
    const int code = sqlite3_step(s_);
    sqlite3_reset(s_);
    return code == SQLITE_ROW ? SQLITE_DONE : code;
  }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// The text of a failure of `db` (the system's, when a system call failed).
std::string Reason(sqlite3* db, int code) {
  if (db != nullptr) {
    if (const int error = sqlite3_system_errno(db); error != 0 && (code & 0xff) != SQLITE_CONSTRAINT)
      return std::strerror(error);
    return sqlite3_errmsg(db);
  }
  return sqlite3_errstr(code);
}

// Before the library's first use in the process: no count of its memory,
// which takes one mutex of the whole process at every allocation, so that
// the databases of an experiment's runs, on their own threads, do not wait
// for each other. Too late (the library already in use) changes nothing.
void ConfigureLibraryOnce() {
  static const bool configured = [] { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK; }();
  static_cast<void>(configured);
}

// Opens a database of this program: `flags` as sqlite3_open_v2 takes them.
// Null, with `why` set, when it cannot be opened or is not ours.
sqlite3* OpenOurs(const fs::path& path, int flags, bool check_ours, std::string& why) {
  ConfigureLibraryOnce();
  sqlite3* db = nullptr;
  const int code = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_EXRESCODE, nullptr);
  if (code != SQLITE_OK) {
    why = Reason(db, code);
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);
  // A reader of the database (the sqlite3 shell, pandas) holds it only for
  // moments: those are waited for.
  sqlite3_busy_timeout(db, 5000);
  if (check_ours) {
    int id = 0, version = 0;
    Statement app(db, "PRAGMA application_id"), user(db, "PRAGMA user_version");
    if (app && sqlite3_step(app.get()) == SQLITE_ROW) id = sqlite3_column_int(app.get(), 0);
    if (user && sqlite3_step(user.get()) == SQLITE_ROW) version = sqlite3_column_int(user.get(), 0);
    if (!app || !user) {
      why = Reason(db, sqlite3_errcode(db));
      sqlite3_close_v2(db);
      return nullptr;
    }
    if (id != kApplicationId || version != kLayoutVersion) {
      why = "not a swarmfield learning database";
      sqlite3_close_v2(db);
      return nullptr;
    }
  }
  return db;
}

std::int64_t Single(sqlite3* db, const char* sql, bool& ok) {
  Statement s(db, sql);
  if (!s || sqlite3_step(s.get()) != SQLITE_ROW) {
    ok = false;
    return 0;
  }
  return sqlite3_column_int64(s.get(), 0);
}

// How far the database has got; empty when it cannot be read.
std::optional<LearningDatabaseMark> MarkOf(sqlite3* db) {
  bool ok = true;
  LearningDatabaseMark mark;
  mark.last_row = Single(db, "SELECT coalesce(max(rowid), 0) FROM rows", ok);
  mark.last_leadership = Single(db, "SELECT coalesce(max(file_number), 0) FROM leaderships", ok);
  if (!ok) return std::nullopt;
  return mark;
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

struct LearningDatabase::Connection {
  sqlite3* db = nullptr;
  Statement begin, commit, rollback;
  Statement insert_leadership, drop_rows, insert_row, insert_rows;

  ~Connection() {
    // Statements go before the connection.
    begin = {};
    commit = {};
    rollback = {};
    insert_leadership = {};
    drop_rows = {};
    insert_row = {};
    insert_rows = {};
    sqlite3_close_v2(db);
  }
};

// Whole steps' leaderships and rows, in the order written, their texts
// side by side in one string: one transaction.
struct LearningDatabase::Batch {
  struct Entry {
    bool leadership = false;
    int number = 0;
    int value = 0;  // the leader's id, or the row's label
    int step = 0;
    std::size_t at = 0, size = 0;
  };
  int step = 0;   // the last step in it
  int steps = 0;  // the steps in it
  std::size_t rows = 0;
  std::string text;
  std::vector<Entry> entries;

  void Add(bool leadership, int number, int value, std::string_view piece) {
    entries.push_back({leadership, number, value, step, text.size(), piece.size()});
    text += piece;
    rows += leadership ? 0 : 1;
  }
};

namespace {
// Rows a leader writes in a step: inserted by one statement.
constexpr int kRowsAtOnce = 6;
// A transaction ends with the first step that brings it to this many rows,
// or with its 256th step: a commit costs a few pages of the journal and its
// locks, far more than the rows of a step of a small world.
constexpr std::size_t kRowsPerCommit = 8192;
constexpr int kStepsPerCommit = 256;
// Transactions handed over and not yet committed, at most: a database
// slower than the run holds the run back rather than filling the memory.
constexpr std::size_t kMaxQueuedSteps = 8;
}  // namespace

// Commits the steps handed to it, each in its own transaction, in order, on
// the thread of its pool's round; the connection is its own until Wait
// returns.
class LearningDatabase::Committer {
 public:
  Committer(Connection& db, std::string shown) : db_(db), shown_(std::move(shown)) {
    round_.emplace(pool_, 1, [this](int) { Serve(); });
  }
  ~Committer() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    work_.notify_one();
    try {
      round_->Join();
    } catch (...) {  // Serve throws nothing of its own
    }
  }
  Committer(const Committer&) = delete;
  Committer& operator=(const Committer&) = delete;

  void Push(std::unique_ptr<Batch> batch) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return queue_.size() < kMaxQueuedSteps; });
    if (failure_) return;  // nothing after a failed step
    queue_.push_back(std::move(batch));
    lock.unlock();
    work_.notify_one();
  }
  // Waits until everything handed over is committed (or dropped after a
  // failure); the first failure.
  std::optional<OutputFailure> Wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return queue_.empty() && !busy_; });
    return failure_;
  }
  std::optional<OutputFailure> failure() {
    const std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  void Serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return !queue_.empty() || stop_; });
      if (queue_.empty()) return;
      std::unique_ptr<Batch> batch = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      const bool failed = failure_.has_value();
      lock.unlock();
      room_.notify_one();
      std::optional<OutputFailure> failure;
      if (!failed) failure = Commit(*batch);
      batch.reset();
      lock.lock();
      if (failure && !failure_) failure_ = std::move(failure);
      if (failure_) queue_.clear();
      busy_ = false;
      if (queue_.empty()) done_.notify_all();
      room_.notify_all();
    }
  }

  std::optional<OutputFailure> Commit(const Batch& batch) {
    Connection& c = db_;
    const auto fail = [&](int code) {
      OutputFailure failure{shown_, Reason(c.db, code)};
      // What the step wrote goes: the database keeps whole steps.
      if (sqlite3_get_autocommit(c.db) == 0) c.rollback.Run();
      return failure;
    };
    if (const int code = c.begin.Run(); code != SQLITE_DONE) return fail(code);
    const auto& entries = batch.entries;
    for (std::size_t i = 0; i < entries.size();) {
      const Batch::Entry& e = entries[i];
      if (e.leadership) {
        // A number made again (a world put back to an earlier checkpoint)
        // starts its leadership afresh, as its file would be.
        sqlite3_bind_int(c.drop_rows.get(), 1, e.number);
        if (const int code = c.drop_rows.Run(); code != SQLITE_DONE) return fail(code);
        sqlite3_stmt* s = c.insert_leadership.get();
        sqlite3_bind_int(s, 1, e.number);
        sqlite3_bind_int(s, 2, e.value);
        sqlite3_bind_int(s, 3, e.step);
        sqlite3_bind_text(s, 4, batch.text.data() + e.at, static_cast<int>(e.size), SQLITE_STATIC);
        if (const int code = c.insert_leadership.Run(); code != SQLITE_DONE) return fail(code);
        ++i;
        continue;
      }
      // A leader's rows of the step, six at a time where they are six.
      std::size_t n = 1;
      while (n < kRowsAtOnce && i + n < entries.size() && !entries[i + n].leadership &&
             entries[i + n].number == e.number)
        ++n;
      Statement& statement = n == kRowsAtOnce ? c.insert_rows : c.insert_row;
      if (n != kRowsAtOnce) n = 1;
      sqlite3_stmt* s = statement.get();
      for (std::size_t k = 0; k < n; ++k) {
        const Batch::Entry& row = entries[i + k];
        const int at = static_cast<int>(4 * k);
        sqlite3_bind_int(s, at + 1, row.number);
        sqlite3_bind_int(s, at + 2, row.step);
        sqlite3_bind_int(s, at + 3, row.value);
        sqlite3_bind_text(s, at + 4, batch.text.data() + row.at, static_cast<int>(row.size), SQLITE_STATIC);
      }
      if (const int code = statement.Run(); code != SQLITE_DONE) return fail(code);
      i += n;
    }
    if (const int code = c.commit.Run(); code != SQLITE_DONE) return fail(code);
    return std::nullopt;
  }

  Connection& db_;
  const std::string shown_;
  std::mutex mutex_;
  std::condition_variable work_, done_, room_;
  // Guarded by mutex_.
  std::deque<std::unique_ptr<Batch>> queue_;
  bool busy_ = false;
  bool stop_ = false;
  std::optional<OutputFailure> failure_;
  TaskPool pool_{2};
  // Last, so that it is joined before the rest goes.
  std::optional<TaskPool::Round> round_;
};

LearningDatabase::LearningDatabase() = default;

LearningDatabase::~LearningDatabase() { Shut(); }

void UseLearningDatabase(World& world) {
  world.learning_store = std::make_shared<LearningDatabase>();
  // The rows are only copied during the step, and committed on the store's
  // own thread: a writer thread for the files would cost more than it saves.
  world.swarm_file_calls_for_thread = std::numeric_limits<int>::max();
}

LearningDatabase* LearningDatabaseOf(const World& world) {
  return dynamic_cast<LearningDatabase*>(world.learning_store.get());
}

// Whatever is written is committed before the database closes.
void LearningDatabase::Shut() {
  if (committer_ && !failed_) Settle();
  committer_.reset();
  batch_.reset();
  db_.reset();
}

std::optional<OutputFailure> LearningDatabase::OpenDatabase(World& world, bool fresh) {
  Shut();
  failed_ = false;
  told_ = false;
  shown_ = ShownPath(world.output_dir, kLearningDatabaseName);
  const auto fail = [this](OutputFailure failure) {
    failed_ = told_ = true;
    return failure;
  };
  const fs::path path = Folder(world.output_dir) / kLearningDatabaseName;
  if (fresh) {
    // A database a run left there goes, with its journals; whatever else
    // stands at those names stays and is the failure.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      const fs::path file = path.string() + suffix;
      struct stat st {};
      if (::lstat(file.c_str(), &st) != 0) {
        if (errno == ENOENT) continue;
        return fail(FailureFromErrno(shown_ + suffix, errno));
      }
      if (!S_ISREG(st.st_mode)) return fail(OutputFailure{shown_ + suffix, "is not a regular file"});
      if (::unlink(file.c_str()) != 0 && errno != ENOENT) return fail(FailureFromErrno(shown_ + suffix, errno));
    }
  }
  std::string why;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (fresh ? SQLITE_OPEN_CREATE : 0);
  sqlite3* db = OpenOurs(path, flags, !fresh, why);
  if (db == nullptr) return fail(OutputFailure{shown_, why});
  db_ = std::make_unique<Connection>();
  db_->db = db;
  // WAL: a commit is one append, and a reader never blocks the run. NORMAL:
  // a crash of the program loses nothing committed, a crash of the machine
  // at most the last steps, never the database's consistency.
  std::string setup =
      "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA cache_size = -16384;"
      "PRAGMA wal_autocheckpoint = 4000; PRAGMA temp_store = MEMORY;";
  if (fresh)
    setup += "PRAGMA application_id = " + std::to_string(kApplicationId) +
             "; PRAGMA user_version = " + std::to_string(kLayoutVersion) + ";" + kSchema;
  if (const int code = sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr); code != SQLITE_OK)
    return fail(OutputFailure{shown_, Reason(db, code)});
  std::string many = "INSERT INTO rows (file_number, step, label, fields) VALUES (?, ?, ?, ?)";
  for (int i = 1; i < kRowsAtOnce; ++i) many += ", (?, ?, ?, ?)";
  db_->begin = Statement(db, "BEGIN");
  db_->commit = Statement(db, "COMMIT");
  db_->rollback = Statement(db, "ROLLBACK");
  db_->insert_leadership =
      Statement(db, "INSERT OR REPLACE INTO leaderships (file_number, leader_id, first_step, header) VALUES (?, ?, ?, ?)");
  db_->drop_rows = Statement(db, "DELETE FROM rows WHERE file_number = ?");
  db_->insert_row = Statement(db, "INSERT INTO rows (file_number, step, label, fields) VALUES (?, ?, ?, ?)");
  db_->insert_rows = Statement(db, many.c_str());
  if (!db_->begin || !db_->commit || !db_->rollback || !db_->insert_leadership || !db_->drop_rows ||
      !db_->insert_row || !db_->insert_rows)
    return fail(OutputFailure{shown_, Reason(db, sqlite3_errcode(db))});
  committer_ = std::make_unique<Committer>(*db_, shown_);
  return std::nullopt;
}

std::optional<OutputFailure> LearningDatabase::Prepare(World& world) { return OpenDatabase(world, true); }

std::optional<OutputFailure> LearningDatabase::Resume(World& world) { return OpenDatabase(world, false); }

void LearningDatabase::EnterStep(int step) {
  if (batch_ && batch_->step == step) return;
  // The steps before are whole: the transaction may end here.
  if (batch_ && (batch_->rows >= kRowsPerCommit || batch_->steps >= kStepsPerCommit))
    committer_->Push(std::move(batch_));
  if (!batch_) batch_ = std::make_unique<Batch>();
  batch_->step = step;
  batch_->steps += 1;
}

std::optional<OutputFailure> LearningDatabase::Settle() {
  if (!committer_) return std::nullopt;
  if (batch_) committer_->Push(std::move(batch_));
  auto failure = committer_->Wait();
  if (failure) failed_ = true;
  if (!failure || told_) return std::nullopt;
  told_ = true;
  return failure;
}

std::optional<OutputFailure> LearningDatabase::Untold() {
  if (told_ || !committer_) return std::nullopt;
  auto failure = committer_->failure();
  if (!failure) return std::nullopt;
  failed_ = told_ = true;
  return failure;
}

std::optional<OutputFailure> LearningDatabase::Open(World& /*world*/, const fs::path& /*output_dir*/,
                                                    LeaderOutput& out, int number, bool /*anew*/) {
  // A database that failed after it opened takes nothing more, but its
  // leaders go on as with room (see SwarmFile::Reopen); one that never
  // opened is every leadership's failure.
  if (!db_) return OutputFailure{shown_.empty() ? kLearningDatabaseName : shown_, "is not open"};
  out.open = true;
  out.number = number;
  return Untold();
}

std::optional<OutputFailure> LearningDatabase::WriteHeader(World& /*world*/, LeaderOutput& out,
                                                           const LeadershipStart& start) {
  if (failed_ || !db_) return std::nullopt;
  if (auto failure = Untold()) return failure;
  EnterStep(start.step);
  batch_->Add(true, out.number, start.leader_id, start.header);
  return std::nullopt;
}

std::optional<OutputFailure> LearningDatabase::WriteRows(World& /*world*/, LeaderOutput& out, const SwarmRows& rows) {
  if (failed_ || !db_ || rows.count == 0) return std::nullopt;
  if (auto failure = Untold()) return failure;
  EnterStep(rows.step);
  for (int i = 0; i < rows.count; ++i) {
    const SwarmRows::Row& row = rows.rows[static_cast<std::size_t>(i)];
    batch_->Add(false, out.number, row.label, rows.text.substr(row.values_at, row.end - row.values_at));
  }
  return std::nullopt;
}

std::optional<OutputFailure> LearningDatabase::Close(World& /*world*/, LeaderOutput& out) {
  out.open = false;
  return std::nullopt;
}

std::optional<OutputFailure> LearningDatabase::CloseAll(World& /*world*/) { return Settle(); }

std::optional<LearningDatabaseMark> LearningDatabase::Flush(World& world) {
  if (const auto failure = Settle()) world.ReportOutputFailure(*failure);
  if (failed_ || !db_) return std::nullopt;
  const auto mark = MarkOf(db_->db);
  if (!mark) {
    failed_ = told_ = true;
    world.ReportOutputFailure(OutputFailure{shown_, Reason(db_->db, sqlite3_errcode(db_->db))});
  }
  return mark;
}

std::optional<OutputFailure> LearningDatabase::Prune(World& /*world*/) {
  if (auto failure = Settle()) return failure;
  if (failed_ || !db_) return std::nullopt;
  // The leaderships whose file would have no row: their header's lines and
  // their first rows, counted no further than needed.
  static constexpr const char* kPrune = R"(
BEGIN;
CREATE TEMP TABLE pruned AS
  SELECT file_number FROM leaderships AS l
  WHERE length(header) - length(replace(header, char(10), '')) + 1 +
        (SELECT count(*) FROM (SELECT 1 FROM rows AS r WHERE r.file_number = l.file_number LIMIT 10)) <= 9;
DELETE FROM rows WHERE file_number IN pruned;
DELETE FROM leaderships WHERE file_number IN pruned;
DROP TABLE pruned;
COMMIT;
)";
  static_assert(kMaxLinesOfUnusedFile == 9, "the pruning's SQL counts to 9");
  if (const int code = sqlite3_exec(db_->db, kPrune, nullptr, nullptr, nullptr); code != SQLITE_OK) {
    OutputFailure failure{shown_, Reason(db_->db, code)};
    if (sqlite3_get_autocommit(db_->db) == 0) sqlite3_exec(db_->db, "ROLLBACK", nullptr, nullptr, nullptr);
    failed_ = told_ = true;
    return failure;
  }
  // The last connection's close folds the journal into the database.
  Shut();
  return std::nullopt;
}

std::optional<std::string> CheckLearningDatabase(const fs::path& output_dir, const LearningDatabaseMark& mark) {
  const fs::path path = Folder(output_dir) / kLearningDatabaseName;
  const std::string shown = path.string();
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return shown + ": missing (the checkpoint's run wrote it)";
  if (!S_ISREG(st.st_mode)) return shown + ": not a regular file";
  std::string why;
  sqlite3* db = OpenOurs(path, SQLITE_OPEN_READONLY, true, why);
  if (db == nullptr) return shown + ": " + why;
  const auto have = MarkOf(db);
  const std::string reason = have ? "" : Reason(db, sqlite3_errcode(db));
  sqlite3_close_v2(db);
  if (!have) return shown + ": " + reason;
  if (have->last_row < mark.last_row || have->last_leadership < mark.last_leadership)
    return shown + ": holds less than the checkpoint's run had written (rows to " + std::to_string(have->last_row) +
           ", leaderships to " + std::to_string(have->last_leadership) + "; the checkpoint has " +
           std::to_string(mark.last_row) + " and " + std::to_string(mark.last_leadership) + ")";
  return std::nullopt;
}

std::optional<std::string> CutLearningDatabase(const fs::path& output_dir, const LearningDatabaseMark& mark) {
  const fs::path path = Folder(output_dir) / kLearningDatabaseName;
  const std::string shown = path.string();
  std::string why;
  sqlite3* db = OpenOurs(path, SQLITE_OPEN_READWRITE, true, why);
  if (db == nullptr) return shown + ": " + why;
  const std::string sql = "BEGIN; DELETE FROM rows WHERE rowid > " + std::to_string(mark.last_row) +
                          "; DELETE FROM leaderships WHERE file_number > " + std::to_string(mark.last_leadership) +
                          "; COMMIT;";
  const int code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  const std::string reason = code == SQLITE_OK ? "" : Reason(db, code);
  if (code != SQLITE_OK && sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db);
  if (code != SQLITE_OK) return shown + ": " + reason;
  return std::nullopt;
}

std::optional<ExportProblem> ExportLearningDatabase(const fs::path& database, const fs::path& into, long* written) {
  const auto usage = [](std::string message) { return ExportProblem{std::move(message), true}; };
  const auto failure = [](std::string message) { return ExportProblem{std::move(message), false}; };
  const std::string db_shown = database.string(), dir_shown = into.string();

  struct stat st {};
  if (::stat(database.c_str(), &st) != 0) return usage(db_shown + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return usage(db_shown + ": not a regular file");
  bool make_folder = false;
  if (::lstat(into.c_str(), &st) != 0) {
    if (errno != ENOENT) return usage(dir_shown + ": " + std::strerror(errno));
    make_folder = true;
  } else if (S_ISLNK(st.st_mode)) {
    return usage(dir_shown + ": is a symbolic link");
  } else if (!S_ISDIR(st.st_mode)) {
    return usage(dir_shown + ": is not a folder");
  }
  if (!make_folder) {
    const FileDescriptor dir(::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return usage(dir_shown + ": " + std::strerror(errno));
    bool empty = true;
    ForEachNameInFolder(dir.get(), [&empty](std::string_view) { empty = false; });
    if (!empty) return usage(dir_shown + ": is not empty (the files go into an empty or new folder)");
  }

  // Read-only, and through a WAL journal a killed run left behind.
  std::string why;
  sqlite3* db = OpenOurs(database, SQLITE_OPEN_READONLY, true, why);
  if (db == nullptr) return usage(db_shown + ": " + why);
  struct Closer {
    sqlite3* db;
    ~Closer() { sqlite3_close_v2(db); }
  } closer{db};

  if (make_folder && ::mkdir(into.c_str(), 0777) != 0) return usage(dir_shown + ": " + std::strerror(errno));
  const FileDescriptor dir(::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return failure(dir_shown + ": " + std::strerror(errno));

  // One read transaction: the files are one moment of the database.
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
    return failure(db_shown + ": " + sqlite3_errmsg(db));
  Statement leaderships(db, "SELECT file_number, header FROM leaderships ORDER BY file_number");
  Statement rows(db, "SELECT label, fields FROM rows WHERE file_number = ? ORDER BY rowid");
  if (!leaderships || !rows) return failure(db_shown + ": " + sqlite3_errmsg(db));
  long files = 0;
  std::string text;
  int code = SQLITE_OK;
  while ((code = sqlite3_step(leaderships.get())) == SQLITE_ROW) {
    const int number = sqlite3_column_int(leaderships.get(), 0);
    const auto* header = reinterpret_cast<const char*>(sqlite3_column_text(leaderships.get(), 1));
    text.assign(header != nullptr ? header : "",
                static_cast<std::size_t>(sqlite3_column_bytes(leaderships.get(), 1)));
    const std::string name = SwarmFileName(number);
    const std::string shown = (into / name).string();
    FileDescriptor file(::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file) return failure(shown + ": " + std::strerror(errno));
    sqlite3_bind_int(rows.get(), 1, number);
    int row_code = SQLITE_OK;
    while ((row_code = sqlite3_step(rows.get())) == SQLITE_ROW) {
      text += "\nx";
      text += std::to_string(sqlite3_column_int64(rows.get(), 0));
      text += ' ';
      const auto* fields = reinterpret_cast<const char*>(sqlite3_column_text(rows.get(), 1));
      if (fields != nullptr) text.append(fields, static_cast<std::size_t>(sqlite3_column_bytes(rows.get(), 1)));
      if (text.size() >= (1u << 20)) {
        if (!WriteAll(file.get(), text)) return failure(shown + ": " + std::strerror(errno));
        text.clear();
      }
    }
    sqlite3_reset(rows.get());
    if (row_code != SQLITE_DONE) return failure(db_shown + ": " + sqlite3_errmsg(db));
    if (!WriteAll(file.get(), text)) return failure(shown + ": " + std::strerror(errno));
    if (::close(file.release()) != 0) return failure(shown + ": " + std::strerror(errno));
    ++files;
  }
  if (code != SQLITE_DONE) return failure(db_shown + ": " + sqlite3_errmsg(db));
  if (written != nullptr) *written = files;
  return std::nullopt;
}
