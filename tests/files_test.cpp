// Reward-mode switch, swarm learning files, their folder, and best_prey.txt.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "Batch.h"
#include "Mounts.h"
#include "TestWorld.h"
#include "bot/LearningFiles.h"
#include "bot/Prey.h"
#include "stats/SensorData.h"
#include "stats/Statistics.h"
#include "sim/Driver.h"

namespace fs = std::filesystem;

namespace {

// One call each on a swarm file of its own: opens the file, writes, closes it.
void CreateSwarmFile(World& world, const fs::path& output_dir, int swarm_number) {
  SwarmFile file;
  file.Create(world, output_dir, swarm_number);
  file.Release(world);
}

void AppendSwarmRows(World& world, const fs::path& output_dir, int swarm_number, BehaviorState& behavior) {
  SwarmFile file;
  file.AppendRows(world, output_dir, swarm_number, behavior);
  file.Release(world);
}

class LearningFilesTest : public ::testing::Test {
 protected:
  std::unique_ptr<World> world = MakeTestWorld();
  TempDir dir;
  fs::path folder = dir / kLearningFolderName;

  TestThing& Add(EThingType type, int reproduced = 0) {
    TestThing* t = world->Emplace<TestThing>({0, 0}, 13.0, 0.0, type);
    t->num_times_reproduced = reproduced;
    return *t;
  }
  fs::path SwarmFile(int n) const { return folder / SwarmFileName(n); }
};

// How many of this process's descriptors are open on `file`.
int OpenDescriptorsOn(const fs::path& file) {
  std::error_code ec;
  const fs::path target = fs::canonical(file, ec);
  int n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (!ec && fs::read_symlink(entry.path(), link_ec) == target) ++n;
  }
  return n;
}

std::string Failure(const World& world) {
  return world.output_failure ? world.output_failure->Message() : "(none)";
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "|";
  return s;
}

}  // namespace

// ---------------------------------------------------------------- reward mode

TEST_F(LearningFilesTest, SwitchResetsBotTablesOnlyAndClassicalSetsTheReference) {
  TestThing& bot = Add(ttBot);
  TestThing& adversary = Add(ttAdversary);
  for (TestThing* t : {&bot, &adversary}) {
    for (TableRow& row : t->behavior.table) row = {0.5, 0.2, 1.0, -0.7};
    t->behavior.reference_reward = 0.3;
  }

  SwitchRewardMode(*world, rmPatternBased, dir.path());
  EXPECT_EQ(world->reward_mode, rmPatternBased);
  EXPECT_EQ(bot.behavior.reference_reward, 0.3);  // only the Classical button sets it
  for (const TableRow& row : bot.behavior.table) {
    EXPECT_EQ(row.prob, 0.01);
    EXPECT_EQ(row.reward, 0.01);
    EXPECT_EQ(row.decided, 0.0);
    EXPECT_EQ(row.preference, 0.01);
  }

  bot.behavior.table[4].prob = 0.9;
  SwitchRewardMode(*world, rmClassical, dir.path());
  EXPECT_EQ(world->reward_mode, rmClassical);
  EXPECT_EQ(bot.behavior.reference_reward, 0.5);
  EXPECT_EQ(bot.behavior.table[4].prob, 0.01);
  // Not a bot: untouched by either button.
  EXPECT_EQ(adversary.behavior.reference_reward, 0.3);
  EXPECT_EQ(adversary.behavior.table[4].prob, 0.5);
}

TEST_F(LearningFilesTest, SwitchDeletesTableFileButNotAFolderOrALinkTarget) {
  for (RewardMode mode : {rmPatternBased, rmClassical}) {
    WriteFile(dir / kTableFileName, "old");
    SwitchRewardMode(*world, mode, dir.path());
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / kTableFileName)));
  }
  // A link goes, its target stays.
  WriteFile(dir / "target", "keep");
  fs::create_symlink(dir / "target", dir / kTableFileName);
  SwitchRewardMode(*world, rmClassical, dir.path());
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / kTableFileName)));
  EXPECT_EQ(ReadFile(dir / "target"), "keep");
  // A folder of that name is not a file to delete.
  fs::create_directory(dir / kTableFileName);
  SwitchRewardMode(*world, rmPatternBased, dir.path());
  EXPECT_TRUE(fs::is_directory(dir / kTableFileName));
}

// ------------------------------------------------------- folder preparation

TEST_F(LearningFilesTest, PrepareCreatesTheFolder) {
  PrepareLearningFolder(dir.path());
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder)));
}

TEST_F(LearningFilesTest, PrepareDeletesOnlyRegularTxtFilesDirectlyInside) {
  fs::create_directory(folder);
  WriteFile(folder / "SwarmFile_1.txt", "x");
  WriteFile(folder / "notes.txt", "x");
  WriteFile(folder / "keep.tab", "x");
  WriteFile(folder / "keep.TXT", "x");
  WriteFile(folder / "keep.txt.bak", "x");
  fs::create_directory(folder / "sub.txt");
  WriteFile(folder / "sub.txt" / "inner.txt", "x");
  WriteFile(dir / "outside.txt", "outside");
  fs::create_symlink(dir / "outside.txt", folder / "link.txt");
  fs::create_symlink(dir / "missing", folder / "dangling.txt");

  PrepareLearningFolder(dir.path());

  EXPECT_FALSE(fs::exists(folder / "SwarmFile_1.txt"));
  EXPECT_FALSE(fs::exists(folder / "notes.txt"));
  for (const char* kept : {"keep.tab", "keep.TXT", "keep.txt.bak", "sub.txt/inner.txt"})
    EXPECT_TRUE(fs::exists(folder / kept)) << kept;
  // Links are never followed nor removed.
  EXPECT_TRUE(fs::is_symlink(folder / "link.txt"));
  EXPECT_TRUE(fs::is_symlink(folder / "dangling.txt"));
  EXPECT_EQ(ReadFile(dir / "outside.txt"), "outside");
}

