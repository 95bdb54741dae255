// Experiment designs: ranges, seed lists, random and Latin hypercube
// samples, and running a part of an experiment (--only).

#include <set>
#include <sstream>
#include <stdexcept>

#include "RunnerFixture.h"
#include "experiment/Experiment.h"

namespace fs = std::filesystem;

namespace {

// Turns experiment text into a plan and the plan back into text, so that most tests can check a
// design without running it. PlanOf writes and plans the text, Values reads the swept numbers out
// of the plan, and Resolved gives the text that would plan it again. Feeding Resolved back into
// PlanOf must reach the same text, which is how the tests show that nothing of a design is lost on
// the way.
class DesignTest : public RunnerTest {
 protected:
  // Each call overwrites the same exp.toml and names the same output folder, so two plans within a
  // test differ by their text alone.
  Plan PlanOf(const std::string& text) {
    Write("exp.toml", text);
    RunOptions command_line;
    command_line.out = (dir / "out").string();
    return PlanExperiment(dir / "exp.toml", command_line, {});
  }

  // The version and provenance are fixed, so two results can be compared as whole strings.
  static std::string Resolved(const Plan& plan) {
    std::ostringstream out;
    WriteResolvedExperiment(out, plan, "v", Provenance{});
    return out.str();
  }

  // Each combination's value of swept key `k`, as a number.
  static std::vector<std::uint64_t> Values(const Plan& plan, std::size_t k) {
    // Keys count in the order of [sweep]: with ticks before seed, ticks is 0 and seed is 1.
    // std::stoull stops at the first character that is no digit, so this suits whole-number keys
    // only: "2.5" would come back as 2.
    std::vector<std::uint64_t> values;
    for (std::size_t c = 0; c < plan.CombinationCount(); ++c) values.push_back(std::stoull(plan.Combination(c)[k]));
    return values;
  }
};

}  // namespace

TEST(DecimalRange, StepsInDecimalAndEndsOnTheLastStepNotPastTo) {
  struct Case {
    double from, to, step;
    std::vector<double> values;
  };
  // Where the step misses the end, the last value stays below it: from 30 to 55 by 10 stops at 50,
  // since 60 is past 55. Where it hits, the end is included: 2.5 + 3 · 332.5 = 1000.
  const Case cases[] = {
      {30, 50, 10, {30, 40, 50}},
      {30, 55, 10, {30, 40, 50}},
      {30, 30, 10, {30}},
      // Added up in doubles, 0.1 + 0.1 + 0.1 is 0.30000000000000004 and the
      // range would stop short of its end.
      {0.1, 0.3, 0.1, {0.1, 0.2, 0.3}},
      {0, 0.7, 0.1, {0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7}},
      {-0.5, 0.5, 0.25, {-0.5, -0.25, 0, 0.25, 0.5}},
      {1e-3, 3e-3, 1e-3, {0.001, 0.002, 0.003}},
      {2.5, 1e3, 332.5, {2.5, 335, 667.5, 1000}},
  };
  // The vectors compare by ==, so a value one rounding error away from its decimal literal fails.
  // The last argument, 100, is the most values a range may have.
  for (const Case& c : cases) EXPECT_EQ(DecimalRange(c.from, c.to, c.step, 100), c.values) << c.from << " " << c.step;
  const std::vector<double> tenths = DecimalRange(0, 100, 0.1, 2000);
  ASSERT_EQ(tenths.size(), 1001u);
  // Multiplying does not help either: 3 * 0.1 in doubles is 0.30000000000000004, not 0.3.
  EXPECT_EQ(tenths[3], 0.3);
  EXPECT_EQ(tenths[999], 99.9);
  EXPECT_EQ(tenths.back(), 100.0);

  EXPECT_THROW(DecimalRange(0, 1, 0, 100), std::invalid_argument);
  EXPECT_THROW(DecimalRange(1, 0, 0.1, 100), std::invalid_argument);
  EXPECT_THROW(DecimalRange(0, 1, 0.1, 10), std::invalid_argument);  // 11 values
  // The quotient, 1e600, is beyond the largest double, so the range must be refused before any
  // count is taken from it.
  EXPECT_THROW(DecimalRange(0, 1e300, 1e-300, 100), std::invalid_argument);
  EXPECT_THROW(DecimalRange(0, std::numeric_limits<double>::infinity(), 1, 100), std::invalid_argument);
}

