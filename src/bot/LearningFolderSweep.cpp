#include "LearningFolderSweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include "LearningFiles.h"

namespace fs = std::filesystem;

namespace {

// How often the sweep looks at its stop and tells its progress.
constexpr std::uint64_t kEntriesBetweenLooks = 64;

fs::path Folder(const fs::path& output_dir) { return output_dir.empty() ? fs::path(".") : output_dir; }

bool IsAsideName(std::string_view name) {
  if (!name.starts_with(kLearningAsidePrefix)) return false;
  const std::string_view number = name.substr(std::string_view(kLearningAsidePrefix).size());
  return !number.empty() && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether the folder holds anything at all; reads no further than its first entry.
bool HasEntries(int parent, const char* name) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return true;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return true;
  }
  bool any = false;
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view n = entry->d_name;
    if (n != "." && n != "..") {
      any = true;
      break;
    }
  }
  ::closedir(d);
  return any;
}

// One folder set aside, listed.
struct AsideFolder {
  std::string name;
  FileDescriptor dir;
  std::vector<std::string> entries;
};

}  // namespace

std::optional<OutputFailure> LearningFolderSweep::SetAside(const fs::path& output_dir) {
  output_dir_ = output_dir;
  aside_.clear();
  const FileDescriptor parent(::open(Folder(output_dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return PrepareLearningFolder(output_dir);
  aside_ = NamesInFolder(parent.get(), IsAsideName);
  std::sort(aside_.begin(), aside_.end());

  // Anything but a real folder this process may empty is left to the
  // emptying in place, which makes a missing one and tells what is wrong.
  struct stat st {};
  if (::fstatat(parent.get(), kLearningFolderName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
      ::faccessat(parent.get(), kLearningFolderName, W_OK | X_OK, AT_EACCESS) != 0 ||
      !HasEntries(parent.get(), kLearningFolderName))
    return PrepareLearningFolder(output_dir);

  // The first free number; never over a folder of that name (a leftover
  // being emptied is one).
  std::string name;
  for (std::size_t n = 1;; ++n) {
    name = kLearningAsidePrefix + std::to_string(n);
    if (::renameat2(parent.get(), kLearningFolderName, parent.get(), name.c_str(), RENAME_NOREPLACE) == 0) break;
    // A mount point, or a file system that cannot rename so: emptied in place.
    if (errno != EEXIST || n > aside_.size() + 1000) return PrepareLearningFolder(output_dir);
  }
  aside_.push_back(name);
  // The new folder has the old one's permissions, as one emptied in place
  // keeps them. Another start that made it meanwhile is no failure.
  if (::mkdirat(parent.get(), kLearningFolderName, st.st_mode & 07777) != 0) {
    if (errno != EEXIST) return FailureFromErrno(ShownPath(output_dir, kLearningFolderName), errno);
  } else {
    ::fchmodat(parent.get(), kLearningFolderName, st.st_mode & 07777, 0);
  }
  std::optional<OutputFailure> failure;
  if (!OpenLearningFolder(output_dir, &failure)) return failure;
  return std::nullopt;
}

std::optional<OutputFailure> LearningFolderSweep::Sweep(const std::function<bool()>& stop,
                                                        const std::function<void(const Progress&)>& progress) {
  if (aside_.empty()) return std::nullopt;
  const FileDescriptor parent(::open(Folder(output_dir_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return std::nullopt;  // gone: nothing of ours is left to sweep
  // Everything is listed first: deleting does not disturb a listing, and
  // the total is known from the start.
  Progress so_far;
  std::vector<AsideFolder> folders;
  for (const std::string& name : aside_) {
    FileDescriptor dir(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) continue;  // not a folder of ours after all: left alone
    std::vector<std::string> entries = NamesInFolder(dir.get());
    so_far.total += entries.size();
    folders.push_back({name, std::move(dir), std::move(entries)});
  }
  if (progress) progress(so_far);
  // What is not deleted goes back where it was; nothing there is replaced.
  const FileDescriptor learning = OpenLearningFolder(output_dir_);

  std::optional<OutputFailure> failure;
  bool stopped = false;
  for (AsideFolder& folder : folders) {
    for (const std::string& entry : folder.entries) {
      if (so_far.done % kEntriesBetweenLooks == 0 && so_far.done > 0) {
        if (progress) progress(so_far);
        if (stop && stop()) {
          stopped = true;
          break;
        }
      }
      so_far.done += 1;
      const int dir = folder.dir.get();
      struct stat st {};
      const bool deleted = std::string_view(entry).ends_with(".txt") &&
                           ::fstatat(dir, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
      if (deleted) {
        if (::unlinkat(dir, entry.c_str(), 0) != 0 && errno != ENOENT && !failure)
          failure = FailureFromErrno(ShownPath(ShownPath(output_dir_, folder.name), entry), errno);
      } else if (learning) {
        ::renameat2(dir, entry.c_str(), learning.get(), entry.c_str(), RENAME_NOREPLACE);
      }
    }
    if (stopped) break;
    // Fails while anything stayed in it; the next start tries again.
    ::unlinkat(parent.get(), folder.name.c_str(), AT_REMOVEDIR);
  }
  std::erase_if(aside_, [&parent](const std::string& name) {
    return ::faccessat(parent.get(), name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0;
  });
  if (progress) progress(so_far);
  return failure;
}

LearningFolderSweeper::LearningFolderSweeper(LearningFolderSweep sweep) : sweep_(std::move(sweep)) {
  thread_ = std::thread([this] {
    auto failure = sweep_.Sweep([this] { return stop_.load(); },
                                [this](const LearningFolderSweep::Progress& p) {
                                  total_.store(p.total);
                                  done_.store(p.done);
                                });
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      failure_ = std::move(failure);
    }
    finished_.store(true);
  });
}

LearningFolderSweeper::~LearningFolderSweeper() { Stop(); }

void LearningFolderSweeper::Stop() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

std::optional<OutputFailure> LearningFolderSweeper::TakeFailure() {
  if (!finished_.load()) return std::nullopt;
  const std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(failure_, std::nullopt);
}