// When Learning_Output is not a real folder nothing is deleted, and no swarm
// file is written through it.
TEST_F(LearningFilesTest, NotARealFolderIsLeftAloneEverywhere) {
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directory(elsewhere);
  WriteFile(elsewhere / "short.txt", "one line");

  struct Case {
    const char* name;
    void (*make)(const fs::path& folder, const fs::path& elsewhere);
    const char* reason;
  };
  const Case cases[] = {
      {"link to a folder", [](const fs::path& f, const fs::path& e) { fs::create_directory_symlink(e, f); },
       "is a symbolic link"},
      {"regular file", [](const fs::path& f, const fs::path&) { WriteFile(f, "a file"); }, "is not a folder"},
      {"dangling link", [](const fs::path& f, const fs::path& e) { fs::create_symlink(e / "none", f); },
       "is a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(folder, elsewhere);
    const auto before = fs::symlink_status(folder).type();
    const std::string failure = folder.string() + ": " + c.reason;

    const auto prepared = PrepareLearningFolder(dir.path());
    ASSERT_TRUE(prepared.has_value());
    EXPECT_EQ(prepared->Message(), failure);
    world->output_failure.reset();
    world->swarm_row_counter = 5;
    CreateSwarmFile(*world, dir.path(), 1);
    EXPECT_EQ(world->swarm_row_counter, 0);  // the leadership starts all the same
    BehaviorState b;
    b.table[4].preference = -1.0;
    AppendSwarmRows(*world, dir.path(), 1, b);
    EXPECT_EQ(b.table[4].preference, -1.0);  // no file, no clamp
    EXPECT_EQ(world->swarm_row_counter, 0);
    EXPECT_EQ(Failure(*world), failure);  // the leader's file, reported
    world->output_failure.reset();
    EXPECT_FALSE(PruneLearningFolder(dir.path()).has_value());

    EXPECT_EQ(fs::symlink_status(folder).type(), before);
    EXPECT_EQ(ReadFile(elsewhere / "short.txt"), "one line");
    EXPECT_FALSE(fs::exists(elsewhere / SwarmFileName(1)));
    EXPECT_FALSE(fs::exists(elsewhere / "none"));
    fs::remove(folder);
  }
}

// ---------------------------------------------------------------- swarm files

TEST_F(LearningFilesTest, PatternBasedFileAfterOneLeaderStep) {
  PrepareLearningFolder(dir.path());
  world->swarm_row_counter = 42;
  CreateSwarmFile(*world, dir.path(), 3);
  EXPECT_EQ(world->swarm_row_counter, 0);
  EXPECT_EQ(ReadLines(SwarmFile(3)).size(), 8u);

  BehaviorState b;
  b.success = 1;
  b.perception = 3;
  b.table[4] = {0.02, 0.011, 1.0, 0.01};
  AppendSwarmRows(*world, dir.path(), 3, b);

  EXPECT_EQ(ReadFile(SwarmFile(3)),
            "Table \"SwarmFile_3.txt\"\n"
            "Features 6\n\"s\"\n\"pc\"\n\"a\"\n\"p\"\n\"r\"\n\"d\"\n"
            "x0 1 3 4 0.02 0.011 1 \n"
            "x1 1 3 5 0.01 0.01 0 \n"
            "x2 1 3 7 0.01 0.01 0 \n"
            "x3 1 3 8 0.01 0.01 0 \n"
            "x4 1 3 10 0.01 0.01 0 \n"
            "x5 1 3 11 0.01 0.01 0 ");
  EXPECT_EQ(ReadLines(SwarmFile(3)).size(), 14u);
  EXPECT_EQ(world->swarm_row_counter, 6);

  AppendSwarmRows(*world, dir.path(), 3, b);
  const auto lines = ReadLines(SwarmFile(3));
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[14], "x6 1 3 4 0.02 0.011 1 ");
}

TEST_F(LearningFilesTest, ClassicalFileAfterOneLeaderStep) {
  PrepareLearningFolder(dir.path());
  world->reward_mode = rmClassical;
  CreateSwarmFile(*world, dir.path(), 12);

  BehaviorState b;
  b.success = 0;
  b.perception = 9;
  for (TableRow& row : b.table) row = {1.0 / 6.0, 0.5, 0.0, 0.25};
  b.table[10].decided = 1.0;
  AppendSwarmRows(*world, dir.path(), 12, b);

  const auto lines = ReadLines(SwarmFile(12));
  ASSERT_EQ(lines.size(), 15u) << Joined(lines);
  EXPECT_EQ(lines[0], "Table \"SwarmFile_12.txt\"");
  EXPECT_EQ(lines[1], "Features 7");
  EXPECT_EQ(lines[5], "\"Pi\"");
  EXPECT_EQ(lines[8], "\"d\"");
  EXPECT_EQ(lines[9], "x0 0 9 4 0.166667 0.5 0.25 0 ");
  EXPECT_EQ(lines[13], "x4 0 9 10 0.166667 0.5 0.25 1 ");
}

