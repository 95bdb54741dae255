// The runner under faults: full disks, folders it cannot write, things in
// the way of its files, and requests to stop. Each failure ends the run with
// status 1 and "FILE: REASON"; every file holds whole rows only.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "Mounts.h"
#include "RunnerFixture.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr const char* kBusyRun = "--auto-pop-bots --auto-pop-adversaries --clock sim";

// Starts `command` with /bin/sh in `dir`, without waiting for it: its
// process id, or -1.
pid_t StartShell(const std::string& command, const fs::path& dir) {
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  const int started = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(started, 0) << command;
  return started == 0 ? pid : -1;
}

// A statistics file holds a header and whole rows of twelve values, one
// every 100 ticks from 0. Returns the last row's tick (-1 without rows).
long CheckStatistics(const fs::path& file) {
  const std::string text = ReadFile(file);
  if (text.empty()) return -1;
  EXPECT_EQ(text.back(), '\n') << file;
  const auto lines = ReadLines(file);
  long tick = -100;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), '\t'), 12) << file << ":" << i + 1 << " " << lines[i];
    if (i == 0) {
      EXPECT_EQ(lines[i].substr(0, 5), "tick\t");
      continue;
    }
    EXPECT_EQ(std::stol(lines[i]), tick + 100) << file << ":" << i + 1;
    tick = std::stol(lines[i]);
  }
  return lines.size() > 1 ? tick : -1;
}

// A swarm file holds its header and whole steps of six rows.
void CheckSwarmFiles(const fs::path& folder) {
  static const std::regex row(R"(x[0-9]+( [-+.e0-9a-z]+){6,7} )");
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto lines = ReadLines(entry.path());
    ASSERT_GE(lines.size(), 8u) << entry.path();
    const std::size_t header = lines[1] == "Features 7" ? 9 : 8;
    for (std::size_t i = header; i < lines.size(); ++i)
      EXPECT_TRUE(std::regex_match(lines[i], row)) << entry.path() << ":" << i + 1 << " " << lines[i];
    EXPECT_EQ((lines.size() - header) % 6, 0u) << entry.path();
  }
}

// Every file of `cut` starts like the same file of `whole`.
void CheckPrefixes(const fs::path& cut, const fs::path& whole) {
  for (const auto& entry : fs::recursive_directory_iterator(cut)) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = fs::relative(entry.path(), cut);
    if (relative == "state.tsv") continue;
    const std::string part = ReadFile(entry.path());
    EXPECT_EQ(ReadFile(whole / relative).substr(0, part.size()), part) << relative;
  }
}

}  // namespace

// The disk fills up during the run: the run stops there, and what it wrote
// is what a run on a roomy disk writes up to that point.
TEST_F(RunnerTest, AFullDiskStopsTheRunWithWholeRows) {
  TestMount disk(dir / "disk", "200k");
  SKIP_UNLESS_MOUNTED(disk);
  const std::string args = std::string("--ticks 20000 ") + kBusyRun;
  EXPECT_EQ(Run(args + " --out disk --dump-state disk/state.tsv"), 1);
  EXPECT_TRUE(std::regex_search(errors, std::regex("^swarmfield-batch: disk/[^:]+: No space left on device; stopped after [0-9]+ of 20000 ticks\n")))
      << errors;
  const long last = CheckStatistics(dir / "disk/statistics.txt");
  CheckSwarmFiles(dir / "disk/Learning_Output");
  const std::string dump = ReadFile(dir / "disk/state.tsv");
  EXPECT_TRUE(dump.empty() || dump.back() == '\n');

  ASSERT_EQ(Run("--ticks " + std::to_string(last + 200) + " " + kBusyRun + " --out roomy"), 0) << errors;
  CheckPrefixes(dir / "disk", dir / "roomy");
}

