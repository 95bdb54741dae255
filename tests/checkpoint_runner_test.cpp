// The runner's checkpoints: a run stopped and resumed, also after a kill -9,
// leaves the bytes of the run that was never stopped; damaged checkpoints and
// other options are refused before anything is touched.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "Mounts.h"
#include "RunnerFixture.h"

namespace fs = std::filesystem;

namespace {

// Swarms with leaders, adversaries (one placed on a bot's track), wires, a
// bot rich enough to reproduce at once, and the sensor export.
constexpr const char* kScenario =
    "wire 300 0\nwire 700 0\nbot 400 200 0 energy=49\nbot 430 200 0 energy=49\n"
    "bot 460 220 0 energy=60\nnrg 415 210\nadversary 250 200 0\n";
const std::string kBusy =
    "--clock sim --auto-pop-bots --auto-pop-adversaries --scenario s.scn --export-sensor-data --reward classical";

// Every file below `root` by its relative path, with its bytes.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = ReadFile(entry.path());
  return files;
}

// Empty when both trees hold the same files with the same bytes, else the
// first file that differs.
std::string TreeDifference(const fs::path& a, const fs::path& b) {
  const auto ta = Tree(a), tb = Tree(b);
  for (const auto& [name, bytes] : ta) {
    const auto other = tb.find(name);
    if (other == tb.end()) return name + " only in " + a.string();
    if (other->second != bytes) return name + " differs";
  }
  for (const auto& [name, bytes] : tb)
    if (!ta.contains(name)) return name + " only in " + b.string();
  return ta.empty() ? "no files" : "";
}

}  // namespace

class CheckpointRunnerTest : public RunnerTest {
 protected:
  void SetUp() override {
    Write("s.scn", kScenario);
    ASSERT_EQ(Run(kBusy + " --ticks 3000 --out whole --dump-state whole.tsv"), 0) << errors;
  }
  // The runner started in the background in the test's folder.
  pid_t Start(const std::string& args) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      const std::string command =
          std::string("exec '") + SWARMFIELD_BATCH + "' --no-progress " + args + " 2> errors.txt";
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }
  // Waits until `ready` or a minute has gone.
  template <class Ready>
  static void WaitFor(Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
};

TEST_F(CheckpointRunnerTest, ResumedRunEndsWithTheUninterruptedRunsBytes) {
  // Stops right after start-up, mid-run and near the end; the middle run of
  // the second chain both resumes and checkpoints.
  const std::vector<std::vector<int>> chains = {{1700}, {1, 1250, 2400}};
  for (std::size_t c = 0; c < chains.size(); ++c) {
    const std::string out = "split" + std::to_string(c);
    const std::string common = kBusy + " --out " + out + " --dump-state " + out + ".tsv";
    std::string resume;
    for (const int stop : chains[c]) {
      ASSERT_EQ(Run(common + " --ticks " + std::to_string(stop) + " --checkpoint c" + resume), 0) << errors;
      resume = " --resume c";
      // Not closed: no pruning has happened.
      EXPECT_NE(TreeDifference(dir / "whole", dir / out), "");
    }
    ASSERT_EQ(Run(common + " --ticks 3000" + resume), 0) << errors;
    EXPECT_EQ(TreeDifference(dir / "whole", dir / out), "") << out;
    EXPECT_EQ(Read("whole.tsv"), Read(out + ".tsv")) << out;
  }
  // The engine is the run's choice: either gives the same bytes.
  ASSERT_EQ(Run(kBusy + " --out engines --dump-state engines.tsv --ticks 1000 --engine literal --checkpoint e"), 0)
      << errors;
  ASSERT_EQ(Run(kBusy + " --out engines --dump-state engines.tsv --ticks 3000 --engine indexed --resume e"), 0)
      << errors;
  EXPECT_EQ(TreeDifference(dir / "whole", dir / "engines"), "");
  EXPECT_EQ(Read("whole.tsv"), Read("engines.tsv"));

  // Bare steps resume the same way.
  ASSERT_EQ(Run(kBusy + " --out steps-whole --steps 900 --dump-state steps-whole.tsv"), 0) << errors;
  ASSERT_EQ(Run(kBusy + " --out steps --steps 400 --dump-state steps.tsv --checkpoint s"), 0) << errors;
  ASSERT_EQ(Run(kBusy + " --out steps --steps 900 --dump-state steps.tsv --resume s"), 0) << errors;
  // The closing line counts the whole run and this part of it.
  EXPECT_NE(errors.find("swarmfield-batch: 900 steps (500 in this part); "), std::string::npos) << errors;
  EXPECT_EQ(TreeDifference(dir / "steps-whole", dir / "steps"), "");
  EXPECT_EQ(Read("steps-whole.tsv"), Read("steps.tsv"));

  // The mid-run checkpoint had what makes a resume hard.
  ASSERT_EQ(Run(kBusy + " --out probe --ticks 1700 --checkpoint probe.c"), 0) << errors;
  const std::string probe = Read("probe.c");
  EXPECT_NE(probe.find("\nleader 1\n"), std::string::npos);
  EXPECT_NE(probe.find("\nthing adversary "), std::string::npos);
  EXPECT_NE(probe.find("\nthing wire "), std::string::npos);
  EXPECT_EQ(probe.find("\nradio 0\n"), std::string::npos);
  // It names only the leaders' files, of the many the run has made.
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = probe.find(what); at != std::string::npos; at = probe.find(what, at + 1)) ++n;
    return n;
  };
  const auto made = std::distance(fs::directory_iterator(dir / "probe" / "Learning_Output"), {});
  EXPECT_EQ(count("\nswarm_file "), count("\nleader 1\n"));
  EXPECT_GT(made, 3 * static_cast<long>(count("\nswarm_file ")));
}