// Rows follow the mode at writing time, the header the mode at creation.
TEST_F(LearningFilesTest, ModeSwitchedWhileLeadingChangesOnlyTheRows) {
  PrepareLearningFolder(dir.path());
  CreateSwarmFile(*world, dir.path(), 1);
  world->reward_mode = rmClassical;
  BehaviorState b;
  AppendSwarmRows(*world, dir.path(), 1, b);
  const auto lines = ReadLines(SwarmFile(1));
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[1], "Features 6");
  EXPECT_EQ(lines[8], "x0 0 0 4 0.01 0.01 0.01 0 ");
}

TEST_F(LearningFilesTest, ClampSetsValuesBelowAThousandthToZeroInTheTable) {
  PrepareLearningFolder(dir.path());
  world->reward_mode = rmClassical;
  CreateSwarmFile(*world, dir.path(), 1);
  BehaviorState b;
  b.table[4] = {0.0009, 0.001, -0.0, -0.3};
  b.table[0].reward = -2.0;  // never written, clamped all the same
  AppendSwarmRows(*world, dir.path(), 1, b);

  EXPECT_EQ(ReadLines(SwarmFile(1))[9], "x0 0 0 4 0 0.001 0 0 ");
  EXPECT_EQ(b.table[4].prob, 0.0);
  EXPECT_EQ(b.table[4].reward, 0.001);
  EXPECT_EQ(b.table[4].preference, 0.0);
  EXPECT_EQ(b.table[0].reward, 0.0);
}

// A swarm file name that is a link inside the real folder is not written
// through: preparation keeps links, so one could otherwise redirect a write.
TEST_F(LearningFilesTest, SwarmFileLinkIsNotWrittenThrough) {
  PrepareLearningFolder(dir.path());
  WriteFile(dir / "precious", "keep");
  fs::create_symlink(dir / "precious", SwarmFile(1));
  CreateSwarmFile(*world, dir.path(), 1);
  BehaviorState b;
  AppendSwarmRows(*world, dir.path(), 1, b);
  EXPECT_EQ(ReadFile(dir / "precious"), "keep");
  EXPECT_EQ(world->swarm_row_counter, 0);
  EXPECT_EQ(Failure(*world), SwarmFile(1).string() + ": is a symbolic link");
}

// The leader's file stays open while it leads, and its rows are on disk
// after every step: the same bytes as a file opened for every row.
TEST_F(LearningFilesTest, ALeadersFileStaysOpenWhileItLeads) {
  PrepareLearningFolder(dir.path());
  world->output_dir = dir.path();
  CPrey* bot = world->Emplace<CPrey>({100, 100}, kBotRadius, 0.0);
  bot->swarm_state = ssInSwarm;
  bot->swarm_members = {7};
  bot->leader = true;
  bot->swarm_number = 1;
  bot->swarm_file.Create(*world, dir.path(), 1);
  EXPECT_EQ(OpenDescriptorsOn(SwarmFile(1)), 1);
  bot->PerformBehavior();
  const std::string one_step = ReadFile(SwarmFile(1));
  EXPECT_EQ(ReadLines(SwarmFile(1)).size(), 14u);

  // Moved away, the file goes on growing where it is: it was not reopened.
  fs::rename(SwarmFile(1), folder / "moved.txt");
  bot->PerformBehavior();
  EXPECT_FALSE(fs::exists(SwarmFile(1)));
  EXPECT_EQ(ReadLines(folder / "moved.txt").size(), 20u);
  fs::rename(folder / "moved.txt", SwarmFile(1));

  // Closed (as in a world restored from a checkpoint), it is reopened for
  // appending: the same bytes as if it had stayed open.
  bot->swarm_file.Close(*world);
  EXPECT_EQ(OpenDescriptorsOn(SwarmFile(1)), 0);
  bot->PerformBehavior();
  EXPECT_EQ(OpenDescriptorsOn(SwarmFile(1)), 1);
  const auto lines = ReadLines(SwarmFile(1));
  ASSERT_EQ(lines.size(), 26u);
  EXPECT_EQ(lines[20].substr(0, 4), "x12 ");
  EXPECT_EQ(ReadFile(SwarmFile(1)).substr(0, one_step.size()), one_step);
  EXPECT_FALSE(world->output_failure.has_value()) << Failure(*world);
}

// Closed when the leadership ends, when the bot leaves the world, when the
// world is cleared, and before pruning.
TEST_F(LearningFilesTest, ALeadersFileClosesWhenTheLeadershipEnds) {
  PrepareLearningFolder(dir.path());
  world->output_dir = dir.path();
  const auto leader = [&](int number) {
    CPrey* bot = world->Emplace<CPrey>({100.0 * number, 100}, kBotRadius, 0.0);
    bot->swarm_state = ssInSwarm;
    bot->swarm_members = {7};
    bot->leader = true;
    bot->swarm_number = number;
    bot->swarm_file.Create(*world, dir.path(), number);
    bot->PerformBehavior();
    EXPECT_EQ(OpenDescriptorsOn(SwarmFile(number)), 1);
    return bot;
  };

  CPrey* follower = leader(1);
  follower->inbox = {packet{}};
  follower->inbox[0].phase = phSwarm;
  follower->inbox[0].message = smFollow;
  follower->PerformBehavior();
  EXPECT_FALSE(follower->leader);
  EXPECT_EQ(OpenDescriptorsOn(SwarmFile(1)), 0);

  leader(2);
  world->Remove(world->Things().back().get());  // gone from the world
  EXPECT_EQ(OpenDescriptorsOn(SwarmFile(2)), 0);

  CPrey* renewed = leader(3);
  renewed->swarm_number = 4;
  renewed->swarm_file.Create(*world, dir.path(), 4);  // a new leadership closes the old file
  EXPECT_EQ(OpenDescriptorsOn(SwarmFile(3)), 0);
  EXPECT_EQ(OpenDescriptorsOn(SwarmFile(4)), 1);

  leader(5);
  CloseSwarmFiles(*world);
  EXPECT_EQ(OpenDescriptorsOn(SwarmFile(4)), 0);
  EXPECT_EQ(OpenDescriptorsOn(SwarmFile(5)), 0);

  leader(6);
  world->ClearAll();
  EXPECT_EQ(OpenDescriptorsOn(SwarmFile(6)), 0);
  EXPECT_FALSE(world->output_failure.has_value()) << Failure(*world);
}

