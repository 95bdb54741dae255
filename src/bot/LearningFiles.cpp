#include "LearningFiles.h"

#include "Prey.h"
#include "base/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

// Rows written to a swarm file, in this order.
constexpr int kSwarmFileRows[] = {4, 5, 7, 8, 10, 11};
// A file of this many lines or fewer holds a header and no row.
constexpr long kMaxLinesOfUnusedFile = 9;

fs::path Folder(const fs::path& output_dir) { return output_dir.empty() ? fs::path(".") : output_dir; }

std::string ShownFolder(const fs::path& output_dir) { return ShownPath(output_dir, kLearningFolderName); }

// Why `name` inside `dir` could not be opened as a folder or file with
// O_NOFOLLOW: a link or something else in the way says so, anything else
// gives the system's reason.
OutputFailure WhyNotOpened(int dir, const std::string& name, std::string shown, int error) {
  struct stat st {};
  if ((error == ELOOP || error == ENOTDIR) && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return {std::move(shown), "is a symbolic link"};
    if (!S_ISDIR(st.st_mode)) return {std::move(shown), "is not a folder"};
  }
  return FailureFromErrno(std::move(shown), error);
}

bool IsRegularFileIn(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// Names ending in ".txt" directly inside the folder that `keep` accepts,
// collected before anything is deleted so that deletion does not disturb
// the listing.
std::vector<std::string> TxtNamesIn(int dir, const std::function<bool(std::string_view)>& keep = {}) {
  return NamesInFolder(dir, [&keep](std::string_view name) {
    return name.ends_with(".txt") && (!keep || keep(name));
  });
}

// Whether a file has more lines than a header alone. Stops reading once it
// knows; a line is what getline would return, so "\r\n" ends one line and a
// last line without a line end counts. Empty on a read error.
std::optional<bool> HasMoreLinesThan(int fd, long limit) {
  char buffer[4096];
  long line_ends = 0;
  char last = '\n';
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    const std::string_view chunk(buffer, static_cast<std::size_t>(n));
    line_ends += static_cast<long>(std::count(chunk.begin(), chunk.end(), '\n'));
    if (line_ends > limit) return true;
    last = chunk.back();
  }
  const long lines = line_ends + (last != '\n' ? 1 : 0);
  return lines > limit;
}

// Appends numbers as `std::ostream <<` writes them with its default flags
// (integers in decimal, doubles as printf's "%g": six significant digits),
// without a stream's set-up for every step's rows.
void AppendNumber(std::string& text, int value) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text.append(digits, end);
}

void AppendNumber(std::string& text, double value) {
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 6).ptr;
  text.append(digits, end);
}

int RowsInUse(const BehaviorState& b) { return std::clamp(b.row_count, 0, kTableRows); }

// A table row's values in their column order.
double& Column(TableRow& row, int column) {
  switch (column) {
    case 0:
      return row.prob;
    case 1:
      return row.reward;
    case 2:
      return row.decided;
    default:
      return row.preference;
  }
}

}  // namespace

FileDescriptor OpenLearningFolder(const fs::path& output_dir, std::optional<OutputFailure>* why) {
  const fs::path folder = Folder(output_dir);
  const fs::path path = folder / kLearningFolderName;
  FileDescriptor dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir && why != nullptr) {
    const int error = errno;
    const FileDescriptor parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    *why = WhyNotOpened(parent ? parent.get() : AT_FDCWD, parent ? kLearningFolderName : path.string(),
                        ShownFolder(output_dir), error);
  }
  return dir;
}

void SwitchRewardMode(World& world, RewardMode mode, const fs::path& output_dir) {
  world.reward_mode = mode;
  // Removing a link removes only the link; a folder of that name stays.
  const fs::path table_file = Folder(output_dir) / kTableFileName;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(table_file, ec);
  if (!ec && fs::exists(status) && !fs::is_directory(status)) fs::remove(table_file, ec);

  for (const auto& thing : world.Things()) {
    if (thing->Type() != ttBot) continue;
    BehaviorState& b = thing->behavior;
    if (mode == rmClassical) b.reference_reward = 0.5;
    for (int i = 0; i < RowsInUse(b); ++i)
      b.table[static_cast<std::size_t>(i)] = TableRow{0.01, 0.01, 0.0, 0.01};
  }
}

