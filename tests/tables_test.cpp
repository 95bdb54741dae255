// The runner's tables as analysis tools read them: numbers, missing values,
// quoting; and the expressions of measures and stop conditions.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "TestWorld.h"
#include "bot/Prey.h"
#include "experiment/Measures.h"
#include "experiment/Tables.h"

// Checks number text, table lines and measure expressions against the exact results expected,
// mostly by running lists of cases through one function each. The last test goes the whole way: a
// small world becomes a vector of doubles, and one MeasureExpressions object reads that vector for
// its measures and for its stop condition. No test shares state with another, so their order does
// not matter.
TEST(Tables, NumbersAreShortestExactAndWholeNumbersIntegers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {7.0, "7"},
      {1e6, "1000000"},  // a tick of a million, never 1e+06
      {4294967295.0, "4294967295"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1e+15"},  // beyond what any count or tick reaches
      {0.1, "0.1"},
      {12.345678901234567, "12.345678901234567"},  // all of it, not six digits
      {1.0 / 3.0, "0.3333333333333333"},
      {1e-7, "1e-07"},
      {-2.5, "-2.5"},
      {HUGE_VAL, "inf"},
      {-HUGE_VAL, "-inf"},
      {nan, "NA"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TableNumber(c.value), c.text) << c.text;
    // NaN is written as NA, which std::stod cannot parse, and it would not compare equal to itself
    // either; only finite values are read back.
    if (!std::isnan(c.value) && !std::isinf(c.value)) {
      // The text must parse to the very same double, so a rounded 12.3457 would fail. The sign of
      // zero is held by the text check alone, since -0.0 == 0.0.
      EXPECT_EQ(std::stod(TableNumber(c.value)), c.value) << c.text;
    }
  }
  EXPECT_EQ(TableNumber(std::optional<std::uint32_t>{}), "NA");
  // The largest 32-bit unsigned value; a detour through a signed 32-bit int would print -1.
  EXPECT_EQ(TableNumber(std::optional<std::uint32_t>{4294967295u}), "4294967295");
  EXPECT_EQ(TableNumber(std::optional<std::int64_t>{-3}), "-3");
}

