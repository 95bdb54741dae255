#include "OutputFile.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int KeptFolder::Find(const std::filesystem::path& path) {
  if (!dir_) return -1;
  struct stat st {};
  if (examined_ && path.native() == path_.native() &&
      ::fstatat(AT_FDCWD, path_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
      st.st_dev == device_ && st.st_ino == inode_)
    return dir_.get();
  Close();
  return -1;
}

int KeptFolder::Keep(FileDescriptor dir, const std::filesystem::path& path, std::string shown) {
  struct stat st {};
  // A folder that cannot be examined serves this one file and is never
  // found again.
  examined_ = dir && ::fstat(dir.get(), &st) == 0;
  dir_ = std::move(dir);
  path_ = path;
  shown_ = std::move(shown);
  device_ = st.st_dev;
  inode_ = st.st_ino;
  return dir_.get();
}

void KeptFolder::Close() {
  dir_ = FileDescriptor();
  examined_ = false;
  path_.clear();
  shown_.clear();
}

void ForEachNameInFolder(int dir, const std::function<void(std::string_view)>& visit) {
  // A descriptor of its own: closedir closes it, and `dir` stays open.
  const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* d = ::fdopendir(listing);
  if (d == nullptr) {
    ::close(listing);
    return;
  }
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") visit(name);
  }
  ::closedir(d);
}

std::vector<std::string> NamesInFolder(int dir, const std::function<bool(std::string_view)>& keep) {
  std::vector<std::string> names;
  ForEachNameInFolder(dir, [&](std::string_view name) {
    if (!keep || keep(name)) names.emplace_back(name);
  });
  return names;
}

namespace fs = std::filesystem;

std::string ShownPath(const fs::path& folder, const fs::path& name) {
  return (folder / name).lexically_normal().string();
}

OutputFailure FailureFromErrno(std::string file, int error) {
  // strerror_r: runs in parallel worlds must not share strerror's buffer.
  char buffer[256];
  return {std::move(file), ::strerror_r(error, buffer, sizeof buffer)};
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      regular_(other.regular_),
      length_(other.length_),
      shown_(std::move(other.shown_)),
      failure_(std::move(other.failure_)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    regular_ = other.regular_;
    length_ = other.length_;
    shown_ = std::move(other.shown_);
    failure_ = std::move(other.failure_);
  }
  return *this;
}

