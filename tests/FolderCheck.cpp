// Tests write only into folders of their own: this fails the test program
// when its run added, removed or changed anything in the folder it ran in.
// ctest runs every test in a process of its own, so a failure names the
// test that did it.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// Each name in the folder with its last write time (a folder's changes when
// something is made or removed in it, a file's when it is written).
using Listing = std::map<std::string, fs::file_time_type>;

Listing List(const fs::path& folder) {
  Listing listing;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    std::error_code time_ec;
    const fs::file_time_type time = fs::symlink_status(entry.path()).type() == fs::file_type::symlink
                                        ? fs::file_time_type{}
                                        : fs::last_write_time(entry.path(), time_ec);
    listing[entry.path().filename().string()] = time;
  }
  return listing;
}

class FolderCheck : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = fs::current_path();
    before_ = List(folder_);
  }
  void TearDown() override {
    const Listing after = List(folder_);
    std::string changes;
    for (const auto& [name, time] : after) {
      const auto was = before_.find(name);
      if (was == before_.end()) {
        changes += "\n  added " + name;
      } else if (was->second != time) {
        changes += "\n  changed " + name;
      }
    }
    for (const auto& [name, time] : before_) {
      if (!after.contains(name)) changes += "\n  removed " + name;
    }
    if (!changes.empty()) {
      ADD_FAILURE() << "the tests changed the folder they ran in, " << folder_.string() << ':' << changes;
    }
  }

 private:
  fs::path folder_;
  Listing before_;
};

[[maybe_unused]] ::testing::Environment* const kFolderCheck =
    ::testing::AddGlobalTestEnvironment(new FolderCheck);

}  // namespace
