// Statistics sample and file, top-age read-outs and the sensor data table.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Batch.h"
#include "TestWorld.h"
#include "stats/SensorData.h"
#include "stats/Statistics.h"
#include "sim/Driver.h"

namespace fs = std::filesystem;

namespace {

// Twelve names, the tick and then the eleven series values. A tab follows the last name too, so a
// line split on tabs yields an empty thirteenth field.
const std::string kHeader =
    "tick\tbatt_cnt\tprey_cnt\thunt_cnt\tprey_error_rate_recognitions\tprey_energy\t"
    "prey_num_times_reproduced\tprey_age\thunt_error_rate_recognitions\thunt_energy\t"
    "hunt_num_times_reproduced\thunt_age\t\n";

class StatsTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each TEST_F, so no things carry over from one test to the
  // next.
  std::unique_ptr<World> world = MakeTestWorld();

  // The simulated clock stands at 0, so an age is minus the birth time.
  TestThing& Add(EThingType type, double energy = 10.0, int age = 0) {
    TestThing* t = world->Emplace<TestThing>({0, 0}, 13.0, 0.0, type, energy);
    t->birth_time = -age;
    return *t;
  }
  // The pointers are borrowed from the world and dangle once it is cleared, so a snapshot has to
  // be taken again after ClearAll.
  std::vector<const CThing*> Snapshot() const {
    std::vector<const CThing*> s;
    for (const auto& t : world->Things()) s.push_back(t.get());
    return s;
  }
};

}  // namespace

TEST(RunningAverage, MeanOfNothingIsZero) {
  CRunningAverage a;
  EXPECT_EQ(a.Mean(), 0.0);
  a.Add(1.0);
  a.Add(2.5);
  EXPECT_EQ(a.count, 2);
  EXPECT_EQ(a.Mean(), 1.75);
  a.Clear();
  EXPECT_EQ(a.Mean(), 0.0);
  // Checked apart from the mean, because a mean of 0 for an empty average would not reveal a sum
  // left over from before.
  EXPECT_EQ(a.sum, 0.0);
}

TEST_F(StatsTest, HeaderOnceThenRowsWithATabBeforeEveryLineEnd) {
  Add(ttBattery);
  Add(ttBattery);
  Add(ttPLine);  // sky wires are not counted
  Add(ttThing);
  TestThing& bot = Add(ttBot, 12.5, 7);
  bot.num_times_reproduced = 3;
  bot.recognitions = 0;  // no recognition errors are ever counted: the rate reads 0
  // The adversary columns hold means over both animals: energy (2e6 + 0) / 2 = 1e6, which the
  // stream prints as 1e+06, and age (10 + 11) / 2 = 10.5.
  TestThing& a1 = Add(ttAdversary, 2e6, 10);
  a1.recognition_errors = 3;  // errors / max(1, recognitions)
  TestThing& a2 = Add(ttAdversary, 0.0, 11);
  a2.recognition_errors = 3;
  // Rates are taken per adversary and then averaged: 3 / 1 = 3 and 3 / 4 = 0.75 give 1.875.
  // Pooling the errors and recognitions first would give another figure.
  a2.recognitions = 4;

  std::ostringstream out;
  // The caller keeps this flag between calls; the first call sets it, and that is what stops the
  // second from repeating the header.
  bool header_written = false;
  std::vector<StatisticsSample> sunk;
  const auto sink = [&](const StatisticsSample& s) { sunk.push_back(s); };
  WriteStatistics(out, header_written, 0, Snapshot(), sink);
  EXPECT_TRUE(header_written);
  world->ClearAll();
  // The tick is above 2147483647, so it would print wrongly if it passed through a signed 32-bit
  // integer. The world is empty by now, and every mean must read 0 rather than the result of 0 /
  // 0.
  WriteStatistics(out, header_written, 4000000000u, Snapshot(), sink);

  EXPECT_EQ(out.str(), kHeader +
                           "0\t2\t1\t2\t0\t12.5\t3\t7\t1.875\t1e+06\t0\t10.5\t\n"
                           "4000000000\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t\n");
  ASSERT_EQ(sunk.size(), 2u);
  // Same order as the columns after the tick.
  const std::array<double, 11> series = {2, 1, 2, 0, 12.5, 3, 7, 1.875, 1e6, 0, 10.5};
  EXPECT_EQ(sunk[0].SeriesValues(), series);
  EXPECT_EQ(sunk[0].tick, 0u);
}