TEST_F(CheckpointRunnerTest, SwarmFilesBegunAfterTheCheckpointGoEvenPastAGapInTheirNumbers) {
  const std::string args = kBusy + " --out strays --dump-state strays.tsv";
  ASSERT_EQ(Run(args + " --ticks 1250 --checkpoint c"), 0) << errors;
  const std::string checkpoint = Read("c");
  const std::size_t at = checkpoint.find("\nswarm_files_final_below ");
  ASSERT_NE(at, std::string::npos);
  const int first_new = std::stoi(checkpoint.substr(at + 25));
  const fs::path learning = dir / "strays" / "Learning_Output";
  int last_whole = 0;
  for (const auto& entry : fs::directory_iterator(dir / "whole" / "Learning_Output")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("SwarmFile_")) last_whole = std::max(last_whole, std::stoi(name.substr(10)));
  }
  ASSERT_GT(last_whole, first_new);
  // As a run killed after its checkpoint may leave them: the first number
  // after the checkpoint's never written, later ones there; one of them is
  // past any the whole run makes, so only a removal gets rid of it. Long
  // enough that the closing pruning of short files keeps them.
  ASSERT_FALSE(fs::exists(learning / ("SwarmFile_" + std::to_string(first_new) + ".txt")));
  std::string rows;
  for (int line = 0; line < 200; ++line) rows += "1 2 3\n";
  for (const int n : {first_new + 1, first_new + 2, last_whole + 2})
    WriteFile(learning / ("SwarmFile_" + std::to_string(n) + ".txt"), rows);

  ASSERT_EQ(Run(args + " --ticks 3000 --resume c"), 0) << errors;
  EXPECT_EQ(TreeDifference(dir / "whole", dir / "strays"), "");
  EXPECT_EQ(Read("whole.tsv"), Read("strays.tsv"));
}

TEST_F(CheckpointRunnerTest, AFailingFsyncIsReportedAndTheOldCheckpointKept) {
  const std::string args = kBusy + " --out synced --dump-state synced.tsv";
  ASSERT_EQ(Run(args + " --ticks 300 --checkpoint c"), 0) << errors;
  const std::string good = Read("c");
  // The preloaded library is not the sanitizers' runtime, which then does
  // not come first.
  const std::string failing = "cd " + Quoted(dir) + " && LD_PRELOAD=" + Quoted(SWARMFIELD_FSYNC_FAILS) +
                              " SWARMFIELD_FSYNC_FAILS_FOR=/c.tmp"
                              " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 " +
                              Quoted(SWARMFIELD_BATCH) + " --no-progress " + args +
                              " --ticks 600 --resume c --checkpoint c 2> errors.txt";
  const int status = std::system(failing.c_str());
  errors = Read("errors.txt");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << errors;
  EXPECT_NE(errors.find("c.tmp: Input/output error"), std::string::npos) << errors;
  EXPECT_EQ(Read("c"), good);
  EXPECT_FALSE(fs::exists(dir / "c.tmp"));

  // What the failed part wrote goes; the run goes on from the kept checkpoint.
  ASSERT_EQ(Run(args + " --ticks 3000 --resume c"), 0) << errors;
  EXPECT_EQ(TreeDifference(dir / "whole", dir / "synced"), "");
  EXPECT_EQ(Read("whole.tsv"), Read("synced.tsv"));
}