std::optional<OutputFailure> PrepareLearningFolder(const fs::path& output_dir) {
  const fs::path path = Folder(output_dir) / kLearningFolderName;
  // mkdir neither follows nor replaces whatever already has the name; the
  // open below decides whether that is a real folder.
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
    const int error = errno;
    return FailureFromErrno(ShownFolder(output_dir), error);
  }
  std::optional<OutputFailure> failure;
  const FileDescriptor dir = OpenLearningFolder(output_dir, &failure);
  if (!dir) return failure;
  for (const std::string& name : TxtNamesIn(dir.get())) {
    if (!IsRegularFileIn(dir.get(), name) || ::unlinkat(dir.get(), name.c_str(), 0) == 0) continue;
    const int error = errno;
    if (error != ENOENT && !failure) failure = FailureFromErrno(ShownPath(ShownFolder(output_dir), name), error);
  }
  return failure;
}

std::string SwarmFileName(int swarm_number) { return "SwarmFile_" + std::to_string(swarm_number) + ".txt"; }

void ClampSwarmTable(BehaviorState& behavior) {
  const int rows = RowsInUse(behavior);
  const int columns = std::clamp(behavior.column_count, 0, 4);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      double& value = Column(behavior.table[static_cast<std::size_t>(r)], c);
      if (value < 0.001) value = 0.0;
    }
  }
}

SwarmFileSink* SwarmFile::PostingTo(World& world, const fs::path& output_dir) {
  if (world.swarm_files_on_thread && !world.swarm_file_writer) {
    world.swarm_file_writer = std::make_unique<SwarmFileWriter>(world);
    world.swarm_file_writer->Begin();
  }
  SwarmFileSink* writer = world.swarm_file_writer.get();
  if (writer == nullptr || !writer->accepting()) return nullptr;
  // The thread writes relative to the world's own folder; a call for
  // another one is made at once, after the work before it.
  if (&output_dir == &world.output_dir) return writer;
  writer->Drain();
  return nullptr;
}

void SwarmFile::Run(const SwarmFileTurn& turn, World& world, const SwarmFileWork& work) {
  Make(turn, world, world.output_dir, work);
}

void SwarmFile::Make(const SwarmFileTurn& turn, World& world, const fs::path& output_dir,
                     const SwarmFileWork& work) {
  SwarmFile& file = work.file(turn);
  switch (work.call()) {
    case SwarmFileWork::Call::kCreate:
      file.CreateNow(turn, world, output_dir, work.swarm_number(), work.leader_id());
      break;
    case SwarmFileWork::Call::kAppendRows:
      file.AppendRowsNow(turn, world, output_dir, work.swarm_number(), work.behavior(turn));
      break;
    case SwarmFileWork::Call::kClose:
      file.CloseNow(turn, world);
      break;
  }
}

void SwarmFile::Ask(World& world, const fs::path& output_dir, const SwarmFileWork& work) {
  world.swarm_file_calls += 1;
  if (SwarmFileSink* writer = PostingTo(world, output_dir)) {
    writer->Post(work);
  } else {
    // Nothing posted is left: the turn is this thread's.
    const SwarmFileTurn turn;
    Make(turn, world, output_dir, work);
  }
}

bool SwarmFile::is_open() const { return out_.file.is_open() || out_.open; }

void SwarmFile::Create(World& world, const fs::path& output_dir, int swarm_number, int leader_id) {
  touched_ = true;
  Ask(world, output_dir,
      SwarmFileWork(SwarmFileWork::Call::kCreate, *this, swarm_number, nullptr, leader_id));
}

void SwarmFile::AppendRows(World& world, const fs::path& output_dir, int swarm_number,
                           BehaviorState& behavior) {
  touched_ = true;
  Ask(world, output_dir, SwarmFileWork(SwarmFileWork::Call::kAppendRows, *this, swarm_number, &behavior));
}

void SwarmFile::Close(World& world) {
  if (!std::exchange(touched_, false)) return;
  Ask(world, world.output_dir, SwarmFileWork(SwarmFileWork::Call::kClose, *this, 0));
}

void SwarmFile::Release(World& world) {
  if (!std::exchange(touched_, false)) return;
  if (world.swarm_file_writer) world.swarm_file_writer->Drain();
  const SwarmFileTurn turn;
  CloseNow(turn, world);
}

