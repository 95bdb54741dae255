#pragma once
// Small file systems mounted for one test: a tmpfs that fills up, or a
// read-only one. Mounting needs root; without it `mounted()` is false and
// the test skips.

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

class TestMount {
 public:
  // An empty tmpfs of `size` (as mount's size= option) on the new folder
  // `at`, read-only when asked.
  TestMount(const std::filesystem::path& at, const std::string& size, bool read_only = false) : at_(at) {
    std::filesystem::create_directories(at_);
    const std::string options = "size=" + size + ",mode=0777";
    mounted_ = ::geteuid() == 0 &&
               ::mount("tmpfs", at_.c_str(), "tmpfs", read_only ? MS_RDONLY : 0, options.c_str()) == 0;
  }
  ~TestMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  TestMount(const TestMount&) = delete;
  TestMount& operator=(const TestMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return at_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

#define SKIP_UNLESS_MOUNTED(mount) \
  if (!(mount).mounted()) GTEST_SKIP() << "needs root to mount a tmpfs"