TEST_F(CheckpointRunnerTest, AResumedFilmGoesOnWithTheNextFrame) {
#ifndef SWARMFIELD_HAVE_FRAMES
  GTEST_SKIP() << "runner built without the desktop program, which paints frames";
#endif
  // Its sonar draws go on as they would, too.
  const std::string film = kBusy + " --field 300x200 --every 10";
  ASSERT_EQ(Run(film + " --ticks 60 --out film-whole --frames frames-whole"), 0) << errors;
  ASSERT_EQ(Run(film + " --ticks 30 --out film --frames frames --checkpoint f"), 0) << errors;
  ASSERT_EQ(Run(film + " --ticks 60 --out film --frames frames --resume f"), 0) << errors;
  EXPECT_NE(errors.find("swarmfield-batch: 60 ticks (30 in this part); "), std::string::npos) << errors;
  EXPECT_NE(errors.find(", 3 frames in frames; "), std::string::npos) << errors;
  EXPECT_EQ(TreeDifference(dir / "film-whole", dir / "film"), "");
  EXPECT_EQ(TreeDifference(dir / "frames-whole", dir / "frames"), "");
}

TEST_F(CheckpointRunnerTest, RunKilledMidRunResumesFromItsLastCheckpoint) {
  // Far from its end when killed; the count is the resumed run's to say.
  const std::string args = kBusy + " --out killed --dump-state killed.tsv";
  const pid_t pid = Start(args + " --ticks 1000000 --checkpoint-every 250 --checkpoint c");
  ASSERT_GT(pid, 0);
  // Killed once the checkpoint after tick 499 is there and the run has
  // written the statistics row of tick 500, which the resume must cut.
  WaitFor([&] {
    const std::string text = Read("c");
    const std::size_t done = text.find("setting done \"");
    return done != std::string::npos && std::stoull(text.substr(done + 14)) >= 500 &&
           ReadLines(dir / "killed" / "statistics.txt").size() >= 7;
  });
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it was killed";

  ASSERT_EQ(Run(args + " --ticks 3000 --resume c"), 0) << errors;
  EXPECT_EQ(TreeDifference(dir / "whole", dir / "killed"), "");
  EXPECT_EQ(Read("whole.tsv"), Read("killed.tsv"));
}

TEST_F(CheckpointRunnerTest, StopSignalWritesTheCheckpointInsteadOfClosing) {
  const std::string args = kBusy + " --out stopped --dump-state stopped.tsv";
  const pid_t pid = Start(args + " --ticks 1000000 --checkpoint c");
  ASSERT_GT(pid, 0);
  WaitFor([&] { return ReadLines(dir / "stopped" / "statistics.txt").size() >= 4; });
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << Read("errors.txt");
  ASSERT_TRUE(fs::exists(dir / "c"));

  ASSERT_EQ(Run(args + " --ticks 3000 --resume c"), 0) << errors;
  EXPECT_EQ(TreeDifference(dir / "whole", dir / "stopped"), "");
  EXPECT_EQ(Read("whole.tsv"), Read("stopped.tsv"));
}

TEST_F(CheckpointRunnerTest, AfterAFullDiskTheLastCheckpointGoesOnOnceThereIsRoom) {
  TestMount disk(dir / "full", "1m");
  SKIP_UNLESS_MOUNTED(disk);
  const std::string args = kBusy + " --out full --dump-state full.tsv";
  EXPECT_EQ(Run(args + " --ticks 1000000 --checkpoint c --checkpoint-every 100"), 1);
  EXPECT_NE(errors.find("No space left on device"), std::string::npos) << errors;
  const std::string checkpoint = Read("c");
  ASSERT_NE(checkpoint.find("setting done \""), std::string::npos) << "no checkpoint before the disk was full";

  ASSERT_EQ(::mount("tmpfs", disk.path().c_str(), "tmpfs", MS_REMOUNT, "size=32m,mode=0777"), 0);
  ASSERT_EQ(Run(args + " --ticks 3000 --resume c"), 0) << errors;
  EXPECT_EQ(TreeDifference(dir / "whole", dir / "full"), "");
  EXPECT_EQ(Read("whole.tsv"), Read("full.tsv"));
}

