// Scenario files written from a world and read back into an empty one.

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Locales.h"
#include "TempDir.h"
#include "TestWorld.h"
#include "bot/Prey.h"
#include "environment/Battery.h"
#include "environment/EnergySupply.h"
#include "environment/Hunter.h"
#include "environment/PowerLine.h"
#include "world/Driver.h"
#include "world/Scenario.h"

namespace fs = std::filesystem;

namespace {

// A world whose things have left their whole-pixel starting points: moved,
// turned and drained by a few dozen steps.
void Populate(World& world) {
  world.Emplace<CPrey>({120.25, 80.5}, kBotRadius, 0.3);
  world.Emplace<CPrey>({125.0, 90.0}, kBotRadius, 4.0);
  world.Emplace<CHunter>({400.0, 300.0}, kHunterRadius, 1.1);
  world.Emplace<CBattery>({130.0, 85.0}, kBatteryRadius, kPi * 0.5);
  world.Emplace<CPowerLine>({300.0, 479.0}, kPowerLineRadius, kPi * 0.5);
  world.Emplace<CPowerLine>({310.0, 20.0}, kPowerLineRadius, 2.0);
  for (int i = 0; i < 40; ++i) world.SingleStep();
}

std::string Digits(double v) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(ScenarioFile, SavedWorldReopensIntoTheSameThings) {
  TempDir dir;
  auto original = MakeTestWorld();
  Populate(*original);
  // An adversary off the pixel grid, which the reader would otherwise truncate.
  ASSERT_NE(original->things[2]->Type(), ttBot);
  original->things[2]->PlaceAt({401.75, 299.125});
  original->things[1]->energy = -0.25;  // dead but still listed
  WriteScenario(dir / "saved.scn", *original);

  auto reopened = MakeTestWorld(7);
  Driver driver(*reopened, dir.path(), 942, 479);
  for (const ScenarioEntry& e : ReadScenario(dir / "saved.scn")) PlaceScenarioEntry(driver, e);

  ASSERT_EQ(reopened->things.size(), original->things.size());
  for (std::size_t i = 0; i < original->things.size(); ++i) {
    const CThing& a = *original->things[i];
    const CThing& b = *reopened->things[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(b.Type(), a.Type());
    EXPECT_EQ(b.Location().x(), a.Location().x());
    EXPECT_EQ(b.Location().y(), a.Location().y());
    EXPECT_EQ(b.heading, a.heading);
    EXPECT_EQ(b.energy, a.energy);
    EXPECT_EQ(b.radius, a.radius);
  }
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"saved.scn"}) << "no temporary left";
}

TEST(ScenarioFile, LinesCarrySeventeenDigitsAndMarkExactAdversaries) {
  auto world = MakeTestWorld();
  world->Emplace<CBattery>({0.1, 2.0}, kBatteryRadius, kPi * 0.5)->energy = 1.0 / 3.0;
  world->Emplace<CHunter>({10.0, 20.0}, kHunterRadius, -0.5);
  EXPECT_EQ(ScenarioText(*world),
            "# KIND X Y HEADING energy=E [exact]\n"
            "nrg 0.10000000000000001 2 1.570796327 energy=0.33333333333333331\n"
            "adversary 10 20 -0.5 energy=" + Digits(world->things[1]->energy) + " exact\n");
}

// The desktop program runs in the user's locale (Qt takes it at start):
// a decimal comma there must not reach the file, which could not be read.
TEST(ScenarioFile, LinesKeepTheDecimalPointInACommaLocale) {
  TempDir dir;
  const fs::path locales = MakeCommaLocale(dir.path());
  if (locales.empty()) GTEST_SKIP() << "localedef cannot build " << kCommaLocale;
  ::setenv("LOCPATH", locales.c_str(), 1);
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  ASSERT_NE(std::setlocale(LC_NUMERIC, kCommaLocale), nullptr);
  char comma[16];
  std::snprintf(comma, sizeof comma, "%.1f", 0.5);
  auto world = MakeTestWorld();
  world->Emplace<CBattery>({0.1, 2.5}, kBatteryRadius, kPi * 0.5)->energy = 0.25;
  const std::string text = ScenarioText(*world);
  std::setlocale(LC_NUMERIC, before.c_str());
  ::unsetenv("LOCPATH");
  ASSERT_EQ(std::string(comma), "0,5") << "the locale has a decimal comma";
  EXPECT_EQ(text,
            "# KIND X Y HEADING energy=E [exact]\n"
            "nrg 0.10000000000000001 2.5 1.570796327 energy=0.25\n");
  EXPECT_NO_THROW(ParseScenario(text, "saved.scn"));
}

TEST(ScenarioFile, ExactKeepsAnAdversarysCoordinatesAndNothingElseChanges) {
  struct Case {
    const char* text;
    double x, y;
  } cases[] = {
      {"adversary 300.7 200.2 1.5", 300.0, 200.0},
      {"adversary 300.7 200.2 1.5 exact", 300.7, 200.2},
      {"adversary 300.7 200.2 energy=3 exact", 300.7, 200.2},
      {"bot 300.7 200.2 exact", 300.7, 200.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    auto world = MakeTestWorld();
    Driver driver(*world, dir.path(), 942, 479);
    for (const ScenarioEntry& e : ParseScenario(c.text, "t.scn")) PlaceScenarioEntry(driver, e);
    ASSERT_EQ(world->things.size(), 1u);
    EXPECT_EQ(world->things[0]->Location().x(), c.x);
    EXPECT_EQ(world->things[0]->Location().y(), c.y);
  }
  for (const char* bad : {"adversary 1 2 exact 3", "adversary 1 2 exact energy=3",
                          "adversary 1 2 exact exact"})
    EXPECT_THROW(ParseScenario(bad, "t.scn"), ScenarioError) << bad;
}

TEST(ScenarioFile, AFailedSaveLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  auto world = MakeTestWorld();
  world->Emplace<CPrey>({1.0, 2.0}, kBotRadius, 0.0);
  WriteFile(dir / "keep.scn", "nrg 5 5\n");
  fs::permissions(dir / "keep.scn", fs::perms(0640));
  WriteScenario(dir / "keep.scn", *world);
  EXPECT_EQ(ReadScenario(dir / "keep.scn").size(), 1u);
  EXPECT_EQ(fs::status(dir / "keep.scn").permissions(), fs::perms(0640)) << "mode kept";

  // A folder in the way: the rename fails, the folder stays, nothing is left.
  fs::create_directory(dir / "in-the-way");
  WriteFile(dir / "in-the-way" / "x", "");
  try {
    WriteScenario(dir / "in-the-way", *world);
    ADD_FAILURE() << "saved over a folder";
  } catch (const ScenarioError& e) {
    EXPECT_NE(std::string(e.what()).find("in-the-way"), std::string::npos) << e.what();
  }
  EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"in-the-way", "keep.scn"}));
  EXPECT_THROW(WriteScenario(dir / "no-such-folder" / "a.scn", *world), ScenarioError);
}