TEST_F(StatsTest, FailedStreamDropsRowsButTheSinkStillGetsTheSample) {
  Add(ttBattery);
  // Opening a file in a missing folder sets the stream's fail bit, and later insertions then write
  // nothing.
  std::ofstream out(fs::path("/nonexistent-folder/statistics.txt"));
  ASSERT_FALSE(out.is_open());
  bool header_written = false;
  int sunk = 0;
  WriteStatistics(out, header_written, 100, Snapshot(), [&](const StatisticsSample& s) {
    ++sunk;
    EXPECT_EQ(s.battery_count, 1);
  });
  EXPECT_EQ(sunk, 1);
}

TEST_F(StatsTest, TopAgesText) {
  const auto bots = [](const CThing& t) { return t.Type() == ttBot; };
  struct Case {
    std::vector<int> ages;
    const char* text;
  };
  // At most three ages are shown, oldest first, and equal ages are kept as separate entries.
  // Numbers get the stream's default six digits, hence 1.23457e+06.
  const Case cases[] = {
      {{}, ""},
      {{7}, "7"},
      {{5, 12, 9}, "12, 9, 5"},
      {{3, 40, 8, 40, 1}, "40, 40, 8"},
      {{1234567, 0}, "1.23457e+06, 0"},
  };
  for (const Case& c : cases) {
    world->ClearAll();
    Add(ttAdversary, 1.0, 1000);  // another kind: never shown with the bots
    for (int age : c.ages) Add(ttBot, 1.0, age);
    EXPECT_EQ(TopAgesText(world->Things(), bots), c.text);
  }
}

// ------------------------------------------------------------ sensor data

TEST(SensorData, TableOf208LinesWithMatchingKinds) {
  Random rng(77);
  // Seeded like rng, so it can repeat the writer's draws one by one and predict each row.
  Random replay(77);
  std::ostringstream out;
  WriteSensorData(out, rng);

  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 208u);
  const std::vector<std::string> header = {
      "TABLE \"sensor\"   ",        "ATTRIBUTES 5",       "\"row\" numeric 2 ",
      "\"radius\" numeric 2 ",      "\"distance\" numeric 2 ", "\"temperature\" numeric 2 ",
      "\"type\" symbolic ",         "OBJECTS 200"};
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 8), header);

  const std::vector<std::string> types = {"Battery", "Barrier", "Prey", "Hunter"};
  // Both tables run parallel to the type names: the kind drawn for a row indexes all three.
  const double radii[] = {10, 16, 13, 19};
  const double temperatures[] = {5, 0, 10, 15};
  for (int row = 0; row < 200; ++row) {
    const std::string& line = lines[static_cast<std::size_t>(row) + 8];
    ASSERT_EQ(line.back(), '\t') << line;
    std::istringstream fields(line);
    int number;
    double radius, distance, temperature;
    std::string type;
    fields >> number >> radius >> distance >> temperature >> type;
    EXPECT_EQ(number, row);
    // Distance is drawn first, the kind second.
    const double expected_distance = replay.Mod(150) + 10;
    const auto kind = static_cast<std::size_t>(replay.Mod(4));
    EXPECT_EQ(distance, expected_distance);
    EXPECT_GE(distance, 10.0);
    EXPECT_LE(distance, 159.0);
    EXPECT_EQ(type, types[kind]);
    EXPECT_EQ(radius, radii[kind]);
    EXPECT_EQ(temperature, temperatures[kind]);
  }
  // Two draws for each of the 200 rows. Equal end states show that the writer took nothing else
  // from the generator.
  EXPECT_EQ(rng.State(), replay.State());  // 400 draws, no more
}

TEST(SensorData, ExportRewritesTheWholeFile) {
  TempDir dir;
  auto world = MakeTestWorld();
  // Filler far longer than the table, so that any of it surviving the export would upset the line
  // count below.
  WriteFile(dir / kSensorDataFileName, std::string(100000, 'x'));
  ExportSensorData(*world, dir.path());
  const std::string first = ReadFile(dir / kSensorDataFileName);
  ExportSensorData(*world, dir.path());
  EXPECT_EQ(ReadLines(dir / kSensorDataFileName).size(), 208u);
  EXPECT_NE(ReadFile(dir / kSensorDataFileName), first);  // the second table, drawn further on
}