TEST_F(CheckpointRunnerTest, DamagedCheckpointsAndOtherOptionsAreRefusedAndNothingIsTouched) {
  const std::string args = kBusy + " --out o --dump-state o.tsv";
  ASSERT_EQ(Run(args + " --ticks 300 --checkpoint c"), 0) << errors;
  const std::string good = Read("c");
  Write("o.tsv", "keep me");
  const auto before = Tree(dir / "o");

  const std::size_t tick = good.find("\ntick ");
  Write("changed", good.substr(0, tick) + "\ntick 298" + good.substr(good.find('\n', tick + 1)));
  Write("cut", good.substr(0, good.size() / 3));
  Write("foreign", "index\tid\ttype\n");
  const int end_line = static_cast<int>(std::count(good.begin(), good.end(), '\n'));

  struct Case {
    std::string args, message;
  };
  const Case cases[] = {
      {args + " --ticks 600 --resume foreign", "--resume: foreign: line 1: not a swarmfield checkpoint"},
      {args + " --ticks 600 --resume changed", "changed: line " + std::to_string(end_line) + ": end: the checksum"},
      {args + " --ticks 600 --resume cut", "--resume: cut: line "},
      {args + " --ticks 600 --resume missing", "--resume: missing: No such file or directory"},
      {args + " --ticks 600 --resume . ", "--resume: .: not a regular file"},
      {args + " --ticks 600 --resume c --seed 2", "--seed differs from the checkpoint's: '2' here, '1' in the checkpoint"},
      {"--clock sim --scenario s.scn --export-sensor-data --reward classical --auto-pop-adversaries --out o "
       "--dump-state o.tsv --ticks 600 --resume c",
       "--auto-pop-bots differs from the checkpoint's: not given here, given in the checkpoint"},
      {args + " --ticks 600 --resume c --field 500x400", "--field differs"},
      // What the command line or the checkpoint holds reaches the terminal escaped.
      {kBusy + " --out \"$(printf 'o\\033[2J')\" --dump-state o.tsv --ticks 600 --resume c", "'o\\x1b[2J' here"},
      {kBusy + " --out other --dump-state o.tsv --ticks 600 --resume c", "--out differs"},
      {args + " --steps 600 --resume c", "--steps: the checkpoint's run counts ticks; resume it with --ticks"},
      {args + " --ticks 299 --resume c", "--ticks 299: the checkpoint's run has done 300 already"},
      {args + " --ticks 600 --checkpoint-every 100", "--checkpoint-every requires --checkpoint"},
      {args + " --ticks 600 --checkpoint-every 0 --checkpoint d", "--checkpoint-every must be at least 1"},
      {args + " --ticks 600 --checkpoint o", "--checkpoint: 'o' is a directory"},
      {args + " --ticks 600 --checkpoint nowhere/c", "--checkpoint: no folder 'nowhere'"},
      {args + " --ticks 600 --checkpoint ./o.tsv", "--checkpoint: './o.tsv' is also the --dump-state file"},
      {args + " --ticks 600 --resume c --runs 2", "--resume continues a single run: not with --runs"},
      {args + " --ticks 600 --resume c --no-learning-files", "--no-learning-files differs"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args), 2) << c.args << ": " << errors;
    EXPECT_NE(errors.find(c.message), std::string::npos) << c.args << ": " << errors;
    EXPECT_EQ(Tree(dir / "o"), before) << c.args;
    EXPECT_EQ(Read("o.tsv"), "keep me") << c.args;
  }

  // The files a resume would go on from must be there as the checkpoint left them.
  fs::remove(dir / "o" / "statistics.txt");
  EXPECT_EQ(Run(args + " --ticks 600 --resume c"), 2);
  EXPECT_NE(errors.find("statistics.txt: missing"), std::string::npos) << errors;
  EXPECT_EQ(Read("o.tsv"), "keep me");
}
