#pragma once
// Input files read whole, once, with a bound: a regular file, or a pipe
// (`/dev/stdin`, `<(...)`, a named pipe with a writer). What would hang or
// never end is refused instead: a device, a named pipe that no one writes
// to, and anything longer than the limit.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

inline constexpr std::uint64_t kDefaultMaxInputBytes = 1073741824;  // 1 GiB

// An input that cannot be used; the message is "FILE: reason".
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole of `file`, at most `max_bytes` long. A pipe is read until its
// writer closes it, but never past max_bytes + 1 bytes. A named pipe whose
// writer has not opened it yet is given a second for that. Throws
// InputError.
std::string ReadInputFile(const std::filesystem::path& file, std::uint64_t max_bytes = kDefaultMaxInputBytes);

// The rest of the regular file or pipe open at `fd`, at most `max_bytes`
// long; `file` names it in the message. Throws InputError.
std::string ReadInputDescriptor(int fd, const std::filesystem::path& file,
                                std::uint64_t max_bytes = kDefaultMaxInputBytes);