// A file that failed is reported once; its leader goes on as one whose file
// does not open (no rows, no clamp), and the next leadership tries afresh.
TEST_F(LearningFilesTest, AFailedSwarmFileIsReportedOnceAndWrittenNoMore) {
  PrepareLearningFolder(dir.path());
  fs::create_directory(SwarmFile(1));
  ::SwarmFile file;
  file.Create(*world, dir.path(), 1);
  EXPECT_EQ(Failure(*world), SwarmFile(1).string() + ": Is a directory");
  world->output_failure.reset();
  BehaviorState b;
  b.table[4].prob = 0.0001;
  file.AppendRows(*world, dir.path(), 1, b);
  file.AppendRows(*world, dir.path(), 1, b);
  EXPECT_FALSE(world->output_failure.has_value());
  EXPECT_EQ(b.table[4].prob, 0.0001);
  EXPECT_TRUE(fs::is_directory(SwarmFile(1)));

  file.Create(*world, dir.path(), 2);
  file.AppendRows(*world, dir.path(), 2, b);
  EXPECT_EQ(ReadLines(SwarmFile(2)).size(), 14u);
  EXPECT_EQ(b.table[4].prob, 0.0);
  EXPECT_FALSE(world->output_failure.has_value()) << Failure(*world);
}

// A file that opened and then failed (its header on a full disk) gets no
// byte more, but its leader's steps go on as with room: the table clamped,
// six row labels taken each step, which the next leader's rows follow.
TEST_F(LearningFilesTest, AFileThatOpenedAndFailedStillClampsAndCounts) {
  TestMount disk(dir / "disk", "4k");
  SKIP_UNLESS_MOUNTED(disk);
  PrepareLearningFolder(disk.path());
  WriteFile(disk.path() / "filler", std::string(4096, 'f'));
  ::SwarmFile file;
  file.Create(*world, disk.path(), 1);
  const fs::path made = disk.path() / kLearningFolderName / SwarmFileName(1);
  EXPECT_EQ(Failure(*world), made.string() + ": No space left on device");
  BehaviorState b;
  b.table[4].prob = 0.0001;
  file.AppendRows(*world, disk.path(), 1, b);
  EXPECT_EQ(b.table[4].prob, 0.0);
  b.table[5].reward = 0.0002;
  file.AppendRows(*world, disk.path(), 1, b);
  EXPECT_EQ(b.table[5].reward, 0.0);
  EXPECT_EQ(world->swarm_row_counter, 12);
  file.Release(*world);
  EXPECT_EQ(ReadFile(made), "");
}

// The leaders' rows are the bytes a stream with its default flags writes,
// whatever the numbers: checked against one on many random tables.
TEST_F(LearningFilesTest, RowsAreWrittenAsAStreamWritesThem) {
  std::mt19937_64 rng(8);
  const double specials[] = {0.0, -0.0, 0.5, 1.0 / 3.0, 0.0015, 0.00015, 1e-5, 9.999995e-5, 123456.5,
                             999999.5, 1e6, 1e21, 5e-324, 2.2250738585072014e-308,
                             std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::quiet_NaN()};
  std::size_t next_special = 0;
  const auto value = [&]() -> double {
    switch (rng() % 4) {
      case 0:
        if (next_special < std::size(specials)) return specials[next_special++];
        [[fallthrough]];
      case 1: {  // any bit pattern: NaNs, infinities, subnormals
        const std::uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
      }
      case 2:  // short decimals, where the rounding ties are
        return static_cast<double>(static_cast<std::int64_t>(rng() % 20000001) - 10000000) /
               std::pow(10.0, static_cast<double>(rng() % 12));
      default:
        return std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 200) - 150);
    }
  };
  const int ints[] = {0, -1, 7, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};

  PrepareLearningFolder(dir.path());
  for (const RewardMode mode : {rmPatternBased, rmClassical}) {
    SCOPED_TRACE(mode == rmClassical ? "Classical" : "Pattern-Based");
    world->reward_mode = mode;
    ::SwarmFile file;
    file.Create(*world, dir.path(), 1);
    std::string expected = ReadFile(SwarmFile(1));
    world->swarm_row_counter = std::numeric_limits<int>::max() - 2000;
    for (int step = 0; step < 200; ++step) {
      BehaviorState b;
      b.column_count = 0;  // no clamp: every value is written as drawn
      b.success = step < 5 ? ints[step] : static_cast<int>(rng());
      b.perception = step < 5 ? ints[4 - step] : static_cast<int>(rng() % 10);
      for (TableRow& row : b.table) row = {value(), value(), value(), value()};
      std::ostringstream rows;
      int label = world->swarm_row_counter;
      for (const int i : {4, 5, 7, 8, 10, 11}) {
        const TableRow& row = b.table[static_cast<std::size_t>(i)];
        rows << "\nx" << label++ << ' ' << b.success << ' ' << b.perception << ' ' << i << ' ' << row.prob << ' '
             << row.reward << ' ';
        if (mode == rmClassical) rows << row.preference << ' ';
        rows << row.decided << ' ';
      }
      expected += rows.str();
      file.AppendRows(*world, dir.path(), 1, b);
    }
    file.Close(*world);
    EXPECT_EQ(ReadFile(SwarmFile(1)), expected);
  }
  EXPECT_FALSE(world->output_failure.has_value()) << Failure(*world);
}