TEST_F(DesignTest, ARangeSweepsLikeItsListAndGivesItBack) {
  const Plan range = PlanOf("steps = 5\nreplicates = 4\n[sweep]\nticks = { from = 30, to = 50, step = 10 }\n");
  EXPECT_EQ(range.RunCount(), 12u);
  EXPECT_EQ(Values(range, 0), (std::vector<std::uint64_t>{30, 40, 50}));
  const Plan list = PlanOf("steps = 5\nreplicates = 4\n[sweep]\nticks = [30, 40, 50]\n");
  // Three values with four replicates make the 12 runs, and the resolved text does not tell which
  // way they were written.
  EXPECT_EQ(Resolved(range), Resolved(list));
  // Without a step, a range goes up by 1.
  EXPECT_EQ(Values(PlanOf("steps = 5\n[sweep]\nticks = { from = 1, to = 4 }\n"), 0),
            (std::vector<std::uint64_t>{1, 2, 3, 4}));
  // A swept seed given back: each run's seed once.
  const Plan seeds = PlanOf("steps = 5\nreplicates = 2\n[sweep]\nseed = { from = 10, to = 30, step = 10 }\n");
  EXPECT_EQ(Resolved(PlanOf(Resolved(seeds))), Resolved(seeds));
}

TEST_F(DesignTest, ListedSeedsAreEachCombinationsReplicates) {
  const Plan plan = PlanOf(
      "ticks = 5\nseeds = [3, 17, 42]\n[sweep]\nreward = [\"pattern\", \"classical\"]\n");
  ASSERT_EQ(plan.RunCount(), 6u);
  std::vector<std::uint32_t> seeds;
  // Seeds vary fastest: run 4 is the second reward with the second seed, 17.
  for (std::size_t i = 0; i < plan.RunCount(); ++i) seeds.push_back(plan.Run(i).options.seed);
  EXPECT_EQ(seeds, (std::vector<std::uint32_t>{3, 17, 42, 3, 17, 42}));
  // experiment.toml repeats it.
  const std::string resolved = Resolved(plan);
  EXPECT_NE(resolved.find("seeds = [3, 17, 42]\n"), std::string::npos) << resolved;
  // The list takes the place of the single seed. The newline in front ties the match to a line's
  // start, so that a key merely ending in "seed" does not count.
  EXPECT_EQ(resolved.find("\nseed = 1\n"), std::string::npos) << resolved;
  EXPECT_EQ(Resolved(PlanOf(resolved)), resolved);
  // A replicate count equal to the list's length is accepted, and the list keeps its order:
  // sorted, run 1 would have seed 9.
  EXPECT_EQ(PlanOf("ticks = 5\nreplicates = 2\nseeds = [9, 1]\n").Run(1).options.seed, 1u);
}