void SwarmFile::CreateNow(const SwarmFileTurn& turn, World& world, const fs::path& output_dir,
                          int swarm_number, int leader_id) {
  CloseNow(turn, world);
  world.swarm_row_counter = 0;
  number_ = swarm_number;
  failed_ = false;
  opened_ = Open(world, output_dir, true);
  if (!opened_) return;

  LearningStore& store = StoreOf(world);
  if (!store.KeepsRows()) return;
  std::string text = "Table \"" + SwarmFileName(swarm_number) + "\"\n";
  text += world.reward_mode == rmClassical ? "Features 7\n\"s\"\n\"pc\"\n\"a\"\n\"Pi\"\n\"r\"\n\"p\"\n\"d\""
                                          : "Features 6\n\"s\"\n\"pc\"\n\"a\"\n\"p\"\n\"r\"\n\"d\"";
  Check(world, store.WriteHeader(world, out_, {swarm_number, leader_id, world.step_count, text}));
}

bool SwarmFile::Reopen(World& world, const fs::path& output_dir, int swarm_number) {
  // A file that failed is not tried again in its leadership. Once it had
  // opened, its steps still count as written: the leader's table is clamped
  // and the shared row labels advance as on a disk with room, so the other
  // leaders' files stay those of the run that never failed.
  if (number_ == swarm_number && failed_) return opened_;
  number_ = swarm_number;
  failed_ = false;
  opened_ = Open(world, output_dir, false);
  return opened_;
}

// Every swarm file is opened here, in whichever store the world writes to;
// one that keeps nothing (a run without the files) opens every file, so
// that the leaders' tables and row labels go on as with the files.
bool SwarmFile::Open(World& world, const fs::path& output_dir, bool anew) {
  return Check(world, StoreOf(world).Open(world, output_dir, out_, number_, anew));
}

bool SwarmFile::Check(World& world, const std::optional<OutputFailure>& failure) {
  if (failure) Fail(world, *failure);
  return !failure;
}

void SwarmFile::AppendRowsNow(const SwarmFileTurn& /*turn*/, World& world, const fs::path& output_dir,
                              int swarm_number, BehaviorState& behavior) {
  LearningStore& store = StoreOf(world);
  if ((number_ != swarm_number || !store.IsOpen(out_)) && !Reopen(world, output_dir, swarm_number)) return;

  // The clamp changes the table the leader goes on learning from.
  ClampSwarmTable(behavior);

  // Every row starts with the line end, so the file never ends with one.
  // The step's six rows go to disk together.
  const int rows = RowsInUse(behavior);
  if (!store.KeepsRows()) {
    // The row labels are shared by every leader: they advance all the same.
    for (const int i : kSwarmFileRows)
      if (i < rows) world.swarm_row_counter += 1;
    return;
  }
  std::string text;
  text.reserve(std::size(kSwarmFileRows) * 128);
  SwarmRows written;
  written.step = world.step_count;
  const auto field = [&text](auto value) {
    AppendNumber(text, value);
    text += ' ';
  };
  for (const int i : kSwarmFileRows) {
    if (i >= rows) continue;
    const TableRow& row = behavior.table[static_cast<std::size_t>(i)];
    SwarmRows::Row& made = written.rows[static_cast<std::size_t>(written.count++)];
    made.label = world.swarm_row_counter;
    text += "\nx";
    field(world.swarm_row_counter);
    made.values_at = text.size();
    field(behavior.success);
    field(behavior.perception);
    field(i);
    field(row.prob);
    field(row.reward);
    world.swarm_row_counter += 1;
    if (world.reward_mode == rmClassical) field(row.preference);
    field(row.decided);
    made.end = text.size();
  }
  written.text = text;
  Check(world, store.WriteRows(world, out_, written));
}

void SwarmFile::CloseNow(const SwarmFileTurn& /*turn*/, World& world) {
  Check(world, StoreOf(world).Close(world, out_));
  number_ = 0;
}

void SwarmFile::Fail(World& world, const OutputFailure& failure) {
  failed_ = true;
  world.ReportOutputFailure(failure);
}

namespace {

// The swarm files themselves, one per leadership in Learning_Output.
class FilesStore final : public LearningStore {
 public:
  std::optional<OutputFailure> Prepare(World& world) override { return PrepareLearningFolder(world.output_dir); }
  // The files are on disk as the checkpoint's run left them.
  std::optional<OutputFailure> Resume(World& /*world*/) override { return std::nullopt; }