// ------------------------------------------------ the folder kept open

// The world keeps Learning_Output open for all its leaders' files, and lets
// it go when the files are closed for good or the world is cleared.
TEST_F(LearningFilesTest, TheFolderIsKeptOpenForEveryLeadersFile) {
  PrepareLearningFolder(dir.path());
  EXPECT_EQ(OpenDescriptorsOn(folder), 0);
  for (int n = 1; n <= 3; ++n) {
    CreateSwarmFile(*world, dir.path(), n);
    EXPECT_EQ(OpenDescriptorsOn(folder), 1);
  }
  CloseSwarmFiles(*world);
  EXPECT_EQ(OpenDescriptorsOn(folder), 0);
  CreateSwarmFile(*world, dir.path(), 4);
  EXPECT_EQ(OpenDescriptorsOn(folder), 1);
  world->ClearAll();
  EXPECT_EQ(OpenDescriptorsOn(folder), 0);
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(ReadLines(SwarmFile(n)).size(), 8u);
  EXPECT_FALSE(world->output_failure.has_value()) << Failure(*world);
}

// Whatever the user does to the folder while leaders write, a new file goes
// where the folder's path leads today, never into the folder kept before:
// a folder moved away (even out of the output folder) gets no new file.
TEST_F(LearningFilesTest, ANewFileGoesWhereTheFolderPathLeads) {
  const fs::path moved = dir / "moved";
  const fs::path outside = dir / "elsewhere" / "moved";
  fs::create_directory(dir / "elsewhere");
  struct Case {
    const char* name;
    void (*change)(const fs::path& folder, const fs::path& moved, const fs::path& outside);
    const char* reason;  // empty: the new folder at the path gets the file
  };
  const Case cases[] = {
      {"renamed", [](const fs::path& f, const fs::path& m, const fs::path&) { fs::rename(f, m); },
       "No such file or directory"},
      {"renamed, a new folder in its place",
       [](const fs::path& f, const fs::path& m, const fs::path&) {
         fs::rename(f, m);
         fs::create_directory(f);
       },
       ""},
      {"moved out, a link to it in its place",
       [](const fs::path& f, const fs::path&, const fs::path& o) {
         fs::rename(f, o);
         fs::create_directory_symlink(o, f);
       },
       "is a symbolic link"},
      {"deleted", [](const fs::path& f, const fs::path&, const fs::path&) { fs::remove_all(f); },
       "No such file or directory"},
      {"deleted and made again",
       [](const fs::path& f, const fs::path&, const fs::path&) {
         fs::remove_all(f);
         fs::create_directory(f);
       },
       ""},
      {"a file in its place",
       [](const fs::path& f, const fs::path& m, const fs::path&) {
         fs::rename(f, m);
         WriteFile(f, "a file");
       },
       "is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(PrepareLearningFolder(dir.path()).has_value());
    ::SwarmFile leader;  // a leader whose file is open goes on writing it
    leader.Create(*world, dir.path(), 1);
    ASSERT_EQ(OpenDescriptorsOn(folder), 1);

    c.change(folder, moved, outside);
    CreateSwarmFile(*world, dir.path(), 2);
    if (*c.reason == '\0') {
      EXPECT_FALSE(world->output_failure.has_value()) << Failure(*world);
      EXPECT_EQ(ReadLines(SwarmFile(2)).size(), 8u);
      EXPECT_EQ(OpenDescriptorsOn(folder), 1);  // the new folder, kept
    } else {
      EXPECT_EQ(Failure(*world), folder.string() + ": " + c.reason);
    }
    for (const fs::path& old : {moved, outside}) {
      EXPECT_FALSE(fs::exists(old / SwarmFileName(2)));
      EXPECT_EQ(fs::exists(old / SwarmFileName(1)), fs::exists(old));  // the first file went along
    }

    BehaviorState b;
    leader.AppendRows(*world, dir.path(), 1, b);
    leader.Close(*world);
    world->output_failure.reset();
    world->ClearAll();
    for (const fs::path& gone : {folder, moved, outside}) fs::remove_all(gone);
  }
}

// Another output folder (the runner's --out, another world's) has its own
// Learning_Output: the folder kept for the first is not used for it.
TEST_F(LearningFilesTest, AnotherOutputFolderGetsItsOwnFiles) {
  TempDir other;
  PrepareLearningFolder(dir.path());
  PrepareLearningFolder(other.path());
  CreateSwarmFile(*world, dir.path(), 1);
  CreateSwarmFile(*world, other.path(), 2);
  CreateSwarmFile(*world, dir.path(), 3);
  EXPECT_TRUE(fs::exists(SwarmFile(1)));
  EXPECT_FALSE(fs::exists(SwarmFile(2)));
  EXPECT_TRUE(fs::exists(other / kLearningFolderName / SwarmFileName(2)));
  EXPECT_TRUE(fs::exists(SwarmFile(3)));
  EXPECT_FALSE(fs::exists(other / kLearningFolderName / SwarmFileName(3)));
  EXPECT_FALSE(world->output_failure.has_value()) << Failure(*world);
}

// ------------------------------------------------------------------- pruning

TEST_F(LearningFilesTest, PruneDeletesFilesOfNineLinesOrFewer) {
  const std::string eight = "1\n2\n3\n4\n5\n6\n7\n8";
  const std::string nine = eight + "\n9";
  const std::string ten = nine + "\n10";
  const std::string nine_crlf = "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n";
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {eight, true},
      {nine, true},
      {nine + "\n", true},
      {nine_crlf, true},
      {std::string(9, '\n'), true},
      {ten, false},
      {ten + "\n", false},
      {nine_crlf + "10\r\n", false},
      {std::string(10, '\n'), false},
      {std::string(100000, 'x') + "\n" + ten, false},
  };
  fs::create_directory(folder);
  for (std::size_t i = 0; i < cases.size(); ++i)
    WriteFile(folder / ("f" + std::to_string(i) + ".txt"), cases[i].first);
  WriteFile(folder / "short.dat", "1");

  PruneLearningFolder(dir.path());
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(fs::exists(folder / ("f" + std::to_string(i) + ".txt")), !cases[i].second) << "case " << i;
  EXPECT_TRUE(fs::exists(folder / "short.dat"));
}