TEST_F(DesignTest, ALatinHypercubeUsesEachStratumOfEachRangeOnce) {
  const Plan plan = PlanOf(
      "steps = 1\nreplicates = 2\ndesign = \"lhs\"\nsamples = 10\ndesign-seed = 5\n[sweep]\n"
      "ticks = { from = 100, to = 1099 }\nseed = { from = 1, to = 40, step = 3 }\n");
  ASSERT_EQ(plan.CombinationCount(), 10u);
  EXPECT_EQ(plan.RunCount(), 20u);
  // ticks: 1000 values, ten strata of 100; seed: 14 points 1, 4, …, 40 cut
  // into strata of one or two points (⌊k·14/10⌋ … ⌊(k+1)·14/10⌋ − 1).
  std::set<std::uint64_t> tick_strata, seed_strata;
  for (const std::uint64_t ticks : Values(plan, 0)) {
    ASSERT_GE(ticks, 100u);
    ASSERT_LE(ticks, 1099u);
    // 100 to 199 fall in stratum 0, and 1000 to 1099 in stratum 9.
    tick_strata.insert((ticks - 100) / 100);
  }
  for (const std::uint64_t seed : Values(plan, 1)) {
    ASSERT_EQ((seed - 1) % 3, 0u) << seed;
    const std::uint64_t point = (seed - 1) / 3;
    // Finds the stratum whose upper bound is the first above the point. Seed 22 is point 7:
    // stratum 4 ends before 5 · 14 / 10 = 7, stratum 5 before 6 · 14 / 10 = 8, so it is 5.
    std::uint64_t stratum = 0;
    while ((stratum + 1) * 14 / 10 <= point) ++stratum;
    seed_strata.insert(stratum);
  }
  // Ten draws in ten different strata mean that none was used twice.
  EXPECT_EQ(tick_strata.size(), 10u);
  EXPECT_EQ(seed_strata.size(), 10u);
  // A replicate adds to its combination's drawn seed.
  EXPECT_EQ(plan.Run(1).options.seed, plan.Run(0).options.seed + 1);
  EXPECT_EQ(plan.Run(0).options.ticks, Values(plan, 0)[0]);

  // The same file draws the same; another design seed draws otherwise; the
  // resolved experiment gives the same plan back.
  const std::string resolved = Resolved(plan);
  EXPECT_EQ(Resolved(PlanOf(resolved)), resolved);
  EXPECT_NE(resolved.find("design = \"lhs\"\nsamples = 10\ndesign-seed = 5\n"), std::string::npos) << resolved;
  // The range itself is kept, not the drawn values, so planning the text again has to repeat the
  // draw from design-seed.
  EXPECT_NE(resolved.find("ticks = { from = 100, to = 1099 }\n"), std::string::npos) << resolved;
  const Plan other = PlanOf(
      "steps = 1\nreplicates = 2\ndesign = \"lhs\"\nsamples = 10\ndesign-seed = 6\n[sweep]\n"
      "ticks = { from = 100, to = 1099 }\nseed = { from = 1, to = 40, step = 3 }\n");
  EXPECT_NE(Values(other, 0), Values(plan, 0));

  // As many points as strata: each point once.
  const Plan exact = PlanOf(
      "steps = 1\ndesign = \"lhs\"\nsamples = 5\n[sweep]\nticks = { from = 10, to = 50, step = 10 }\n");
  const auto values = Values(exact, 0);
  EXPECT_EQ(std::set<std::uint64_t>(values.begin(), values.end()), (std::set<std::uint64_t>{10, 20, 30, 40, 50}));
}

TEST_F(DesignTest, ARandomDesignDrawsWithinEachRange) {
  const std::string text =
      "steps = 1\ndesign = \"random\"\nsamples = 200\n[sweep]\nticks = { from = 5, to = 9 }\n"
      "seed = { from = 1000, to = 2000, step = 250 }\n";
  const Plan plan = PlanOf(text);
  ASSERT_EQ(plan.CombinationCount(), 200u);
  const auto ticks = Values(plan, 0), seeds = Values(plan, 1);
  // With 200 even draws, a given one of five values is missed with a chance of 0.8^200, about
  // 4e-20, and the draw repeats from run to run.
  EXPECT_EQ(std::set<std::uint64_t>(ticks.begin(), ticks.end()), (std::set<std::uint64_t>{5, 6, 7, 8, 9}));
  EXPECT_EQ(std::set<std::uint64_t>(seeds.begin(), seeds.end()),
            (std::set<std::uint64_t>{1000, 1250, 1500, 1750, 2000}));
  EXPECT_EQ(Values(PlanOf(text), 0), ticks);
  const std::string resolved = Resolved(plan);
  // The text names no design-seed; the default, 1, is written out.
  EXPECT_NE(resolved.find("design = \"random\"\nsamples = 200\ndesign-seed = 1\n"), std::string::npos);
  EXPECT_EQ(Resolved(PlanOf(resolved)), resolved);
}

