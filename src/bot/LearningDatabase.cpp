#include "LearningDatabase.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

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

// Opens a database of this program: `flags` as sqlite3_open_v2 takes them.
// Null, with `why` set, when it cannot be opened or is not ours.
sqlite3* OpenOurs(const fs::path& path, int flags, bool check_ours, std::string& why) {
  sqlite3* db = nullptr;
  const int code = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_EXRESCODE, nullptr);
  if (code != SQLITE_OK) {
    why = Reason(db, code);
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);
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
  Statement insert_leadership, drop_rows, insert_row;
  bool in_transaction = false;
  int transaction_step = 0;

  ~Connection() {
    // Statements go before the connection.
    begin = {};
    commit = {};
    rollback = {};
    insert_leadership = {};
    drop_rows = {};
    insert_row = {};
    sqlite3_close_v2(db);
  }
};

LearningDatabase::LearningDatabase() = default;

LearningDatabase::~LearningDatabase() {
  if (db_ && !failed_) Commit();
  Shut();
}

void UseLearningDatabase(World& world) { world.learning_store = std::make_shared<LearningDatabase>(); }

LearningDatabase* LearningDatabaseOf(const World& world) {
  return dynamic_cast<LearningDatabase*>(world.learning_store.get());
}

void LearningDatabase::Shut() { db_.reset(); }

std::optional<OutputFailure> LearningDatabase::Failed(int code) {
  OutputFailure failure{shown_, Reason(db_ ? db_->db : nullptr, code)};
  failed_ = true;
  // What the step wrote goes: the database keeps whole steps.
  if (db_ && db_->in_transaction) {
    db_->rollback.Run();
    db_->in_transaction = false;
  }
  return failure;
}

std::optional<OutputFailure> LearningDatabase::OpenDatabase(World& world, bool fresh) {
  Shut();
  failed_ = false;
  shown_ = ShownPath(world.output_dir, kLearningDatabaseName);
  const fs::path path = Folder(world.output_dir) / kLearningDatabaseName;
  if (fresh) {
    // A database a run left there goes, with its journals; whatever else
    // stands at those names stays and is the failure.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      const fs::path file = path.string() + suffix;
      struct stat st {};
      if (::lstat(file.c_str(), &st) != 0) {
        if (errno == ENOENT) continue;
        failed_ = true;
        return FailureFromErrno(shown_ + suffix, errno);
      }
      if (!S_ISREG(st.st_mode)) {
        failed_ = true;
        return OutputFailure{shown_ + suffix, "is not a regular file"};
      }
      if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        failed_ = true;
        return FailureFromErrno(shown_ + suffix, errno);
      }
    }
  }
  std::string why;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (fresh ? SQLITE_OPEN_CREATE : 0);
  sqlite3* db = OpenOurs(path, flags, !fresh, why);
  if (db == nullptr) {
    failed_ = true;
    return OutputFailure{shown_, why};
  }
  db_ = std::make_unique<Connection>();
  db_->db = db;
  // WAL: a commit is one append, and a reader never blocks the run. NORMAL:
  // a crash of the program loses nothing committed, a crash of the machine
  // at most the last steps, never the database's consistency.
  std::string setup = "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;";
  if (fresh)
    setup += "PRAGMA application_id = " + std::to_string(kApplicationId) +
             "; PRAGMA user_version = " + std::to_string(kLayoutVersion) + ";" + kSchema;
  if (const int code = sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr); code != SQLITE_OK)
    return Failed(code);
  db_->begin = Statement(db, "BEGIN");
  db_->commit = Statement(db, "COMMIT");
  db_->rollback = Statement(db, "ROLLBACK");
  db_->insert_leadership =
      Statement(db, "INSERT OR REPLACE INTO leaderships (file_number, leader_id, first_step, header) VALUES (?, ?, ?, ?)");
  db_->drop_rows = Statement(db, "DELETE FROM rows WHERE file_number = ?");
  db_->insert_row = Statement(db, "INSERT INTO rows (file_number, step, label, fields) VALUES (?, ?, ?, ?)");
  if (!db_->begin || !db_->commit || !db_->rollback || !db_->insert_leadership || !db_->drop_rows ||
      !db_->insert_row)
    return Failed(sqlite3_errcode(db));
  return std::nullopt;
}

std::optional<OutputFailure> LearningDatabase::Prepare(World& world) { return OpenDatabase(world, true); }

std::optional<OutputFailure> LearningDatabase::Resume(World& world) { return OpenDatabase(world, false); }