TEST_F(LearningFilesTest, PruneKeepsLinksAndFolders) {
  fs::create_directory(folder);
  WriteFile(dir / "outside.txt", "1");
  fs::create_symlink(dir / "outside.txt", folder / "link.txt");
  fs::create_directory(folder / "sub.txt");
  WriteFile(folder / "sub.txt" / "inner.txt", "1");
  PruneLearningFolder(dir.path());
  EXPECT_TRUE(fs::is_symlink(folder / "link.txt"));
  EXPECT_EQ(ReadFile(dir / "outside.txt"), "1");
  EXPECT_TRUE(fs::exists(folder / "sub.txt" / "inner.txt"));
}

TEST_F(LearningFilesTest, PruneRemovesHeaderOnlySwarmFilesAndKeepsThoseWithRows) {
  PrepareLearningFolder(dir.path());
  CreateSwarmFile(*world, dir.path(), 1);  // Pattern-Based header: 8 lines
  world->reward_mode = rmClassical;
  CreateSwarmFile(*world, dir.path(), 2);  // Classical header: 9 lines
  CreateSwarmFile(*world, dir.path(), 3);
  BehaviorState b;
  AppendSwarmRows(*world, dir.path(), 3, b);
  PruneLearningFolder(dir.path());
  EXPECT_FALSE(fs::exists(SwarmFile(1)));
  EXPECT_FALSE(fs::exists(SwarmFile(2)));
  EXPECT_TRUE(fs::exists(SwarmFile(3)));
}

// ---------------------------------------------------------------- parameters

TEST_F(LearningFilesTest, FindBestBot) {
  EXPECT_EQ(FindBestBot(world->Things()), nullptr);
  Add(ttBot, 0);
  Add(ttAdversary, 9);  // not a bot
  EXPECT_EQ(FindBestBot(world->Things()), nullptr);  // nobody reproduced
  Add(ttBot, 2);
  TestThing& first_of_three = Add(ttBot, 3);
  Add(ttBot, 1);
  Add(ttBot, 3);
  EXPECT_EQ(FindBestBot(world->Things()), &first_of_three);
}

TEST_F(LearningFilesTest, WriteParametersOfADefaultThing) {
  std::ostringstream out;
  WriteParameters(out, Add(ttBot));
  std::string motion;
  for (int i = 0; i < 5; ++i) motion += "-0.0981748 0.0981748 5 -5 ";
  EXPECT_EQ(out.str(), " 160 3.14159 5 0.0981748 " + motion +
                           "80 999 10 3 5 5 80 999 16 3 0 5 80 999 13 3 10 5 80 999 19 3 15 5 ");
}

TEST_F(LearningFilesTest, ParametersRoundTripInListOrder) {
  TestThing& source = Add(ttBot);
  for (std::size_t i = 0; i < source.parameters.size(); ++i)
    *source.parameters[i] = 0.5 + static_cast<double>(i);
  std::stringstream text;
  WriteParameters(text, source);
  TestThing& copy = Add(ttBot);
  ReadParameters(text, copy);
  ASSERT_EQ(copy.parameters.size(), static_cast<std::size_t>(kParameterCount));
  for (std::size_t i = 0; i < copy.parameters.size(); ++i)
    EXPECT_EQ(*copy.parameters[i], *source.parameters[i]);
  EXPECT_EQ(copy.go_to_bot.move_backward, 15.5);  // #16
  EXPECT_EQ(copy.adversary_prototype.temperature_spread, 47.5);  // #48
}

TEST_F(LearningFilesTest, ShortOrMalformedInputLoadsTheNumbersBeforeTheFirstBadOne) {
  struct Case {
    std::string text;
    std::size_t loaded;
  };
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += "7 ";
  const Case cases[] = {
      {"", 0},
      {"7", 1},
      {" 7 7 7 ", 3},
      {"7\r\n7\r\n7\r\n", 3},  // CR LF is whitespace
      {"7\t7\n\n7", 3},
      {"7 7 x 7", 2},
      {"7 7 - 7", 2},
      {"7 1e999 7", 1},  // out of range is not a number
      {"7 nan 7", 1},
      {fifty, 48},
  };
  for (const Case& c : cases) {
    TestThing& t = Add(ttBot);
    std::vector<double> defaults;
    for (const double* p : t.parameters) defaults.push_back(*p);
    std::istringstream in(c.text);
    ReadParameters(in, t);
    for (std::size_t i = 0; i < t.parameters.size(); ++i)
      EXPECT_EQ(*t.parameters[i], i < c.loaded ? 7.0 : defaults[i]) << "'" << c.text << "' #" << i + 1;
  }
}

