#pragma once
// Statistics for a question put to an experiment: confidence intervals of
// the replicates' means, and compare.tsv, which sets every two combinations
// that differ in one swept key side by side. Replicates share their seeds
// across combinations, so their end-of-run measures come in pairs.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Experiment.h"

inline constexpr const char* kCompareTableName = "compare.tsv";

// Half the width of the 95% confidence interval of a mean of `n` values
// with sample standard deviation `sd`: the Student t quantile of n − 1
// degrees of freedom times sd / √n. n must be at least 2.
double MeanCi95HalfWidth(double sd, std::size_t n);

struct PairedTest {
  std::size_t n = 0;  // pairs
  double mean = 0.0;  // mean difference
  // 95% interval of the mean difference; n ≥ 2.
  std::optional<double> ci_low, ci_high;
  // Two-sided p values; none when they are undefined (fewer than two
  // pairs, or every difference 0).
  std::optional<double> t_p, wilcoxon_p;
  bool wilcoxon_exact = false;
};

// The paired t test and the Wilcoxon signed-rank test of `differences`
// (each pair's second value minus its first). Wilcoxon's method: zero
// differences are left out; with at most 50 others and no tie among their
// sizes the p value is exact (the distribution of the signed-rank sum
// counted out), else it is the normal approximation with the variance
// corrected for ties and a continuity correction of ½.
PairedTest ComparePaired(const std::vector<double>& differences);

// Writes OUT/compare.tsv from the finished runs' marks; throws
// std::runtime_error naming the file when it cannot be written.
void WriteCompareTable(const Plan& plan, TableFormat format);
