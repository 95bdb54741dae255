// The statistics of an experiment: summary.tsv's intervals and compare.tsv's
// paired tests, checked against SciPy (Debian's python3-scipy, asked at
// test time on the same numbers) and read back by pandas.

#include <cmath>
#include <cstdio>
#include <sstream>

#include "RunnerFixture.h"
#include "experiment/Compare.h"
#include "experiment/Tables.h"

namespace {

// What `script` prints, run by Debian's python3 (which sees its scipy and
// pandas; another python3 earlier on PATH may not).
std::string Python(const std::string& script) {
  std::string command = "/usr/bin/python3 -W ignore -c \"" + script + "\" 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::string PythonList(const std::vector<double>& values) {
  std::ostringstream out;
  out.precision(17);
  out << "[";
  for (std::size_t i = 0; i < values.size(); ++i) out << (i ? ", " : "") << values[i];
  return out.str() + "]";
}

void ExpectNear(const std::optional<double>& got, double want, const std::string& what) {
  ASSERT_TRUE(got.has_value()) << what;
  // SciPy's t quantiles are good to about 1e-10 (t(0.975, 1) is
  // cot(π/40) = 12.7062047361747…; SciPy gives 12.7062047364321).
  EXPECT_NEAR(*got, want, 1e-8 * std::max(1.0, std::fabs(want))) << what;
}

}  // namespace

TEST(PairedTest, PValuesAndIntervalsAgreeWithScipy) {
  struct Case {
    const char* name;
    std::vector<double> differences;
    bool exact;  // Wilcoxon's p counted out, not approximated
  };
  std::vector<double> many;  // 60 pairs, no ties: the normal approximation
  for (int i = 0; i < 60; ++i) many.push_back(i * 0.37 - 7.05);
  const Case cases[] = {
      {"no ties", {1.5, -0.5, 2.25, 3, -1.25, 4, 0.75}, true},
      {"all one way", {1, 2, 3, 4, 5, 6}, true},
      {"ties", {1, 1, 2, -1, 3, 3, 3, -2, 4}, false},
      {"zeros left out", {0, 1, -2, 3.5, 4, 0, 5}, true},
      {"many", many, false},
      {"two pairs", {-3, 8}, true},
  };
  for (const Case& c : cases) {
    const PairedTest test = ComparePaired(c.differences);
    EXPECT_EQ(test.wilcoxon_exact, c.exact) << c.name;
    // SciPy's exact method refuses zeros; Wilcoxon's own method, which the
    // table uses, leaves them out first.
    const std::string d = PythonList(c.differences);
    const std::string script =
        "import numpy as np; from scipy import stats; d = np.array(" + d +
        "); nz = d[d != 0]; n = len(d); "
        "w = stats.wilcoxon(nz, method='exact') if " + (c.exact ? "True" : "False") +
        " else stats.wilcoxon(nz, method='approx', correction=True); "
        "h = stats.t.ppf(0.975, n - 1) * d.std(ddof=1) / np.sqrt(n); "
        "print(repr(stats.ttest_rel(d, np.zeros(n)).pvalue), repr(w.pvalue), repr(d.mean() - h), repr(d.mean() + h))";
    std::istringstream out(Python(script));
    double t_p = NAN, w_p = NAN, lo = NAN, hi = NAN;
    out >> t_p >> w_p >> lo >> hi;
    ASSERT_FALSE(out.fail()) << c.name << ": " << out.str();
    ExpectNear(test.t_p, t_p, std::string(c.name) + " t");
    ExpectNear(test.wilcoxon_p, w_p, std::string(c.name) + " wilcoxon");
    ExpectNear(test.ci_low, lo, std::string(c.name) + " ci low");
    ExpectNear(test.ci_high, hi, std::string(c.name) + " ci high");
  }
  // Published: the two-sided exact p of the signed-rank sum 0 (all six
  // differences one way) is 2/64.
  EXPECT_EQ(ComparePaired({1, 2, 3, 4, 5, 6}).wilcoxon_p, 2.0 / 64.0);

  // Nothing to test: every pair alike, or one pair.
  const PairedTest alike = ComparePaired({0, 0, 0});
  EXPECT_FALSE(alike.t_p);
  EXPECT_FALSE(alike.wilcoxon_p);
  EXPECT_EQ(alike.ci_low, 0.0);
  const PairedTest one = ComparePaired({2});
  EXPECT_FALSE(one.t_p);
  EXPECT_FALSE(one.ci_low);
  EXPECT_EQ(one.mean, 2.0);
  // Every pair apart by the same amount: no spread, a certain difference.
  EXPECT_EQ(ComparePaired({2, 2, 2}).t_p, 0.0);
}