TEST(Tables, FieldsAreQuotedOnlyWhereTheFormatNeedsIt) {
  struct Case {
    std::vector<std::string> fields;
    TableFormat format;
    const char* line;
  };
  // The separator decides the quoting: a comma needs quotes in CSV only, a tab in TSV only. Quotes
  // inside a field are doubled, an empty field stays bare, and a line without fields is still
  // ended.
  const Case cases[] = {
      {{"run", "seed", "1.5"}, TableFormat::kTsv, "run\tseed\t1.5\n"},
      {{"run", "seed", "1.5"}, TableFormat::kCsv, "run,seed,1.5\r\n"},
      {{"a,b.scn", "x"}, TableFormat::kCsv, "\"a,b.scn\",x\r\n"},
      {{"a,b.scn", "x"}, TableFormat::kTsv, "a,b.scn\tx\n"},
      {{"say \"hi\"", ""}, TableFormat::kCsv, "\"say \"\"hi\"\"\",\r\n"},
      {{"say \"hi\"", ""}, TableFormat::kTsv, "\"say \"\"hi\"\"\"\t\n"},
      {{"tab\there"}, TableFormat::kTsv, "\"tab\there\"\n"},
      {{"tab\there"}, TableFormat::kCsv, "tab\there\r\n"},
      {{"two\nlines", "cr\r"}, TableFormat::kCsv, "\"two\nlines\",\"cr\r\"\r\n"},
      {{}, TableFormat::kTsv, "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(TableLine(c.fields, c.format), c.line) << c.line;
  EXPECT_EQ(TableFileName("runs.tsv", TableFormat::kCsv), "runs.csv");
  EXPECT_EQ(TableFileName("runs.tsv", TableFormat::kTsv), "runs.tsv");
}

TEST(Measures, ExpressionsAreRefusedWithTheirPlace) {
  struct Case {
    const char* expression;
    // A zero-based offset into the expression: "prey_cnt == " has 12 characters, so 12 is just
    // past its end, where an operand is missing.
    std::size_t position;
    const char* message;
  };
  const Case cases[] = {
      {"prey_cnt == ", 12, "ends early"},
      {"", 0, "empty expression"},
      {"prey_cnt > 0 && pray_cnt < 3", 16, "unknown variable 'pray_cnt'"},
      {"prey_cnt = 0", 9, "an assignment"},
      {"prey_cnt += 1", 9, "an assignment"},
      {"(prey_cnt", 9, "missing parenthesis"},
      {"prey_cnt, hunt_cnt", 8, "one expression"},
      {"prey_cnt # 2", 9, "unexpected token"},
      {"frobnicate(prey_cnt)", 10, "unexpected parenthesis"},  // no such function
  };
  for (const Case& c : cases) {
    const auto problem = CheckExpression(c.expression);
    // Stops the test here on failure, because the next lines dereference the problem.
    ASSERT_TRUE(problem.has_value()) << c.expression;
    EXPECT_EQ(problem->position, c.position) << c.expression << ": " << problem->message;
    EXPECT_NE(problem->message.find(c.message), std::string::npos) << c.expression << ": " << problem->message;
  }
  for (const char* good : {"prey_cnt == 0", "prey_cnt <= 3 || hunt_cnt >= 2", "prey_cnt != 0 ? 1 : 0",
                           "tick >= 500 && last_prey_death_tick > 100", "sqrt(prey_energy) * 2",
                           "reproductions + prey_auto_pop - prey_deaths"})
    EXPECT_EQ(CheckExpression(good), std::nullopt) << good;
}

TEST(Measures, NamesAreWordsThatNameNoSampleColumn) {
  // The last three are well-formed words, refused because the sample already has columns of those
  // names.
  for (const char* bad : {"", "2x", "alive now", "a-b", "prey_cnt", "tick", "prey_deaths"})
    EXPECT_TRUE(MeasureNameProblem(bad).has_value()) << bad;
  for (const char* good : {"alive", "_x", "births2"}) EXPECT_EQ(MeasureNameProblem(good), std::nullopt) << good;
}

// The samples are the statistics row of the tick, unrounded, then the
// births and deaths; the expressions read them by name.
TEST(Measures, ExpressionsReadTheSampleByName) {
  auto world = MakeTestWorld();
  world->tick = 200;
  world->Emplace<CPrey>({100, 100}, kBotRadius, 0.0)->energy = 12.25;
  world->Emplace<CPrey>({300, 100}, kBotRadius, 0.0)->energy = 3.0;
  world->counters.bot_deaths = 4;
  const std::vector<double> sample = SampleValues(*world);
  ASSERT_EQ(sample.size(), SampleVariables().size());
  EXPECT_EQ(SampleVariables().front(), "tick");
  EXPECT_EQ(sample[0], 200.0);
  EXPECT_EQ(sample[2], 2.0);  // prey_cnt
  // The mean of the two energies, (12.25 + 3.0) / 2, which a double holds exactly, so plain
  // equality works.
  EXPECT_EQ(sample[5], 7.625);  // prey_energy
  EXPECT_TRUE(std::isnan(sample.back()));  // no bot has died by a step yet

  MeasureExpressions expressions({{"alive", "prey_cnt"}, {"lost", "prey_deaths / (prey_deaths + prey_cnt)"},
                                  {"died", "last_prey_death_tick >= 0"}},
                                 "prey_cnt < 3 && tick >= 200");
  // The four deaths and two living prey give 4 / (4 + 2). The death tick is NaN, and NaN >= 0 is
  // false, hence 0.0.
  EXPECT_EQ(expressions.Evaluate(sample), (std::vector<double>{2.0, 4.0 / 6.0, 0.0}));
  // Both halves hold: 2 < 3, and tick 200 just meets its limit. With tick 100 below, the second
  // half alone fails.
  EXPECT_TRUE(expressions.Stops(sample));
  std::vector<double> earlier = sample;
  earlier[0] = 100.0;
  EXPECT_FALSE(expressions.Stops(earlier));
  // An empty stop condition is accepted here and does not stop, although CheckExpression reports
  // an empty expression as a problem.
  MeasureExpressions none({}, "");
  EXPECT_FALSE(none.Stops(sample));
  EXPECT_TRUE(none.Evaluate(sample).empty());
}