std::optional<OutputFailure> LearningDatabase::Commit() {
  if (!db_ || !db_->in_transaction) return std::nullopt;
  db_->in_transaction = false;
  if (const int code = db_->commit.Run(); code != SQLITE_DONE) {
    db_->in_transaction = sqlite3_get_autocommit(db_->db) == 0;
    return Failed(code);
  }
  return std::nullopt;
}

std::optional<OutputFailure> LearningDatabase::EnterStep(int step) {
  if (db_->in_transaction && db_->transaction_step == step) return std::nullopt;
  if (auto failure = Commit()) return failure;
  if (const int code = db_->begin.Run(); code != SQLITE_DONE) return Failed(code);
  db_->in_transaction = true;
  db_->transaction_step = step;
  return std::nullopt;
}

std::optional<OutputFailure> LearningDatabase::Open(World& /*world*/, const fs::path& /*output_dir*/,
                                                    LeaderOutput& out, int number, bool /*anew*/) {
  // A database that failed after it opened takes nothing more, but its
  // leaders go on as with room (see SwarmFile::Reopen); one that never
  // opened is every leadership's failure.
  if (!db_ && !failed_) return OutputFailure{shown_.empty() ? kLearningDatabaseName : shown_, "is not open"};
  if (!db_) return OutputFailure{shown_, "could not be opened"};
  out.open = true;
  out.number = number;
  return std::nullopt;
}

std::optional<OutputFailure> LearningDatabase::WriteHeader(World& /*world*/, LeaderOutput& out,
                                                           const LeadershipStart& start) {
  if (failed_ || !db_) return std::nullopt;
  if (auto failure = EnterStep(start.step)) return failure;
  // A number made again (a world put back to an earlier checkpoint) starts
  // its leadership afresh, as its file would be.
  sqlite3_stmt* drop = db_->drop_rows.get();
  sqlite3_bind_int(drop, 1, out.number);
  if (const int code = db_->drop_rows.Run(); code != SQLITE_DONE) return Failed(code);
  sqlite3_stmt* s = db_->insert_leadership.get();
  sqlite3_bind_int(s, 1, out.number);
  sqlite3_bind_int(s, 2, start.leader_id);
  sqlite3_bind_int(s, 3, start.step);
  sqlite3_bind_text(s, 4, start.header.data(), static_cast<int>(start.header.size()), SQLITE_STATIC);
  const int code = db_->insert_leadership.Run();
  sqlite3_clear_bindings(s);
  if (code != SQLITE_DONE) return Failed(code);
  return std::nullopt;
}

std::optional<OutputFailure> LearningDatabase::WriteRows(World& /*world*/, LeaderOutput& out, const SwarmRows& rows) {
  if (failed_ || !db_ || rows.count == 0) return std::nullopt;
  if (auto failure = EnterStep(rows.step)) return failure;
  sqlite3_stmt* s = db_->insert_row.get();
  sqlite3_bind_int(s, 1, out.number);
  sqlite3_bind_int(s, 2, rows.step);
  for (int i = 0; i < rows.count; ++i) {
    const SwarmRows::Row& row = rows.rows[static_cast<std::size_t>(i)];
    sqlite3_bind_int(s, 3, row.label);
    sqlite3_bind_text(s, 4, rows.text.data() + row.values_at, static_cast<int>(row.end - row.values_at),
                      SQLITE_STATIC);
    if (const int code = db_->insert_row.Run(); code != SQLITE_DONE) return Failed(code);
  }
  sqlite3_bind_null(s, 4);
  return std::nullopt;
}

std::optional<OutputFailure> LearningDatabase::Close(World& /*world*/, LeaderOutput& out) {
  out.open = false;
  return std::nullopt;
}

std::optional<OutputFailure> LearningDatabase::CloseAll(World& /*world*/) {
  if (failed_) return std::nullopt;
  return Commit();
}

std::optional<LearningDatabaseMark> LearningDatabase::Flush(World& world) {
  if (failed_ || !db_) return std::nullopt;
  if (const auto failure = Commit()) {
    world.ReportOutputFailure(*failure);
    return std::nullopt;
  }
  const auto mark = MarkOf(db_->db);
  if (!mark) world.ReportOutputFailure(*Failed(sqlite3_errcode(db_->db)));
  return mark;
}

std::optional<OutputFailure> LearningDatabase::Prune(World& /*world*/) {
  if (failed_ || !db_) return std::nullopt;
  if (auto failure = Commit()) return failure;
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
    db_->in_transaction = sqlite3_get_autocommit(db_->db) == 0;
    return Failed(code);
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
