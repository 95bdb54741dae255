// Loaded before the C library (LD_PRELOAD): an fsync that fails with EIO for
// every file whose path ends with SWARMFIELD_FSYNC_FAILS_FOR, as a failing
// disk would, and syncs every other file as usual.
#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int fsync(int fd) {
  const char* failing = std::getenv("SWARMFIELD_FSYNC_FAILS_FOR");
  if (failing != nullptr && *failing != '\0') {
    char path[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path);
    if (n > 0 && std::string_view(path, static_cast<std::size_t>(n)).ends_with(failing)) {
      errno = EIO;
      return -1;
    }
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}
