// Film frames from the runner: PNG pictures of the field, one after every N
// ticks, which change the run only as watching it in the window would.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "Locales.h"
#include "Mounts.h"
#include "RunnerFixture.h"

#ifdef SWARMFIELD_HAVE_FRAMES

namespace {

struct PngSize {
  std::uint32_t width = 0, height = 0;
};

// The size a PNG file's header gives, or 0 x 0 when it is no PNG.
PngSize ReadPngSize(const std::string& bytes) {
  const std::string signature = "\x89PNG\r\n\x1a\n";
  if (bytes.size() < 24 || bytes.compare(0, 8, signature) != 0 || bytes.compare(12, 4, "IHDR") != 0)
    return {};
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST_F(RunnerTest, FramesAfterEveryNTicksAreThePicturesOfTheField) {
  ASSERT_EQ(Run("--ticks 300 --clock sim --frames F --every 100"), 0) << errors;
  EXPECT_NE(errors.find(" in ., 3 frames in F; "), std::string::npos) << "the closing line names them: " << errors;
  EXPECT_EQ(Names(dir / "F"),
            (std::vector<std::string>{"frame-000001.png", "frame-000002.png", "frame-000003.png"}));
  for (const std::string& name : Names(dir / "F")) {
    const PngSize size = ReadPngSize(Read("F/" + name));
    EXPECT_EQ(size.width, 942u) << name;
    EXPECT_EQ(size.height, 479u) << name;
  }
  ASSERT_EQ(Run("--steps 5 --field 300x200 --frames G"), 0) << errors;
  EXPECT_EQ(Names(dir / "G").size(), 5u) << "every tick by default";
  EXPECT_EQ(ReadPngSize(Read("G/frame-000005.png")).width, 300u);
}

TEST_F(RunnerTest, FramesWithoutSonarLeaveTheRunAsItWas) {
  const std::string run = "--ticks 400 --seed 3 --clock sim --auto-pop-bots --auto-pop-adversaries ";
  ASSERT_EQ(Run(run + "--out a --dump-state plain.tsv"), 0) << errors;
  ASSERT_EQ(Run(run + "--out b --dump-state quiet.tsv --frames F --every 7 --frames-without-sonar"), 0)
      << errors;
  EXPECT_EQ(Read("quiet.tsv"), Read("plain.tsv"));
  EXPECT_EQ(Read("b/statistics.txt"), Read("a/statistics.txt"));
  EXPECT_EQ(Names(dir / "F").size(), 400u / 7u);
  // The sonar's drawing draws random numbers, as the window's does.
  ASSERT_EQ(Run(run + "--out c --dump-state sonar.tsv --frames S --every 7"), 0) << errors;
  EXPECT_NE(Read("sonar.tsv"), Read("plain.tsv"));
}

// Painting frames starts Qt, which takes the user's locale: the numbers of
// the dump keep their decimal point all the same.
TEST_F(RunnerTest, FramesKeepTheFilesOfACommaLocaleAsTheyWere) {
  const std::filesystem::path locales = MakeCommaLocale(dir);
  if (locales.empty()) GTEST_SKIP() << "localedef cannot build " << kCommaLocale;
  const std::string run = "LOCPATH=" + Quoted(locales) + " LC_ALL=" + kCommaLocale + " " + Quoted(SWARMFIELD_BATCH) +
                          " --no-progress --quiet --ticks 200 --seed 3 --auto-pop-bots ";
  const auto status = [&](const std::string& command) {
    const int s = std::system(("cd " + Quoted(dir) + " && " + command).c_str());
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  };
  ASSERT_EQ(status(run + "--out a --dump-state plain.tsv"), 0);
  ASSERT_EQ(status(run + "--out b --dump-state framed.tsv --frames F --every 50 --frames-without-sonar"), 0);
  EXPECT_EQ(Read("framed.tsv"), Read("plain.tsv"));
  EXPECT_NE(Read("framed.tsv").find("\t1.570796327\t"), std::string::npos) << "energy sources head up";
}

// A frames folder that cannot be made is an output failure, told with the
// system's reason before the run starts.
TEST_F(RunnerTest, AFramesFolderThatCannotBeMadeStopsTheRunAtOnce) {
  TestMount read_only(dir / "ro", "64k", true);
  SKIP_UNLESS_MOUNTED(read_only);
  EXPECT_EQ(Run("--ticks 300 --frames ro/F --every 100"), 1);
  EXPECT_EQ(errors, "swarmfield-batch: ro/F: Read-only file system\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "statistics.txt"));
}

// A frame that cannot be written stops the run as any output file does,
// with the frame's name and the system's reason.
TEST_F(RunnerTest, AFrameThatCannotBeWrittenSaysWhy) {
  TestMount disk(dir / "disk", "64k");
  SKIP_UNLESS_MOUNTED(disk);
  EXPECT_EQ(Run("--ticks 300 --frames disk"), 1);
  EXPECT_TRUE(std::regex_search(
      errors, std::regex("swarmfield-batch: disk/frame-0000[0-9]{2}\\.png: No space left on device; stopped after "
                         "[0-9]+ of 300 ticks\n")))
      << errors;
}

TEST_F(RunnerTest, BadFrameOptionsExitTwoBeforeAnything) {
  Write("file", "x");
  struct Case {
    std::string args, message;
  } cases[] = {
      {"--frames file", "not a directory"},
      {"--frames /dev/null/x", "--frames: '/dev/null/x' is inside '/dev/null', which is not a directory"},
      {"--frames F --every 0", "--every"},
      {"--frames F --every -3", "--every"},
      {"--every 5", "--every needs --frames"},
      {"--frames-without-sonar", "needs --frames"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run("--ticks 10 " + c.args), 2) << c.args;
    EXPECT_NE(errors.find(c.message), std::string::npos) << c.args << ": " << errors;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "F"));
  EXPECT_FALSE(std::filesystem::exists(dir / "statistics.txt"));
}

#else

TEST_F(RunnerTest, FramesNeedTheDesktopProgram) {
  EXPECT_EQ(Run("--ticks 10 --frames F"), 2);
  EXPECT_NE(errors.find("without the desktop program"), std::string::npos) << errors;
}

#endif
