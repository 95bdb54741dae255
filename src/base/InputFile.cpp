#include "InputFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/OutputFile.h"

namespace fs = std::filesystem;

namespace {

// How long a named pipe may wait for its writer to open it: a writer
// started just before the reader (a script, a process substitution made
// with a named pipe) gets there within milliseconds.
constexpr std::chrono::milliseconds kWriterGrace{1000};
constexpr int kWriterPollMs = 10;

[[noreturn]] void Refuse(const fs::path& file, const std::string& reason) {
  throw InputError(file.string() + ": " + reason);
}

[[noreturn]] void RefuseErrno(const fs::path& file, int error) {
  Refuse(file, "cannot be read (" + FailureFromErrno({}, error).reason + ")");
}

[[noreturn]] void TooLarge(const fs::path& file, std::uint64_t max_bytes) {
  Refuse(file, "is larger than " + std::to_string(max_bytes) + " bytes (--max-input-bytes)");
}

// Why a file of this kind is not read, or empty when it may be.
std::string Unreadable(const struct stat& st) {
  if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return "cannot be read (it is a folder)";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "cannot be read (it is a device, not a file)";
  return "cannot be read (it is not a file)";
}

std::string ReadOpen(int fd, const struct stat& st, const fs::path& file, std::uint64_t max_bytes) {
  std::string text;
  if (S_ISREG(st.st_mode)) {
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    if (size > max_bytes) TooLarge(file, max_bytes);
    text.reserve(static_cast<std::size_t>(size));
  }
  // A named pipe with no writer reads as empty at once: until a writer has
  // come (it has data, it is open, or it has closed), that end is no end.
  bool writer_seen = !S_ISFIFO(st.st_mode);
  const auto deadline = std::chrono::steady_clock::now() + kWriterGrace;
  char buffer[65536];
  for (;;) {
    // Never more than one byte past the limit, whatever the pipe holds.
    const std::uint64_t room = max_bytes - text.size();
    const std::size_t want = room >= sizeof buffer ? sizeof buffer : static_cast<std::size_t>(room) + 1;
    const ssize_t n = ::read(fd, buffer, want);
    if (n > 0) {
      writer_seen = true;
      text.append(buffer, static_cast<std::size_t>(n));
      if (text.size() > max_bytes) TooLarge(file, max_bytes);
      continue;
    }
    pollfd wait{fd, POLLIN, 0};
    if (n == 0) {
      if (writer_seen) break;
      if (std::chrono::steady_clock::now() >= deadline)
        Refuse(file, "cannot be read (a named pipe that no one writes to)");
      // Data, or a hang-up after a writer came, ends the wait; a writer that
      // opens and stays silent shows as EAGAIN at the next read.
      if (::poll(&wait, 1, kWriterPollMs) > 0 && (wait.revents & (POLLIN | POLLHUP)) != 0) writer_seen = true;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A writer holds the pipe open: wait for it, as a blocking read would.
      writer_seen = true;
      ::poll(&wait, 1, -1);
      continue;
    }
    RefuseErrno(file, errno);
  }
  return text;
}

}  // namespace

std::string ReadInputFile(const fs::path& file, std::uint64_t max_bytes) {
  // Looked at before it is opened: opening a device may already do something.
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) RefuseErrno(file, errno);
  if (const std::string why = Unreadable(st); !why.empty()) Refuse(file, why);
  // Without O_NONBLOCK a named pipe with no writer would block in the open.
  FileDescriptor in;
  do {
    in = FileDescriptor(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  } while (!in && errno == EINTR);
  if (!in) RefuseErrno(file, errno);
  if (::fstat(in.get(), &st) != 0) RefuseErrno(file, errno);
  // Something else may have taken its place since.
  if (const std::string why = Unreadable(st); !why.empty()) Refuse(file, why);
  return ReadOpen(in.get(), st, file, max_bytes);
}

std::string ReadInputDescriptor(int fd, const fs::path& file, std::uint64_t max_bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) RefuseErrno(file, errno);
  if (const std::string why = Unreadable(st); !why.empty()) Refuse(file, why);
  return ReadOpen(fd, st, file, max_bytes);
}