TEST(PairedTest, MeanIntervalUsesStudentT) {
  // t(0.975, 1) = tan(0.475π) exactly; t(0.975, 19) = 2.093024054408263 (SciPy).
  EXPECT_NEAR(MeanCi95HalfWidth(1.0, 2), std::tan(0.475 * M_PI) / std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(MeanCi95HalfWidth(3.0, 20), 2.093024054408263 * 3.0 / std::sqrt(20.0), 1e-9);
}

class CompareTableTest : public RunnerTest {};

// A two-reward sweep: compare.tsv pairs the two combinations' replicates,
// summary.tsv gains the intervals, and pandas reads both with no options.
TEST_F(CompareTableTest, ATwoRewardSweepIsComparedAndReadsIntoPandas) {
  Write("exp.toml",
        "ticks = 400\nseeds = [1, 2, 3, 4]\n[options]\nauto-pop-bots = true\nfield = \"500x300\"\n"
        "[sweep]\nreward = [\"pattern\", \"classical\"]\nauto-pop-adversaries = [false, true]\n");
  ASSERT_EQ(Run("--experiment exp.toml --out out --no-plot --quiet"), 0) << errors;
  const auto compare = Table("out/compare.tsv");
  ASSERT_FALSE(compare.empty());
  const auto& header = compare[0];
  const std::vector<std::string> want = {"measure", "key", "a", "b", "reward", "auto-pop-adversaries", "n",
                                         "mean_a", "mean_b", "diff_mean", "diff_ci95_lo", "diff_ci95_hi", "t_p",
                                         "wilcoxon_p", "wilcoxon_method"};
  EXPECT_EQ(header, want);
  // 2 × 2 combinations: four pairs that differ in one key, per measure.
  const std::size_t measures = MeasureColumns().size() - 1;
  EXPECT_EQ(compare.size(), 1 + 4 * measures);
  // The bots' energy of pattern against classical without adversaries,
  // worked out here from runs.tsv.
  const auto runs = Table("out/runs.tsv");
  std::size_t energy = 0;
  while (runs[0][energy] != "prey_energy") ++energy;
  std::vector<double> differences;
  for (int r = 0; r < 4; ++r)
    differences.push_back(std::stod(runs[static_cast<std::size_t>(9 + r)][energy]) -
                          std::stod(runs[static_cast<std::size_t>(1 + r)][energy]));
  bool found = false;
  for (const auto& row : compare)
    if (row[0] == "prey_energy" && row[1] == "reward" && row[5] == "false") {
      found = true;
      EXPECT_EQ(row[2], "pattern");
      EXPECT_EQ(row[3], "classical");
      EXPECT_EQ(row[4], "NA");
      EXPECT_EQ(row[6], "4");
      const PairedTest test = ComparePaired(differences);
      EXPECT_NEAR(std::stod(row[9]), test.mean, 1e-9);
      EXPECT_NEAR(std::stod(row[12]), test.t_p.value_or(NAN), 1e-12);
    }
  EXPECT_TRUE(found);

  const std::string script =
      "import pandas as pd; c = pd.read_table('" + (dir / "out/compare.tsv").string() +
      "'); s = pd.read_table('" + (dir / "out/summary.tsv").string() +
      "'); "
      "num = ['n', 'mean_a', 'mean_b', 'diff_mean', 'diff_ci95_lo', 'diff_ci95_hi', 't_p', 'wilcoxon_p']; "
      "print(all(pd.api.types.is_numeric_dtype(c[k]) for k in num), "
      "all(pd.api.types.is_numeric_dtype(s[k]) for k in s.columns if k.endswith(('_se', '_ci95_lo', '_ci95_hi'))), "
      "any(k.startswith('Unnamed') for k in c.columns), len(c), c['t_p'].notna().sum() > 0)";
  EXPECT_EQ(Python(script), "True True False " + std::to_string(4 * measures) + " True\n");

  // summary.tsv: the interval is mean ± t(0.975, n − 1) · sd / √n.
  const auto summary = Table("out/summary.tsv");
  std::size_t mean = 0;
  while (summary[0][mean] != "prey_energy_mean") ++mean;
  EXPECT_EQ(summary[0][mean + 4], "prey_energy_se");
  EXPECT_EQ(summary[0][mean + 5], "prey_energy_ci95_lo");
  EXPECT_EQ(summary[0][mean + 6], "prey_energy_ci95_hi");
  const auto& last = summary.back();
  ASSERT_EQ(last[3], "4");
  const double sd = std::stod(last[mean + 1]);
  EXPECT_NEAR(std::stod(last[mean + 4]), sd / 2.0, 1e-5 * std::max(1.0, sd));
  const double m = std::stod(last[mean]);
  EXPECT_NEAR(std::stod(last[mean + 6]) - m, 3.182446305284263 * sd / 2.0, 2e-5 * std::max(1.0, std::fabs(m) + sd));
}

TEST_F(CompareTableTest, OneCombinationHasNothingToCompare) {
  ASSERT_EQ(Run("--runs 2 --ticks 100 --out out --no-plot --quiet"), 0) << errors;
  const auto compare = Table("out/compare.tsv");
  ASSERT_EQ(compare.size(), 1u);
  EXPECT_EQ(compare[0][0], "measure");
  // One replicate has no spread: its interval columns say so.
  ASSERT_EQ(Run("--runs 1 --ticks 100 --out one --no-plot --quiet"), 0) << errors;
  const auto summary = Table("one/summary.tsv");
  std::size_t se = 0;
  while (summary[0][se] != "prey_cnt_se") ++se;
  EXPECT_EQ(summary[1][se], "NA");
}