// The disk fills in a busy swarm step, where one leader's header or rows
// fail and other leaders write after it: their row labels, and the tables
// of the leader that failed, go on as on a roomy disk. Over many seeds and
// two sizes, every file is a prefix of the roomy run's.
TEST_F(RunnerTest, AFullDiskInABusyStepLeavesPrefixesOfTheRoomyRun) {
  for (const char* size : {"64k", "128k"}) {
    for (int seed = 1; seed <= 12; ++seed) {
      SCOPED_TRACE(std::string(size) + " seed " + std::to_string(seed));
      const std::string args = std::string(kBusyRun) + " --seed " + std::to_string(seed);
      const fs::path cut = dir / "disk", whole = dir / "roomy";
      long last = -1;
      {
        TestMount disk(cut, size);
        SKIP_UNLESS_MOUNTED(disk);
        ASSERT_EQ(Run("--ticks 20000 --out disk " + args), 1) << errors;
        last = CheckStatistics(cut / "statistics.txt");
        ASSERT_EQ(Run("--ticks " + std::to_string(last + 200) + " --out roomy " + args), 0)
            << errors;
        CheckPrefixes(cut, whole);
      }
      fs::remove_all(cut);
      fs::remove_all(whole);
    }
  }
}

// Statistics alone fill the disk: the file ends with its last whole row.
TEST_F(RunnerTest, AFullDiskLeavesNoTornStatisticsRow) {
  TestMount disk(dir / "disk", "8k");
  SKIP_UNLESS_MOUNTED(disk);
  EXPECT_EQ(Run("--ticks 100000 --no-initial-nrg --no-auto-pop-nrg --out disk"), 1);
  const long last = CheckStatistics(dir / "disk/statistics.txt");
  EXPECT_GT(last, 10000);
  // The run stops after the tick whose row did not fit (the row of tick T
  // is written in iteration T + 1), and says so.
  EXPECT_EQ(errors, "swarmfield-batch: disk/statistics.txt: No space left on device; stopped after " +
                        std::to_string(last + 101) + " of 100000 ticks\n");
}

TEST_F(RunnerTest, ADiskFullBeforeTheStart) {
  TestMount disk(dir / "disk", "64k");
  SKIP_UNLESS_MOUNTED(disk);
  WriteFile(disk.path() / "filler", std::string(65536, 'f'));
  EXPECT_EQ(Run("--ticks 300 --out disk"), 1);
  EXPECT_EQ(errors, "swarmfield-batch: disk/statistics.txt: No space left on device; stopped after 1 of 300 ticks\n");
  EXPECT_EQ(Read("disk/statistics.txt"), "");
}