// ------------------------------------------------------------- best_prey.txt

TEST_F(LearningFilesTest, SaveWithoutABestBotLeavesTheFileAlone) {
  WriteFile(dir / kBestBotFileName, "previous");
  Add(ttBot, 0);
  EXPECT_FALSE(SaveBestBot(*world, dir.path()));
  EXPECT_EQ(ReadFile(dir / kBestBotFileName), "previous");
}

TEST_F(LearningFilesTest, SaveWritesTheBestAndLoadReadsItBack) {
  Add(ttBot, 1).sensor_range = 99.0;
  TestThing& best = Add(ttBot, 4);
  best.sensor_range = 123.25;
  best.run_away.move_forward = 7.5;
  best.bot_prototype.range_centre = 60.0;
  ASSERT_TRUE(SaveBestBot(*world, dir.path()));
  std::ostringstream expected;
  WriteParameters(expected, best);
  EXPECT_EQ(ReadFile(dir / kBestBotFileName), expected.str());
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename(), kBestBotFileName);  // no temporary left

  TestThing& loaded = Add(ttBot);
  ASSERT_TRUE(LoadBestBotParameters(loaded, dir.path()));
  EXPECT_EQ(loaded.sensor_range, 123.25);
  EXPECT_EQ(loaded.run_away.move_forward, 7.5);
  EXPECT_EQ(loaded.bot_prototype.range_centre, 60.0);
  EXPECT_EQ(loaded.move_dist, 5.0);
}

TEST_F(LearningFilesTest, LoadFromAMissingOrShortFileKeepsTheRest) {
  TestThing& t = Add(ttBot);
  EXPECT_FALSE(LoadBestBotParameters(t, dir.path()));
  EXPECT_EQ(t.sensor_range, 160.0);
  WriteFile(dir / kBestBotFileName, " 100\r\n2.5\r\n");
  EXPECT_TRUE(LoadBestBotParameters(t, dir.path()));
  EXPECT_EQ(t.sensor_range, 100.0);
  EXPECT_EQ(t.sensor_combined_spread_angle, 2.5);
  EXPECT_EQ(t.move_dist, 5.0);
  // In its place a named pipe that no one writes to reads nothing, and
  // does not hang the tool.
  fs::remove(dir / kBestBotFileName);
  ASSERT_EQ(::mkfifo((dir / kBestBotFileName).c_str(), 0600), 0);
  TestThing& u = Add(ttBot);
  EXPECT_FALSE(LoadBestBotParameters(u, dir.path()));
  EXPECT_EQ(u.sensor_range, 160.0);
}

// The new file replaces the old one by rename: the old file's contents are
// never truncated in place, and a failure before the rename keeps them.
TEST_F(LearningFilesTest, SaveReplacesTheOldFileAtomically) {
  Add(ttBot, 1);
  const fs::path file = dir / kBestBotFileName;
  WriteFile(file, "previous");
  fs::create_hard_link(file, dir / "same-inode");
  ASSERT_TRUE(SaveBestBot(*world, dir.path()));
  EXPECT_NE(ReadFile(file), "previous");
  EXPECT_EQ(ReadFile(dir / "same-inode"), "previous");

  // The temporary's name taken by a folder: the write fails, the old file stays.
  WriteFile(file, "previous");
  fs::create_directory(dir / "best_prey.txt.tmp");
  WriteFile(dir / "best_prey.txt.tmp" / "x", "");
  EXPECT_FALSE(SaveBestBot(*world, dir.path()));
  EXPECT_EQ(ReadFile(file), "previous");
  EXPECT_EQ(Failure(*world), (dir / "best_prey.txt.tmp").string() + ": is a folder");
  EXPECT_TRUE(fs::exists(dir / "best_prey.txt.tmp" / "x"));
  world->output_failure.reset();

  // A link at the temporary's name is refused and left, never written through.
  fs::remove_all(dir / "best_prey.txt.tmp");
  WriteFile(dir / "target", "keep");
  fs::create_symlink(dir / "target", dir / "best_prey.txt.tmp");
  EXPECT_FALSE(SaveBestBot(*world, dir.path()));
  EXPECT_EQ(Failure(*world), (dir / "best_prey.txt.tmp").string() + ": is a symbolic link");
  EXPECT_EQ(ReadFile(dir / "target"), "keep");
  EXPECT_TRUE(fs::is_symlink(dir / "best_prey.txt.tmp"));
  EXPECT_EQ(ReadFile(file), "previous");
  world->output_failure.reset();
  fs::remove(dir / "best_prey.txt.tmp");
  ASSERT_TRUE(SaveBestBot(*world, dir.path()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "best_prey.txt.tmp")));
  EXPECT_FALSE(world->output_failure.has_value()) << Failure(*world);
}

// A link or folder in best_prey.txt's place is reported and left as it is.
TEST_F(LearningFilesTest, SaveLeavesALinkOrFolderInItsPlace) {
  Add(ttBot, 1);
  const fs::path file = dir / kBestBotFileName;
  WriteFile(dir / "target", "keep");
  fs::create_symlink(dir / "target", file);
  EXPECT_FALSE(SaveBestBot(*world, dir.path()));
  EXPECT_EQ(Failure(*world), file.string() + ": is a symbolic link");
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(ReadFile(dir / "target"), "keep");
  world->output_failure.reset();
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_FALSE(SaveBestBot(*world, dir.path()));
  EXPECT_EQ(Failure(*world), file.string() + ": is a folder");
  EXPECT_FALSE(fs::exists(dir / "best_prey.txt.tmp"));
}