// Runs count from 1 in the text and from 0 in the set.
TEST(RunList, NumbersAndRangesAsRunsTsvCountsThem) {
  EXPECT_EQ(ParseRunList("3,7-9", 10), (std::set<std::size_t>{2, 6, 7, 8}));
  EXPECT_EQ(ParseRunList("1", 1), (std::set<std::size_t>{0}));
  // Overlapping parts merge, and their order does not matter.
  EXPECT_EQ(ParseRunList("2-2,1-3", 3), (std::set<std::size_t>{0, 1, 2}));
  // Refused are run 0, runs past the count of 10, reversed or open ranges, empty parts, spaces,
  // and a number too large for 64 bits.
  for (const char* bad : {"", "0", "11", "a", "1,", ",1", "1-", "-1", "3-1", "1 ", " 1", "1.5", "99999999999999999999"})
    EXPECT_THROW(ParseRunList(bad, 10), UsageError) << bad;
}

// Runs given to --only, then the rest with --continue, give the tables of
// one whole run; --only runs a finished run again.
TEST_F(DesignTest, OnlyAndContinueGiveTheTablesOfOneWholeRun) {
  Write("exp.toml",
        "ticks = 300\nseeds = [5, 9]\n[options]\nauto-pop-bots = true\nfield = \"400x300\"\n"
        "[sweep]\nreward = [\"pattern\", \"classical\"]\n");
  const std::string args = "--experiment exp.toml --jobs 2 --no-plot";
  ASSERT_EQ(Run(args + " --quiet --out whole"), 0) << errors;
  // Two rewards with two seeds make four runs; this leaves out run 2 alone.
  ASSERT_EQ(Run(args + " --out parts --only 1,3-4"), 0) << errors;
  EXPECT_NE(errors.find("3 of 4 runs finished"), std::string::npos) << errors;
  EXPECT_FALSE(fs::exists(dir / "parts/run-0002"));
  EXPECT_EQ(Table("parts/runs.tsv").size(), 4u);
  ASSERT_EQ(Run(args + " --out parts --continue"), 0) << errors;
  EXPECT_NE(errors.find("4 of 4 runs finished"), std::string::npos) << errors;
  // Drops the last column, the wall time, which differs between runs of the same work. Each row
  // needs at least one cell, as pop_back on an empty vector is undefined.
  const auto without_wall = [](std::vector<std::vector<std::string>> table) {
    for (auto& row : table) row.pop_back();
    return table;
  };
  EXPECT_EQ(Read("parts/summary.tsv"), Read("whole/summary.tsv"));
  EXPECT_EQ(without_wall(Table("parts/runs.tsv")), without_wall(Table("whole/runs.tsv")));

  // A finished run named again runs again.
  Write("parts/run-0002/statistics.txt", "spoilt");
  // Run 2 has finished, so --continue alone would have no reason to take it up; the spoilt file
  // shows whether --only did.
  ASSERT_EQ(Run(args + " --out parts --continue --only 2"), 0) << errors;
  EXPECT_NE(errors.find("4 of 4 runs finished"), std::string::npos) << errors;
  EXPECT_EQ(Read("parts/run-0002/statistics.txt"), Read("whole/run-0002/statistics.txt"));
  EXPECT_EQ(Read("parts/summary.tsv"), Read("whole/summary.tsv"));
  EXPECT_EQ(WithoutWhenAndWhere(Read("parts/experiment.toml")),
            WithoutWhenAndWhere(Read("whole/experiment.toml")));
}