// Folders that cannot be written: nothing runs, and the message says why.
TEST_F(RunnerTest, AnUnwritableOutputFolder) {
  // Inside something that is not a folder: bad input, as a file at --out is.
  EXPECT_EQ(Run("--ticks 10 --out /dev/null/x"), 2);
  EXPECT_EQ(errors, "swarmfield-batch: --out: '/dev/null/x' is inside '/dev/null', which is not a directory\n");
  EXPECT_EQ(Run("--ticks 10 --out /dev/full"), 2);
  EXPECT_EQ(errors, "swarmfield-batch: --out: '/dev/full' is not a directory\n");

  TestMount read_only(dir / "ro", "64k", true);
  SKIP_UNLESS_MOUNTED(read_only);
  EXPECT_EQ(Run("--ticks 10 --out ro"), 1);
  EXPECT_NE(errors.find("swarmfield-batch: ro/statistics.txt: Read-only file system; stopped after 0 of 10 ticks\n"), std::string::npos)
      << errors;
  EXPECT_EQ(Run("--ticks 10 --out ro/new"), 1);
  EXPECT_EQ(errors, "swarmfield-batch: ro/new: Read-only file system\n");
  EXPECT_TRUE(fs::is_empty(read_only.path()));

  // A folder an ordinary user may not write into.
  fs::create_directory(dir / "locked");
  fs::permissions(dir, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(dir / "locked", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups " + Quoted(SWARMFIELD_BATCH) +
                                " --no-progress --ticks 10 --out locked 2> errors.txt";
  const int status = std::system(("cd " + Quoted(dir) + " && " + as_nobody).c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(Read("errors.txt").substr(0, 57), "swarmfield-batch: locked/statistics.txt: Permission denie");
  EXPECT_TRUE(fs::is_empty(dir / "locked"));

  // Inside a folder an ordinary user may not even look into.
  fs::create_directory(dir / "sealed");
  fs::permissions(dir / "sealed", fs::perms::owner_all);
  for (const char* many : {"", " --runs 2 --no-plot"}) {
    const std::string sealed = "setpriv --reuid=65534 --regid=65534 --clear-groups " + Quoted(SWARMFIELD_BATCH) +
                               " --no-progress --quiet --ticks 10 --out sealed/x" + many + " 2> errors.txt";
    const int sealed_status = std::system(("cd " + Quoted(dir) + " && " + sealed).c_str());
    EXPECT_TRUE(WIFEXITED(sealed_status)) << many;
    EXPECT_EQ(WEXITSTATUS(sealed_status), 1) << many;
    EXPECT_NE(Read("errors.txt").find("Permission denied"), std::string::npos) << many << Read("errors.txt");
  }
}

// Many runs failing at once each tell their failure on a line of its own.
TEST_F(RunnerTest, RunsOnThreadsTellTheirFailuresLineByLine) {
  TestMount read_only(dir / "ro", "64k", true);
  SKIP_UNLESS_MOUNTED(read_only);
  EXPECT_EQ(Run("--runs 32 --jobs 16 --ticks 10 --out ro/x --no-plot --quiet"), 1);
  const std::regex line(R"(swarmfield-batch: (ro/x/run-00[0-9]{2}: Read-only file system|cannot write .*))");
  std::istringstream lines(errors);
  int runs = 0;
  for (std::string text; std::getline(lines, text);) {
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    runs += text.find("/run-00") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(runs, 32) << errors;
}

// The dump goes where the user says, also to a device; its failure is told.
TEST_F(RunnerTest, ADumpThatCannotBeWritten) {
  EXPECT_EQ(Run("--ticks 200 --dump-state /dev/full"), 1);
  EXPECT_EQ(errors, "swarmfield-batch: /dev/full: No space left on device\n");
  EXPECT_EQ(CheckStatistics(dir / "statistics.txt"), 100);  // the run itself was whole
  ASSERT_EQ(Run("--ticks 1 --dump-state /dev/stdout > out.tsv"), 0) << errors;
  EXPECT_EQ(Table("out.tsv").size(), 12u);
}

// A link, folder or other file in the place of an output file is reported
// and left as it is; so is a folder where Learning_Output should be linked.
// The checkpoint and its temporary are checked before the run (status 2).
TEST_F(RunnerTest, WhatStandsInThePlaceOfAFileIsLeftAlone) {
  Write("target", "keep");
  enum What { kLink, kFolder, kDevice };
  struct Case {
    const char* name;
    What what;
    const char* args;
    const char* message;
    int status = 1;
  };
  const Case cases[] = {
      {"statistics.txt", kLink, "", "out/statistics.txt: is a symbolic link"},
      {"statistics.txt", kFolder, "", "out/statistics.txt: Is a directory"},
      {"sensor_data.tab", kLink, "--export-sensor-data", "out/sensor_data.tab: is a symbolic link"},
      {"sensor_data.tab", kFolder, "--export-sensor-data", "out/sensor_data.tab: Is a directory"},
      {"Learning_Output", kLink, "", "out/Learning_Output: is a symbolic link"},
      {"c", kLink, "--checkpoint out/c", "--checkpoint: 'out/c' is a symbolic link", 2},
      {"c", kDevice, "--checkpoint out/c", "--checkpoint: 'out/c' is not a regular file", 2},
      {"c.tmp", kLink, "--checkpoint out/c", "--checkpoint: 'out/c.tmp' is a symbolic link", 2},
      {"c.tmp", kDevice, "--checkpoint out/c", "--checkpoint: 'out/c.tmp' is not a regular file", 2},
      {"c.tmp", kFolder, "--checkpoint out/c", "--checkpoint: 'out/c.tmp' is a folder", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.what == kFolder ? " folder" : c.what == kLink ? " link" : " device"));
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    const fs::path at = dir / "out" / c.name;
    if (c.what == kFolder)
      fs::create_directory(at);
    else if (c.what == kLink)
      fs::create_symlink(dir / "target", at);
    else
      ASSERT_EQ(::mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << "the null device's numbers, as root";
    const fs::file_type type = fs::symlink_status(at).type();
    EXPECT_EQ(Run(std::string("--ticks 5 --out out ") + c.args), c.status);
    // A failure during the run says when it stopped; bad input stops nothing.
    EXPECT_EQ(errors, std::string("swarmfield-batch: ") + c.message +
                          (c.status == 1 ? "; stopped after 0 of 5 ticks\n" : "\n"));
    EXPECT_EQ(Read("target"), "keep");
    EXPECT_EQ(fs::symlink_status(at).type(), type);
  }
}

// A stop signal ends the run after its tick with the close sequence: the
// files are whole, pruned, and the dump is written.
TEST_F(RunnerTest, SigintAndSigtermEndTheRunClosed) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    fs::remove_all(dir / "out");
    const std::string command = "exec " + Quoted(SWARMFIELD_BATCH) + " --no-progress --ticks 100000000 " +
                                kBusyRun + " --out out --dump-state out/state.tsv 2> errors.txt";
    const pid_t pid = StartShell(command, dir);
    ASSERT_GT(pid, 0);
    // Until a few statistics rows show that it runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ReadLines(dir / "out/statistics.txt").size() < 4 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(::kill(pid, signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    EXPECT_NE(Read("errors.txt").find(signal == SIGINT ? "stopped by SIGINT after " : "stopped by SIGTERM after "),
              std::string::npos)
        << Read("errors.txt");
    EXPECT_GE(CheckStatistics(dir / "out/statistics.txt"), 200);
    CheckSwarmFiles(dir / "out/Learning_Output");
    for (const auto& entry : fs::directory_iterator(dir / "out/Learning_Output"))
      EXPECT_GT(ReadLines(entry.path()).size(), 9u) << "not pruned: " << entry.path();
    EXPECT_GT(Table("out/state.tsv").size(), 1u);
  }
}

// Emptying a large old Learning_Output at start-up obeys a stop signal as
// the run does, and shows how far it got: no tick has run, and what was not
// yet deleted waits aside, finished by the next start.
TEST_F(RunnerTest, AStopSignalEndsTheStartUpSweepOfTheLearningFolder) {
  const fs::path old = dir / "out" / "Learning_Output";
  fs::create_directories(old);
  for (int i = 1; i <= 50000; ++i) {
    const int fd = ::open((old / ("SwarmFile_" + std::to_string(i) + ".txt")).c_str(),
                          O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  WriteFile(old / "keep.dat", "keep");
  const fs::path aside = dir / "out" / "Learning_Output.emptying-1";
  const pid_t pid = StartShell("exec " + Quoted(SWARMFIELD_BATCH) +
                                   " --progress --ticks 100000000 --out out 2> errors.txt",
                               dir);
  ASSERT_GT(pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(aside) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << Read("errors.txt");
  const std::string told = Read("errors.txt");
  EXPECT_NE(told.find("swarmfield-batch: emptying Learning_Output: "), std::string::npos) << told;
  EXPECT_NE(told.find("stopped by SIGTERM after 0 of 100000000 ticks"), std::string::npos) << told;
  EXPECT_EQ(Read("out/statistics.txt"), "");
  ASSERT_TRUE(fs::is_directory(aside)) << "the sweep ended before the signal";
  for (const auto& entry : fs::directory_iterator(old))
    EXPECT_FALSE(entry.path().filename().string().starts_with("SwarmFile_")) << entry.path();

  ASSERT_EQ(Run("--ticks 1 --out out"), 0) << errors;
  EXPECT_FALSE(fs::exists(aside));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(old)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"keep.dat"});
}

namespace {

// A tick over 20,000 bots on one point takes seconds (minutes in a debug
// build): a stop signal cuts it short within a moment, and the run ends as a
// stop does, but leaves no checkpoint of the half tick.
TEST_F(RunnerTest, SigintCutsALongTickShort) {
  std::string pile;
  for (int i = 0; i < 20000; ++i) pile += "bot 100 100\n";
  Write("pile.scn", pile);
  for (const std::string extra : {"", " --checkpoint ck.txt"}) {
    SCOPED_TRACE(extra);
    fs::remove_all(dir / "out");
    // The sensor table is written just before the first tick.
    const std::string command = "exec " + Quoted(SWARMFIELD_BATCH) +
                                " --no-progress --ticks 1000 --scenario pile.scn --export-sensor-data --out out" +
                                extra + " 2> errors.txt";
    const pid_t pid = StartShell(command, dir);
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ReadLines(dir / "out/sensor_data.tab").size() < 201 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(5));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT) << Read("errors.txt");
    EXPECT_NE(Read("errors.txt").find("stopped by SIGINT during tick "), std::string::npos) << Read("errors.txt");
    CheckStatistics(dir / "out/statistics.txt");
    CheckSwarmFiles(dir / "out/Learning_Output");
    EXPECT_FALSE(fs::exists(dir / "ck.txt"));
    EXPECT_FALSE(fs::exists(dir / "ck.txt.tmp"));
  }
}

}  // namespace
