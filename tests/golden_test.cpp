// Golden runs: fixed scenarios, seeds and the simulated clock through the
// runner; every file they leave is hashed and compared with the values
// committed here, so any change of behaviour shows. When a change is meant,
// the failure prints the new values to paste below.
//
// The values hold for this build's toolchain and C library (the maths
// functions are part of the result).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "Batch.h"

namespace fs = std::filesystem;

namespace {

std::uint64_t Fnv1a64(const std::string& bytes, std::uint64_t hash = 0xcbf29ce484222325ull) {
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::string Hex(std::uint64_t v) {
  std::ostringstream out;
  out << std::hex << v;
  return out.str();
}

// Every file below `dir`, by relative path, hashed; the swarm files folded
// into one entry (by name and content, in name order) with their count.
std::map<std::string, std::string> HashOutput(const fs::path& dir) {
  std::map<std::string, std::string> hashes;
  std::map<std::string, std::string> swarm_files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), dir).generic_string();
    if (name.rfind("Learning_Output/", 0) == 0)
      swarm_files[name] = ReadFile(entry.path());
    else
      hashes[name] = Hex(Fnv1a64(ReadFile(entry.path())));
  }
  std::uint64_t folded = Fnv1a64("");
  for (const auto& [name, text] : swarm_files) folded = Fnv1a64(text, Fnv1a64(name, folded));
  hashes["Learning_Output/*"] = std::to_string(swarm_files.size()) + " files " + Hex(folded);
  return hashes;
}

std::string Describe(const std::map<std::string, std::string>& hashes) {
  std::string text;
  for (const auto& [name, hash] : hashes) text += "      {\"" + name + "\", \"" + hash + "\"},\n";
  return text;
}

// Runs the runner on the simulated clock with `arguments`, writing into `out`.
void RunInto(const fs::path& out, const std::string& arguments) {
  const std::string all = "--clock sim --out " + Quoted(out) + " --dump-state " +
                          Quoted(out / "state.tsv") + " " + arguments;
  ASSERT_EQ(RunBatch(all), 0) << all;
}

constexpr const char* kScenario =
    "bot 200 200 0\n"
    "best-bot 240 200 3.14159 energy=60  # reproduces in its first step\n"
    "bot 300 250 1.0\n"
    "bot 320 260 2.0\n"
    "adversary 600 300 2.0\n"
    "wire 450 0\n"
    "nrg 220 230\n";

// Ten numbers, then something that is not one: the best bot loads the ten.
constexpr const char* kSavedBestBot = " 150 3.14159 6 0.1 -0.2 0.2 7 -7 -0.1 0.1 x 1 2 3";

struct GoldenCase {
  const char* name;
  const char* arguments;
  std::map<std::string, std::string> expected;
};

void CheckGolden(const GoldenCase& c, const std::function<void(const fs::path&)>& more = {}) {
  TempDir dir;
  WriteFile(dir / "scenario.txt", kScenario);
  const fs::path out = dir / "out";
  fs::create_directory(out);
  WriteFile(out / "best_prey.txt", kSavedBestBot);
  RunInto(out, std::string("--scenario '") + (dir / "scenario.txt").string() + "' " + c.arguments);
  const auto actual = HashOutput(out);
  EXPECT_EQ(actual, c.expected) << c.name << ": the files now hash to\n" << Describe(actual);
  if (more) more(out);
}

}  // namespace

TEST(Golden, PatternBasedRun) {
  CheckGolden({"pattern", "--seed 7 --ticks 3000 --auto-pop-bots --auto-pop-adversaries",
               {
                   {"best_prey.txt", "3ca50520b903937e"},
                   {"state.tsv", "c11d8a966ae34f75"},
                   {"statistics.txt", "c7e56d15b5a75deb"},
                   {"Learning_Output/*", "503 files b0bf42df50baaec5"},
               }});
}

TEST(Golden, ClassicalRun) {
  CheckGolden({"classical", "--seed 11 --ticks 2000 --reward classical --auto-pop-bots",
               {
                   {"best_prey.txt", "3ca50520b903937e"},
                   {"state.tsv", "390b4c5c7bdc9ebd"},
                   {"statistics.txt", "953368f87a6ba7a5"},
                   {"Learning_Output/*", "210 files f3c4f103b3333d59"},
               }});
}

// Short enough that the bot that reproduced is still alive at the close, so
// best_prey.txt is rewritten (with the ten numbers the best bot loaded). In
// the longer runs no bot that reproduced lives to the close, so the saved
// file stays as it was.
TEST(Golden, BestBotSurvivesAndIsSaved) {
  CheckGolden({"best bot", "--seed 3 --ticks 150",
               {
                   {"best_prey.txt", "1e2b524011a3187"},
                   {"state.tsv", "bdacd2907b40671b"},
                   {"statistics.txt", "de36e123b3c1efc7"},
                   {"Learning_Output/*", "9 files cb4e329735cdaeff"},
               }},
              [](const fs::path& out) {
                EXPECT_EQ(ReadFile(out / "best_prey.txt").rfind(
                              " 150 3.14159 6 0.1 -0.2 0.2 7 -7 -0.1 0.1 5 -5 -0.0981748 0.0981748 ", 0),
                          0u);
              });
}

// The same command twice gives byte-identical files.
TEST(Golden, RepeatedRunIsIdentical) {
  TempDir dir;
  const std::string arguments = "--ticks 4000 --auto-pop-bots --auto-pop-adversaries";
  RunInto(dir / "first", arguments);
  RunInto(dir / "second", arguments);
  const auto first = HashOutput(dir / "first");
  EXPECT_EQ(first, HashOutput(dir / "second"));
  EXPECT_TRUE(first.count("statistics.txt"));
  EXPECT_NE(first.at("Learning_Output/*").rfind("0 files", 0), 0u);  // leaders wrote files
}