  std::optional<OutputFailure> Open(World& world, const fs::path& output_dir, LeaderOutput& out, int number,
                                    bool anew) override {
    // The world keeps the folder open for all its leaders' files; it is
    // opened here again whenever the path no longer names the folder kept.
    KeptFolder& kept = world.learning_folder;
    const fs::path path = Folder(output_dir) / kLearningFolderName;
    int dir = kept.Find(path);
    if (dir < 0) {
      std::optional<OutputFailure> why;
      FileDescriptor opened = OpenLearningFolder(output_dir, &why);
      if (!opened) return why;
      dir = kept.Keep(std::move(opened), path, ShownFolder(output_dir));
    }
    const std::string name = SwarmFileName(number);
    if (!out.file.Open(name, anew ? OutputFile::Mode::kTruncate : OutputFile::Mode::kAppend,
                       ShownPath(kept.shown(), name), dir))
      return out.file.failure();
    return std::nullopt;
  }
  bool IsOpen(const LeaderOutput& out) const override { return out.file.is_open(); }
  std::optional<OutputFailure> WriteHeader(World& /*world*/, LeaderOutput& out,
                                           const LeadershipStart& start) override {
    return Write(out, start.header);
  }
  std::optional<OutputFailure> WriteRows(World& /*world*/, LeaderOutput& out, const SwarmRows& rows) override {
    return Write(out, rows.text);
  }
  std::optional<OutputFailure> Close(World& /*world*/, LeaderOutput& out) override {
    if (!out.file.Close()) return out.file.failure();
    return std::nullopt;
  }
  std::optional<OutputFailure> CloseAll(World& world) override {
    world.learning_folder.Close();
    return std::nullopt;
  }
  std::optional<OutputFailure> Prune(World& world) override { return PruneLearningFolder(world.output_dir); }

 private:
  static std::optional<OutputFailure> Write(LeaderOutput& out, std::string_view text) {
    if (!out.file.Write(text)) return out.file.failure();
    return std::nullopt;
  }
};

}  // namespace

LearningStore& LearningFilesStore() {
  static FilesStore store;
  return store;
}

void CloseSwarmFiles(World& world) {
  for (const auto& thing : world.Things())
    if (auto* bot = dynamic_cast<CPrey*>(thing.get())) bot->swarm_file.Release(world);
  world.learning_folder.Close();
  if (const auto failure = StoreOf(world).CloseAll(world)) world.ReportOutputFailure(*failure);
}

std::optional<OutputFailure> PruneLearningFolder(const fs::path& output_dir) {
  std::optional<OutputFailure> failure;
  const FileDescriptor dir = OpenLearningFolder(output_dir);
  if (!dir) return failure;  // reported at start-up, or when a leader wrote
  // Judged while listed, so that only the short files' names are held.
  const auto short_file = [&dir](std::string_view name) {
    const FileDescriptor file(
        ::openat(dir.get(), std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // A file that cannot be read to its end may be long: it stays.
    const std::optional<bool> long_file = HasMoreLinesThan(file.get(), kMaxLinesOfUnusedFile);
    return long_file && !*long_file;
  };
  for (const std::string& name : TxtNamesIn(dir.get(), short_file)) {
    if (::unlinkat(dir.get(), name.c_str(), 0) == 0) continue;
    const int error = errno;
    if (error != ENOENT && !failure) failure = FailureFromErrno(ShownPath(ShownFolder(output_dir), name), error);
  }
  return failure;
}

CThing* FindBestBot(ThingList things) {
  CThing* best = nullptr;
  for (const auto& thing : things) {
    if (thing->Type() != ttBot || thing->num_times_reproduced <= 0) continue;
    if (best == nullptr || thing->num_times_reproduced > best->num_times_reproduced) best = thing.get();
  }
  return best;
}

void WriteParameters(std::ostream& out, const CThing& thing) {
  out << ' ';
  for (const double* p : thing.parameters) out << *p << ' ';
}

void ReadParameters(std::istream& in, CThing& thing) {
  for (double* p : thing.parameters) {
    double value = 0.0;
    if (!(in >> value)) return;
    *p = value;
  }
}

bool SaveBestBot(World& world, const fs::path& output_dir) {
  const CThing* best = FindBestBot(world.Things());
  if (best == nullptr) return false;
  std::ostringstream text;
  WriteParameters(text, *best);

  // Written beside the old file and renamed over it, so that the previous
  // best bot survives any failure before the new one is complete.
  if (auto failure = WriteFileWhole((output_dir / kBestBotFileName).lexically_normal(), text.view())) {
    world.ReportOutputFailure(*failure);
    return false;
  }
  return true;
}

bool LoadBestBotParameters(CThing& thing, const fs::path& output_dir) {
  // Through the bounded reader: a named pipe or a device in its place would
  // hang the tool or read without end.
  std::string text;
  try {
    text = ReadInputFile(Folder(output_dir) / kBestBotFileName);
  } catch (const InputError&) {
    return false;
  }
  std::istringstream in(text);
  ReadParameters(in, thing);
  return true;
}
