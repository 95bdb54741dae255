#include "LearningFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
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
constexpr const char* kBestBotTempName = "best_prey.txt.tmp";

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

  explicit operator bool() const { return fd_ >= 0; }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

fs::path Folder(const fs::path& output_dir) { return output_dir.empty() ? fs::path(".") : output_dir; }

// Learning_Output, only when it is a real folder and not a link to one:
// everything below works relative to this descriptor, so no link in its
// place can redirect a write or a deletion elsewhere.
FileDescriptor OpenLearningFolder(const fs::path& output_dir) {
  const fs::path path = Folder(output_dir) / kLearningFolderName;
  return FileDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool IsRegularFileIn(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// Names ending in ".txt" directly inside the folder, collected before
// anything is deleted so that deletion does not disturb the listing.
std::vector<std::string> TxtNamesIn(int dir) {
  std::vector<std::string> names;
  const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return names;
  DIR* d = ::fdopendir(listing);
  if (d == nullptr) {
    ::close(listing);
    return names;
  }
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view name = entry->d_name;
    if (name.ends_with(".txt")) names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

// A regular file inside `dir` opened for writing; never a link, a pipe or a
// device (O_NONBLOCK keeps a pipe without reader from hanging the open).
FileDescriptor OpenRegularForWriting(int dir, const std::string& name, int flags) {
  FileDescriptor file(
      ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags, 0666));
  struct stat st {};
  if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return file;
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

// Table values below 0.001 become 0.
void ClampSmallValues(BehaviorState& behavior) {
  const int rows = RowsInUse(behavior);
  const int columns = std::clamp(behavior.column_count, 0, 4);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      double& value = Column(behavior.table[static_cast<std::size_t>(r)], c);
      if (value < 0.001) value = 0.0;
    }
  }
}

}  // namespace

void SwitchRewardMode(World& world, RewardMode mode, const fs::path& output_dir) {
  world.reward_mode = mode;
  // Removing a link removes only the link; a folder of that name stays.
  const fs::path table_file = Folder(output_dir) / kTableFileName;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(table_file, ec);
  if (!ec && fs::exists(status) && !fs::is_directory(status)) fs::remove(table_file, ec);

  for (const auto& thing : world.things) {
    if (thing->Type() != ttBot) continue;
    BehaviorState& b = thing->behavior;
    if (mode == rmClassical) b.reference_reward = 0.5;
    for (int i = 0; i < RowsInUse(b); ++i)
      b.table[static_cast<std::size_t>(i)] = TableRow{0.01, 0.01, 0.0, 0.01};
  }
}

void PrepareLearningFolder(const fs::path& output_dir) {
  const fs::path path = Folder(output_dir) / kLearningFolderName;
  // mkdir neither follows nor replaces whatever already has the name; the
  // open below decides whether that is a real folder.
  ::mkdir(path.c_str(), 0777);
  const FileDescriptor dir = OpenLearningFolder(output_dir);
  if (!dir) return;
  for (const std::string& name : TxtNamesIn(dir.get()))
    if (IsRegularFileIn(dir.get(), name)) ::unlinkat(dir.get(), name.c_str(), 0);
}

std::string SwarmFileName(int swarm_number) { return "SwarmFile_" + std::to_string(swarm_number) + ".txt"; }

void CreateSwarmFile(World& world, const fs::path& output_dir, int swarm_number) {
  world.swarm_row_counter = 0;
  if (!world.learning_files) return;
  const FileDescriptor dir = OpenLearningFolder(output_dir);
  if (!dir) return;
  const std::string name = SwarmFileName(swarm_number);
  const FileDescriptor file = OpenRegularForWriting(dir.get(), name, O_TRUNC);
  if (!file) return;

  std::ostringstream text;
  text << "Table \"" << name << "\"\n";
  if (world.reward_mode == rmClassical)
    text << "Features 7\n\"s\"\n\"pc\"\n\"a\"\n\"Pi\"\n\"r\"\n\"p\"\n\"d\"";
  else
    text << "Features 6\n\"s\"\n\"pc\"\n\"a\"\n\"p\"\n\"r\"\n\"d\"";
  WriteAll(file.get(), text.str());
}

void AppendSwarmRows(World& world, const fs::path& output_dir, int swarm_number, BehaviorState& behavior) {
  // The clamp changes the table the leader goes on learning from, so it
  // happens without files as if the file had opened.
  if (!world.learning_files) {
    ClampSmallValues(behavior);
    return;
  }
  const FileDescriptor dir = OpenLearningFolder(output_dir);
  if (!dir) return;
  const FileDescriptor file = OpenRegularForWriting(dir.get(), SwarmFileName(swarm_number), O_APPEND);
  if (!file) return;

  ClampSmallValues(behavior);
  const int rows = RowsInUse(behavior);

  // Every row starts with the line end, so the file never ends with one.
  std::ostringstream text;
  for (const int i : kSwarmFileRows) {
    if (i >= rows) continue;
    const TableRow& row = behavior.table[static_cast<std::size_t>(i)];
    text << "\nx" << world.swarm_row_counter << ' ' << behavior.success << ' ' << behavior.perception << ' '
         << i << ' ' << row.prob << ' ' << row.reward << ' ';
    world.swarm_row_counter += 1;
    if (world.reward_mode == rmClassical) text << row.preference << ' ';
    text << row.decided << ' ';
  }
  WriteAll(file.get(), text.str());
}

void PruneLearningFolder(const fs::path& output_dir) {
  const FileDescriptor dir = OpenLearningFolder(output_dir);
  if (!dir) return;
  for (const std::string& name : TxtNamesIn(dir.get())) {
    const FileDescriptor file(
        ::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A file that cannot be read to its end may be long: it stays.
    const std::optional<bool> long_file = HasMoreLinesThan(file.get(), kMaxLinesOfUnusedFile);
    if (long_file && !*long_file) ::unlinkat(dir.get(), name.c_str(), 0);
  }
}

CThing* FindBestBot(const std::vector<std::unique_ptr<CThing>>& things) {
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

bool SaveBestBot(const World& world, const fs::path& output_dir) {
  const CThing* best = FindBestBot(world.things);
  if (best == nullptr) return false;
  std::ostringstream text;
  WriteParameters(text, *best);

  // Written beside the old file and renamed over it, so that the previous
  // best bot survives any failure before the new one is complete.
  const fs::path folder = Folder(output_dir);
  const FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return false;
  ::unlinkat(dir.get(), kBestBotTempName, 0);  // left by an interrupted run
  FileDescriptor file(
      ::openat(dir.get(), kBestBotTempName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file) return false;
  const bool written = WriteAll(file.get(), text.str()) && ::fsync(file.get()) == 0;
  const bool closed = ::close(file.release()) == 0;
  if (!written || !closed || ::renameat(dir.get(), kBestBotTempName, dir.get(), kBestBotFileName) != 0) {
    ::unlinkat(dir.get(), kBestBotTempName, 0);
    return false;
  }
  return true;
}

bool LoadBestBotParameters(CThing& thing, const fs::path& output_dir) {
  std::ifstream in(Folder(output_dir) / kBestBotFileName);
  if (!in) return false;
  ReadParameters(in, thing);
  return true;
}