bool OutputFile::Open(const fs::path& path, Mode mode, std::string shown, int dir, Target target) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  failure_.reset();
  shown_ = std::move(shown);
  length_ = 0;

  const bool regular_only = target == Target::kRegularOnly;
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Mode::kAppend ? O_APPEND : 0);
  // O_NONBLOCK keeps a pipe without a reader from hanging the open; a file
  // in the way is only truncated once it is known to be a regular one.
  if (regular_only)
    flags |= O_NOFOLLOW | O_NONBLOCK;
  else if (mode == Mode::kTruncate)
    flags |= O_TRUNC;
  int fd;
  // A file this call creates is a regular, empty one of ours: nothing to
  // examine or cut. Whatever is already there, and every failure, takes the
  // open and the checks below.
  if (regular_only && mode == Mode::kTruncate) {
    do {
      fd = ::openat(dir, path.c_str(), flags | O_EXCL, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      fd_ = fd;
      regular_ = true;
      return true;
    }
  }
  do {
    fd = ::openat(dir, path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    struct stat st {};
    if (regular_only && error == ELOOP && ::fstatat(dir, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
      Fail("is a symbolic link");
    else
      Fail(error);
    return false;
  }
  fd_ = fd;

  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    Fail(errno);
    return false;
  }
  regular_ = S_ISREG(st.st_mode);
  if (!regular_ && regular_only) {
    Fail(S_ISDIR(st.st_mode) ? "is a folder" : "is not a regular file");
    return false;
  }
  // Only a file with something in it is cut: ext4 writes a file truncated to
  // nothing back to disk when it is closed, which costs a new swarm file
  // more than all its rows.
  if (regular_only && mode == Mode::kTruncate && st.st_size != 0 && ::ftruncate(fd_, 0) != 0) {
    Fail(errno);
    return false;
  }
  length_ = regular_ && mode == Mode::kAppend ? st.st_size : 0;
  return true;
}

bool OutputFile::Write(std::string_view row) {
  if (fd_ < 0) return true;
  std::string_view rest = row;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      // No torn row: what went out of this row is taken back.
      if (regular_ && rest.size() != row.size()) {
        while (::ftruncate(fd_, length_) != 0 && errno == EINTR) {
        }
      }
      Fail(error);
      return false;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  length_ += static_cast<off_t>(row.size());
  return true;
}

bool OutputFile::Sync() {
  if (fd_ < 0) return true;
  if (::fsync(fd_) != 0 && errno != EINVAL) {  // EINVAL: a device that cannot sync
    Fail(errno);
    return false;
  }
  return true;
}

bool OutputFile::Close() {
  if (fd_ < 0) return true;
  // Linux frees the descriptor even when close reports an error: no retry.
  const int result = ::close(std::exchange(fd_, -1));
  if (result != 0 && errno != EINTR) {
    Fail(errno);
    return false;
  }
  return true;
}

void OutputFile::Fail(int error) { Fail(FailureFromErrno({}, error).reason); }

void OutputFile::Fail(std::string reason) {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  failure_ = OutputFailure{shown_, std::move(reason)};
}

std::optional<std::string> NotARegularFile(int dir, const char* name) {
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
  if (S_ISLNK(st.st_mode)) return "is a symbolic link";
  if (S_ISDIR(st.st_mode)) return "is a folder";
  return "is not a regular file";
}

WholeFileWriter::WholeFileWriter(const fs::path& file, Options options)
    : file_(file),
      folder_(file.parent_path().empty() ? fs::path(".") : file.parent_path()),
      name_(file.filename().string()),
      temp_(name_ + ".tmp") {
  if (name_.empty() || name_ == "." || name_ == "..") {
    failure_ = OutputFailure{file_.string(), "not a file name"};
    return;
  }
  const std::string shown_temp = (folder_ / temp_).string();
  dir_ = FileDescriptor(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_) {
    Fail(folder_.string(), errno);
    return;
  }
  // The rename would replace a link or a device, and the removal of a
  // leftover temporary would remove one: neither is ours.
  if (const auto why = NotARegularFile(dir_.get(), name_.c_str())) {
    failure_ = OutputFailure{file_.string(), *why};
    return;
  }
  if (const auto why = NotARegularFile(dir_.get(), temp_.c_str())) {
    failure_ = OutputFailure{shown_temp, *why};
    return;
  }
  ::unlinkat(dir_.get(), temp_.c_str(), 0);  // left by an interrupted write
  out_ = FileDescriptor(
      ::openat(dir_.get(), temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out_) {
    Fail(shown_temp, errno);
    return;
  }
  struct stat old {};
  if (options.keep_mode && ::fstatat(dir_.get(), name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
      ::fchmod(out_.get(), old.st_mode & 07777) != 0)
    Fail(shown_temp, errno);
}

WholeFileWriter::~WholeFileWriter() {
  if (out_) Discard();
}

void WholeFileWriter::Discard() {
  out_ = FileDescriptor();
  ::unlinkat(dir_.get(), temp_.c_str(), 0);
}

void WholeFileWriter::Fail(const std::string& shown, int error) {
  if (out_) Discard();
  if (!failure_) failure_ = FailureFromErrno(shown, error);
}

bool WholeFileWriter::Write(std::string_view piece) {
  if (failure_) return false;
  while (!piece.empty()) {
    const ssize_t n = ::write(out_.get(), piece.data(), piece.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail((folder_ / temp_).string(), errno);
      return false;
    }
    piece.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<OutputFailure> WholeFileWriter::Commit() {
  if (failure_) return failure_;
  const std::string shown_temp = (folder_ / temp_).string();
  if (::fsync(out_.get()) != 0) {
    Fail(shown_temp, errno);
  } else if (::close(out_.release()) != 0) {
    Fail(shown_temp, errno);
    ::unlinkat(dir_.get(), temp_.c_str(), 0);
  } else if (::renameat(dir_.get(), temp_.c_str(), dir_.get(), name_.c_str()) != 0) {
    Fail(file_.string(), errno);
    ::unlinkat(dir_.get(), temp_.c_str(), 0);
  } else if (::fsync(dir_.get()) != 0) {
    Fail(folder_.string(), errno);
  }
  return failure_;
}

WholeFileStreamBuf::int_type WholeFileStreamBuf::overflow(int_type c) {
  if (sync() != 0) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int WholeFileStreamBuf::sync() {
  const std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  setp(buffer_, buffer_ + sizeof buffer_);
  return pending.empty() || writer_.Write(pending) ? 0 : -1;
}

std::optional<OutputFailure> WriteFileWhole(const fs::path& file, std::string_view text,
                                            WholeFileWriter::Options options) {
  WholeFileWriter writer(file, options);
  writer.Write(text);
  return writer.Commit();
}

std::optional<std::string> WriteFileAtomically(const fs::path& file, std::string_view text) {
  if (auto failure = WriteFileWhole(file, text)) return failure->Message();
  return std::nullopt;
}