// ------------------------------------------------------------ driver hooks

namespace {

struct RecordingListener : DriverListener {
  std::vector<std::pair<std::string, std::string>> top_ages;
  std::vector<StatisticsSample> samples;
  void TopAgesChanged(const std::string& bots, const std::string& adversaries) override {
    top_ages.emplace_back(bots, adversaries);
  }
  void StatisticsSampled(const StatisticsSample& sample) override { samples.push_back(sample); }
};

}  // namespace

TEST(DriverStatistics, RowsEveryHundredRunningTicksAndAgesEveryTwenty) {
  TempDir dir;
  auto world = MakeTestWorld();
  WriteFile(dir / kStatisticsFileName, "an old run's table\n");
  Driver driver(*world, dir.path(), 942, 479);
  RecordingListener listener;
  driver.listener = &listener;
  driver.Construct();
  // Construct only empties the file; the header arrives with the first row.
  EXPECT_EQ(ReadFile(dir / kStatisticsFileName), "");  // truncated at construction

  world->Emplace<TestThing>({300, 300}, 13.0, 0.0, ttBot)->birth_time = -4;
  world->Emplace<TestThing>({300, 300}, 13.0, 0.0, ttBot)->birth_time = -9;
  // The count is one more than 100 because tick 0 is sampled as well, which makes rows at 0 and
  // 100.
  for (int i = 0; i < 101; ++i) driver.Iteration();  // ticks 0 … 100
  driver.controls.run = false;
  // These iterations pass tick 200 and several multiples of 20, yet while paused they must add
  // neither a row nor a top-age call.
  for (int i = 0; i < 100; ++i) driver.Iteration();  // ticks 101 … 200, paused

  const auto lines = ReadLines(dir / kStatisticsFileName);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0] + "\n", kHeader);
  // Eleven batteries and two bots. The test places no batteries itself, so they come from the
  // driver.
  EXPECT_EQ(lines[1].substr(0, 7), "0\t11\t2\t");
  EXPECT_EQ(lines[2].substr(0, 4), "100\t");
  ASSERT_EQ(listener.samples.size(), 2u);
  EXPECT_EQ(listener.samples[1].tick, 100u);
  ASSERT_EQ(listener.top_ages.size(), 6u);  // ticks 0, 20, … 100
  EXPECT_EQ(listener.top_ages[0].first, "9, 4");
  EXPECT_EQ(listener.top_ages[0].second, "");
}

// ------------------------------------------------------------ runner

TEST(BatchStatistics, OneTickWritesHeaderAndTheTickZeroRow) {
  TempDir dir;
  ASSERT_EQ(RunBatch("--ticks 1 --no-progress --out '" + dir.path().string() + "'"), 0);
  // A single tick is tick 0, which is already due for a row.
  EXPECT_EQ(ReadFile(dir / kStatisticsFileName), kHeader + "0\t11\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t\n");
  EXPECT_FALSE(fs::exists(dir / kSensorDataFileName));
}

TEST(BatchStatistics, SensorDataExportIsRepeatable) {
  // Two runs with the same arguments but separate folders, so the files can be compared whole.
  TempDir a, b;
  for (const TempDir* d : {&a, &b})
    ASSERT_EQ(RunBatch("--ticks 300 --seed 5 --clock sim --no-progress --export-sensor-data --out '" +
                       d->path().string() + "'"),
              0);
  EXPECT_EQ(ReadLines(a / kSensorDataFileName).size(), 208u);
  EXPECT_EQ(ReadFile(a / kSensorDataFileName), ReadFile(b / kSensorDataFileName));
  EXPECT_EQ(ReadFile(a / kStatisticsFileName), ReadFile(b / kStatisticsFileName));
  // The run covers ticks 0 to 299: a header and the rows for 0, 100 and 200. Tick 300 is not
  // reached.
  EXPECT_EQ(ReadLines(a / kStatisticsFileName).size(), 4u);
}