// ------------------------------------------------------------ driver hooks

TEST(DriverLearningFiles, ConstructPreparesCloseSavesDestroyPrunes) {
  TempDir dir;
  auto world = MakeTestWorld();
  const fs::path folder = dir / kLearningFolderName;
  fs::create_directory(folder);
  WriteFile(folder / "SwarmFile_9.txt", std::string(50, '\n'));
  world->reward_mode = rmClassical;

  Driver driver(*world, dir.path(), 942, 479);
  driver.Construct();
  EXPECT_EQ(world->reward_mode, rmPatternBased);
  EXPECT_FALSE(fs::exists(folder / "SwarmFile_9.txt"));
  EXPECT_EQ(world->output_dir, dir.path());

  CreateSwarmFile(*world, world->output_dir, 1);
  CreateSwarmFile(*world, world->output_dir, 2);
  BehaviorState b;
  AppendSwarmRows(*world, world->output_dir, 2, b);
  driver.Close();
  EXPECT_FALSE(fs::exists(dir / kBestBotFileName));  // no bot reproduced
  world->Emplace<TestThing>({0, 0}, 13.0, 0.0, ttBot)->num_times_reproduced = 1;
  driver.Close();
  EXPECT_TRUE(fs::exists(dir / kBestBotFileName));

  driver.Destroy();
  EXPECT_FALSE(fs::exists(folder / SwarmFileName(1)));
  EXPECT_TRUE(fs::exists(folder / SwarmFileName(2)));
}

// Whatever stands in the place of the driver's files is reported and left
// alone; the run itself goes on as before.
TEST(DriverOutputFiles, LinksInThePlaceOfTheFilesAreReported) {
  TempDir dir;
  WriteFile(dir / "target", "keep");
  fs::create_symlink(dir / "target", dir / kStatisticsFileName);
  fs::create_symlink(dir / "target", dir / kSensorDataFileName);
  auto world = MakeTestWorld();
  Driver driver(*world, dir.path(), 942, 479);
  driver.Construct();
  EXPECT_EQ(Failure(*world), (dir / kStatisticsFileName).string() + ": is a symbolic link");
  world->output_failure.reset();
  driver.Iteration();  // tick 0: a statistics row, dropped without a second report
  EXPECT_FALSE(world->output_failure.has_value()) << Failure(*world);
  const std::uint64_t draws = world->rng.State();
  ExportSensorData(*world, dir.path());
  EXPECT_EQ(Failure(*world), (dir / kSensorDataFileName).string() + ": is a symbolic link");
  EXPECT_NE(world->rng.State(), draws);  // drawn all the same
  EXPECT_EQ(ReadFile(dir / "target"), "keep");
  EXPECT_TRUE(fs::is_symlink(dir / kStatisticsFileName));
}

// A timer event stops at the iteration that failed; the window pauses there.
TEST(DriverOutputFiles, ATimerEventStopsAtTheFailingIteration) {
  TempDir dir;
  auto world = MakeTestWorld();
  Driver driver(*world, dir.path(), 942, 479);
  driver.Construct();
  driver.controls.faster = true;
  driver.TimerTick();
  EXPECT_EQ(world->tick, 49u);
  world->ReportOutputFailure({"statistics.txt", "No space left on device"});
  driver.TimerTick();
  EXPECT_EQ(world->tick, 49u);
  world->output_failure.reset();
  driver.TimerTick();
  EXPECT_EQ(world->tick, 99u);
}

TEST(DriverOutputFiles, AReadOnlyFolderIsReportedAtStart) {
  TempDir dir;
  TestMount read_only(dir / "ro", "64k", true);
  SKIP_UNLESS_MOUNTED(read_only);
  auto world = MakeTestWorld();
  Driver driver(*world, read_only.path(), 942, 479);
  driver.Construct();
  EXPECT_EQ(Failure(*world), (read_only.path() / kStatisticsFileName).string() + ": Read-only file system");
  const auto prepared = PrepareLearningFolder(read_only.path());
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(prepared->Message(), (read_only.path() / kLearningFolderName).string() + ": Read-only file system");
}

// ------------------------------------------------------------------- runner

TEST(BatchLearningFiles, RewardOptionAndOutputFolder) {
  struct Case {
    const char* option;
    bool table_file_deleted;
  };
  const Case cases[] = {{"", false}, {"--reward pattern", false}, {"--reward classical", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    TempDir dir;
    WriteFile(dir / kTableFileName, "x");
    fs::create_directory(dir / kLearningFolderName);
    WriteFile(dir / kLearningFolderName / "old.txt", std::string(20, '\n'));
    const std::string out = " --ticks 1 --no-progress --out '" + dir.path().string() + "'";
    ASSERT_EQ(RunBatch(c.option + out), 0);
    EXPECT_EQ(fs::exists(dir / kTableFileName), !c.table_file_deleted);
    EXPECT_TRUE(fs::is_directory(dir / kLearningFolderName));
    EXPECT_FALSE(fs::exists(dir / kLearningFolderName / "old.txt"));
  }

  TempDir dir;
  EXPECT_EQ(RunBatch("--reward both --ticks 1 --out '" + (dir / "out").string() + "'"), 2);
  EXPECT_FALSE(fs::exists(dir / "out"));  // bad input writes nothing
}
