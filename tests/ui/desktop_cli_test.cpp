// The desktop program's command line: help, version and bad input are
// answered before any window opens or any file is written.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TempDir.h"
#include "base/BuildInfo.h"

namespace {

class DesktopCommandLine : public ::testing::Test {
 protected:
  // Exit status of the program in the test's folder; its output goes to
  // out.txt and err.txt there. A platform that does not exist makes any
  // attempt to open a window fail loudly.
  int Run(const std::string& args, const std::string& platform = "no-such-platform") {
    // Grouped, so that arguments that go on with more commands run there too.
    const std::string command = "cd '" + dir.path().string() + "' && { QT_QPA_PLATFORM=" +
                                platform + " '" + SWARMFIELD_DESKTOP + "' " + args +
                                "; } > out.txt 2> err.txt";
    const int status = std::system(command.c_str());
    out = ReadFile(dir / "out.txt");
    err = ReadFile(dir / "err.txt");
    std::filesystem::remove(dir / "out.txt");
    std::filesystem::remove(dir / "err.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool Empty() const { return std::filesystem::is_empty(dir.path()); }

  TempDir dir;
  std::string out, err;
};

}  // namespace

TEST_F(DesktopCommandLine, HelpAndVersionPrintAndOpenNoWindow) {
  ASSERT_EQ(Run("--help"), 0) << err;
  for (const char* option :
       {"--scenario", "--seed", "--out", "--learning-store", "--version", "--max-input-bytes", "--max-things",
        "--set", "--field"})
    EXPECT_NE(out.find(option), std::string::npos) << option;
  EXPECT_EQ(err, "");
  ASSERT_EQ(Run("--version"), 0) << err;
  EXPECT_NE(out.find("Version: 12232004"), std::string::npos) << out;
  EXPECT_NE(out.find(BuildDescription()), std::string::npos) << out;
  EXPECT_TRUE(Empty()) << "nothing written";
}

TEST_F(DesktopCommandLine, BadInputExitsTwoBeforeAnythingIsWritten) {
  WriteFile(dir / "bad.scn", "nrg 1 1\nrock 2 2\n");
  WriteFile(dir / "file", "x");
  WriteFile(dir / "three.scn", "nrg 1 2\nnrg 3 4\nnrg 5 6\n");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string args, message;
  } cases[] = {
      {"--scenario bad.scn", "bad.scn:2: unknown kind 'rock'"},
      {"--scenario missing.scn", "missing.scn: cannot be read (No such file or directory)"},
      {"--scenario /dev/zero", "swarmfield: /dev/zero: cannot be read (it is a device, not a file)"},
      {"--scenario three.scn --max-input-bytes 23", "three.scn: is larger than 23 bytes (--max-input-bytes)"},
      {"--scenario three.scn --max-things 2", "three.scn: holds more than 2 things (--max-things)"},
      {"--seed many", "--seed"},
      {"--seed -1", "--seed must not be negative, got '-1'"},
      {"--seed 0x10", "--seed must be a whole number from 0 to 4294967295 in decimal digits"},
      {"--seed 4294967296", "--seed must be at most 4294967295, got '4294967296'"},
      {"--seed ''", "--seed must be a whole number"},
      {"--scenario ''", "--scenario must name a file or folder, got ''"},
      {"--out ''", "--out must name a file or folder, got ''"},
      {"--out file", "'file' is not a directory"},
      {"--out file/x", "--out: 'file/x' is inside 'file', which is not a directory"},
      // Neither a device nor a named pipe is a folder, and neither is opened.
      {"--out /dev/null", "--out: '/dev/null' is not a directory"},
      {"--out fifo", "--out: 'fifo' is not a directory"},
      {"--frobnicate", "frobnicate"},
      {"--learning-store mysql", "--learning-store: mysql not in {files,sqlite}"},
      {"--set radio_range=-1", "--set: radio_range must be from 0 to 1000000, got -1"},
      {"--set warp=1", "--set: unknown model parameter 'warp'"},
      {"--set bot_floor=2.5", "--set: bot_floor must be a whole number, got 2.5"},
      {"--field 2000", "--field: expected WIDTHxHEIGHT, got '2000'"},
      {"--field 2000x", "--field: expected WIDTHxHEIGHT, got '2000x'"},
      {"--field -5x10", "--field: expected WIDTHxHEIGHT"},
      {"--field 1234567x10", "--field: expected WIDTHxHEIGHT, got '1234567x10'"},
      {"--field ''", "--field: expected WIDTHxHEIGHT, got ''"},
      {"--field 0x100", "--field: the width and the height must be at least 1, got '0x100'"},
      {"--field 100x0", "--field: the width and the height must be at least 1, got '100x0'"},
  };
  for (const Case& c : cases) {
    const bool has_out = c.args.find("--out") != std::string::npos;
    EXPECT_EQ(Run(c.args + (has_out ? "" : " --out made")), 2) << c.args;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.args << ": " << err;
  }
  std::filesystem::remove(dir / "bad.scn");
  std::filesystem::remove(dir / "file");
  std::filesystem::remove(dir / "three.scn");
  std::filesystem::remove(dir / "fifo");
  EXPECT_TRUE(Empty()) << "no folder made, no file written";
}

TEST_F(DesktopCommandLine, OutNamesTheFolderItsFilesGoTo) {
  WriteFile(dir / "one.scn", "bot 100 100\n");
  // Stopped by a termination request, which closes the window as a user would.
  EXPECT_EQ(Run("--scenario one.scn --seed 4 --out results & pid=$!;"
                " for i in $(seq 100); do [ -e results/statistics.txt ] && break; sleep 0.1; done;"
                " sleep 0.5; kill -TERM $pid; wait $pid",
                "offscreen"),
            0)
      << err;
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "results" / "statistics.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "results" / "Learning_Output"));
  EXPECT_FALSE(std::filesystem::exists(dir / "statistics.txt"));

  // The swarm files into one database instead.
  EXPECT_EQ(Run("--scenario one.scn --seed 4 --out db --learning-store sqlite & pid=$!;"
                " for i in $(seq 100); do [ -e db/statistics.txt ] && break; sleep 0.1; done;"
                " sleep 0.5; kill -TERM $pid; wait $pid",
                "offscreen"),
            0)
      << err;
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "db" / "learning.sqlite"));
  EXPECT_FALSE(std::filesystem::exists(dir / "db" / "Learning_Output"));
}

// An output file that fails while the window is open is told on standard
// error, and the program ends with status 1 however the window is closed.
TEST_F(DesktopCommandLine, AnOutputFailureEndsTheProgramWithStatusOne) {
  std::filesystem::create_directories(dir / "results");
  WriteFile(dir / "target", "keep");
  std::filesystem::create_symlink(dir / "target", dir / "results" / "statistics.txt");
  EXPECT_EQ(Run("--out results & pid=$!; sleep 1.5; kill -TERM $pid; wait $pid", "offscreen"), 1) << err;
  EXPECT_NE(err.find("swarmfield: results/statistics.txt: is a symbolic link\n"), std::string::npos) << err;
  EXPECT_EQ(ReadFile(dir / "target"), "keep");
}
