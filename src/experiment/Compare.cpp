/*
 * Turns the finished runs of an experiment into one table of paired comparisons. OneKeyPairs picks
 * the combinations to set against each other, each run's recorded measures are read on demand, and
 * replicate r of one side is matched with replicate r of the other. ComparePaired then reduces the
 * differences to a mean, an interval and two p values, using a t distribution and signed ranks. A
 * statistic that cannot be formed stays an empty optional until the row is written, where it
 * becomes the missing-value mark.
 */
#include "Compare.h"

#include <algorithm>
#include <boost/math/distributions/students_t.hpp>
#include <charconv>
#include <cmath>
#include <map>
#include <stdexcept>

#include "Tables.h"
#include "base/OutputFile.h"

namespace fs = std::filesystem;

namespace {

// Doubles the upper tail beyond |t|. Taking the complement keeps small p values accurate, where 1
// − cdf would lose their digits.
double TwoSidedTP(double t, double degrees) {
  const boost::math::students_t distribution(degrees);
  return std::min(1.0, 2.0 * boost::math::cdf(boost::math::complement(distribution, std::fabs(t))));
}

// 2 · P(Z ≥ |z|) for a standard normal Z.
double TwoSidedNormalP(double z) { return std::min(1.0, std::erfc(std::fabs(z) / std::sqrt(2.0))); }

// Ranks 1 … n of `sizes` (sorted ascending), ties sharing their mean rank;
// the sizes of the groups of ties.
std::vector<double> MidRanks(const std::vector<double>& sizes, std::vector<std::size_t>& ties) {
  std::vector<double> ranks(sizes.size());
  for (std::size_t i = 0; i < sizes.size();) {
    std::size_t j = i;
    while (j < sizes.size() && sizes[j] == sizes[i]) ++j;
    // Positions i + 1 to j share their mean: for sizes 1, 2, 2, 5 the pair has i = 1 and j = 3, so
    // both get (2 + 3) / 2 = 2.5.
    const double rank = (static_cast<double>(i + 1) + static_cast<double>(j)) / 2.0;
    for (std::size_t k = i; k < j; ++k) ranks[k] = rank;
    if (j - i > 1) ties.push_back(j - i);
    i = j;
  }
  return ranks;
}

// Returns nothing when every difference is zero, and then leaves `exact` as it was. Otherwise
// `exact` tells the caller which of the two methods gave the p value.
std::optional<double> WilcoxonP(const std::vector<double>& differences, bool& exact) {
  std::vector<double> nonzero;
  for (const double d : differences)
    if (d != 0.0) nonzero.push_back(d);
  if (nonzero.empty()) return std::nullopt;
  // Sorted by size with the signs kept, so that ranks[i] belongs to nonzero[i].
  std::sort(nonzero.begin(), nonzero.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); });
  std::vector<double> sizes;
  for (const double d : nonzero) sizes.push_back(std::fabs(d));
  std::vector<std::size_t> ties;
  const std::vector<double> ranks = MidRanks(sizes, ties);
  double plus = 0.0;
  for (std::size_t i = 0; i < nonzero.size(); ++i)
    if (nonzero[i] > 0.0) plus += ranks[i];
  const std::size_t n = nonzero.size();
  exact = n <= 50 && ties.empty();
  if (exact) {
    // How many of the 2^n sign patterns give each rank sum; below 2^53, so
    // the doubles count exactly.
    const std::size_t top = n * (n + 1) / 2;
    // ways[w] counts the subsets of the ranks used so far that sum to w. The inner loop runs
    // downwards so that each rank enters a subset at most once; upwards it would be added
    // repeatedly.
    std::vector<double> ways(top + 1, 0.0);
    ways[0] = 1.0;
    for (std::size_t r = 1; r <= n; ++r)
      for (std::size_t w = top; w >= r; --w) ways[w] += ways[w - r];
    // Without ties the ranks are 1 … n.
    std::size_t w = 0;
    for (std::size_t i = 0; i < n; ++i)
      if (nonzero[i] > 0.0) w += i + 1;
    // Both tails include the observed sum w, so together they count it twice and the doubled
    // smaller tail can pass 1; the minimum below handles that.
    double below = 0.0, above = 0.0;
    for (std::size_t i = 0; i <= top; ++i) {
      if (i <= w) below += ways[i];
      if (i >= w) above += ways[i];
    }
    // Three positive differences without ties give w = 6: one of the 8 patterns reaches it, so p =
    // 2 · 1 / 8 = 0.25.
    return std::min(1.0, 2.0 * std::min(below, above) / std::ldexp(1.0, static_cast<int>(n)));
  }
  const double count = static_cast<double>(n);
  const double mean = count * (count + 1.0) / 4.0;
  double variance = count * (count + 1.0) * (2.0 * count + 1.0) / 24.0;
  for (const std::size_t t : ties) {
    const double size = static_cast<double>(t);
    // A tie of two takes (8 − 2) / 48 = 0.125 off the variance.
    variance -= (size * size * size - size) / 48.0;
  }
  const double offset = plus - mean;
  // Moves the sum half a step towards its mean: an offset of 3 becomes 2.5, −3 becomes −2.5, and 0
  // stays.
  const double corrected = offset - (offset > 0.0 ? 0.5 : offset < 0.0 ? -0.5 : 0.0);
  return TwoSidedNormalP(corrected / std::sqrt(variance));
}

std::string OrNA(const std::optional<double>& v) { return v ? TableNumber(*v) : kMissingValue; }

std::optional<double> MeasureValue(const std::string& field) {
  double v = 0.0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
  // The whole field has to be a finite number; trailing characters, an empty field, inf and nan
  // all count as no value.
  if (field.empty() || ec != std::errc() || end != field.data() + field.size() || !std::isfinite(v))
    return std::nullopt;
  return v;
}

// Indices of two combinations, a before b in plan order, and of the swept key in which they
// differ.
struct Pair {
  std::size_t a, b, key;
};

// Every two combinations that differ in exactly one swept key, in plan
// order of the first, then of the second.
std::vector<Pair> OneKeyPairs(const Plan& plan) {
  std::vector<Pair> pairs;
  const std::size_t combinations = plan.CombinationCount();
  std::vector<std::vector<std::string>> texts;
  texts.reserve(combinations);
  for (std::size_t c = 0; c < combinations; ++c) texts.push_back(plan.Combination(c));
  for (std::size_t k = 0; k < plan.swept.size(); ++k) {
    // Combinations alike in every other key, by those keys' values.
    std::map<std::vector<std::string>, std::vector<std::size_t>> alike;
    for (std::size_t c = 0; c < combinations; ++c) {
      std::vector<std::string> others = texts[c];
      // With a single swept key nothing is left after the erase, so all combinations fall into one
      // group and are compared with each other.
      others.erase(others.begin() + static_cast<std::ptrdiff_t>(k));
      alike[others].push_back(c);
    }
    for (const auto& [others, group] : alike)
      for (std::size_t i = 0; i < group.size(); ++i)
        for (std::size_t j = i + 1; j < group.size(); ++j)
          if (texts[group[i]][k] != texts[group[j]][k]) pairs.push_back({group[i], group[j], k});
  }
  // Pairs were gathered key by key. Two combinations can differ in exactly one key only once, so
  // (a, b) is unique and the order is fully determined.
  std::sort(pairs.begin(), pairs.end(), [](const Pair& x, const Pair& y) {
    return x.a != y.a ? x.a < y.a : x.b < y.b;
  });
  return pairs;
}

}  // namespace

double MeanCi95HalfWidth(double sd, std::size_t n) {
  const boost::math::students_t distribution(static_cast<double>(n - 1));
  return boost::math::quantile(distribution, 0.975) * sd / std::sqrt(static_cast<double>(n));
}

PairedTest ComparePaired(const std::vector<double>& differences) {
  PairedTest test;
  test.n = differences.size();
  // The tests are filled in as far as the count allows: nothing for no pairs, the mean and
  // Wilcoxon's p for one, the interval and the t test from two on.
  if (test.n == 0) return test;
  const double n = static_cast<double>(test.n);
  double sum = 0.0;
  for (const double d : differences) sum += d;
  test.mean = sum / n;
  test.wilcoxon_p = WilcoxonP(differences, test.wilcoxon_exact);
  if (test.n < 2) return test;
  double squares = 0.0;
  for (const double d : differences) squares += (d - test.mean) * (d - test.mean);
  const double sd = std::sqrt(squares / (n - 1.0));
  const double half = MeanCi95HalfWidth(sd, test.n);
  test.ci_low = test.mean - half;
  test.ci_high = test.mean + half;
  // With no spread the t statistic would divide by zero. Equal nonzero differences get p = 0, and
  // all-zero ones leave t_p empty.
  if (sd > 0.0)
    test.t_p = TwoSidedTP(test.mean / (sd / std::sqrt(n)), n - 1.0);
  else if (test.mean != 0.0)
    test.t_p = 0.0;  // every pair differs by the same amount
  return test;
}

void WriteCompareTable(const Plan& plan, TableFormat format) {
  const std::vector<std::string> columns = MeasureColumns(plan.base.measures);
  std::vector<std::string> measures;
  // Maps a row's measure back to its column in the finished mark, since leaving out wall_s shifts
  // the positions after it.
  std::vector<std::size_t> measure_index;
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i] != "wall_s") {  // the machine's, not the model's
      measures.push_back(columns[i]);
      measure_index.push_back(i);
    }
  std::vector<std::string> header = {"measure", "key", "a", "b"};
  const std::vector<std::string> swept = SweptColumns(plan);
  header.insert(header.end(), swept.begin(), swept.end());
  for (const char* column : {"n", "mean_a", "mean_b", "diff_mean", "diff_ci95_lo", "diff_ci95_hi", "t_p",
                             "wilcoxon_p", "wilcoxon_method"})
    header.push_back(column);
  const std::size_t mark_columns = columns.size();

  const std::vector<Pair> pairs = OneKeyPairs(plan);
  // Each combination's replicates' measures, read once when first needed.
  std::map<std::size_t, std::vector<std::vector<std::optional<double>>>> read;
  // Returns a reference into a std::map, which stays valid when another combination is added; the
  // loop below holds two of them at once.
  const auto replicates = [&](std::size_t c) -> const std::vector<std::vector<std::optional<double>>>& {
    auto [it, fresh] = read.try_emplace(c);
    if (fresh)
      for (int r = 0; r < plan.replicates; ++r) {
        // Runs are numbered with the replicates of a combination side by side, the same layout
        // that Plan::Run divides apart.
        const std::size_t index = c * static_cast<std::size_t>(plan.replicates) + static_cast<std::size_t>(r);
        // A run without a finished mark keeps a row of empty values, so the replicate positions
        // still line up between combinations.
        std::vector<std::optional<double>> values(mark_columns);
        if (const auto mark = ReadFinishedMark(plan.out / plan.Run(index).folder))
          for (std::size_t i = 0; i < mark_columns; ++i) values[i] = MeasureValue((*mark)[i]);
        it->second.push_back(std::move(values));
      }
    return it->second;
  };

  std::string text = TableLine(header, format);
  for (std::size_t m = 0; m < measures.size(); ++m)
    for (const Pair& pair : pairs) {
      const auto& a = replicates(pair.a);
      const auto& b = replicates(pair.b);
      std::vector<double> differences;
      double sum_a = 0.0, sum_b = 0.0;
      for (std::size_t r = 0; r < a.size(); ++r) {
        const auto& x = a[r][measure_index[m]];
        const auto& y = b[r][measure_index[m]];
        if (!x || !y) continue;  // a run not finished, or nothing to measure
        // Second minus first, so a positive mean difference says that b is larger. The two sums
        // take in the same pairs and agree with it.
        differences.push_back(*y - *x);
        sum_a += *x;
        sum_b += *y;
      }
      const PairedTest test = ComparePaired(differences);
      const std::vector<std::string> texts_a = plan.Combination(pair.a);
      const std::vector<std::string> texts_b = plan.Combination(pair.b);
      std::vector<std::string> row = {measures[m], swept[pair.key], texts_a[pair.key], texts_b[pair.key]};
      // The other keys are alike in both combinations, so a's texts serve for both; the compared
      // key is already in columns a and b.
      for (std::size_t k = 0; k < plan.swept.size(); ++k) row.push_back(k == pair.key ? kMissingValue : texts_a[k]);
      const double n = static_cast<double>(test.n);
      row.push_back(TableNumber(std::uint64_t{test.n}));
      row.push_back(test.n > 0 ? TableNumber(sum_a / n) : kMissingValue);
      row.push_back(test.n > 0 ? TableNumber(sum_b / n) : kMissingValue);
      row.push_back(test.n > 0 ? TableNumber(test.mean) : kMissingValue);
      row.push_back(OrNA(test.ci_low));
      row.push_back(OrNA(test.ci_high));
      row.push_back(OrNA(test.t_p));
      row.push_back(OrNA(test.wilcoxon_p));
      row.push_back(!test.wilcoxon_p ? kMissingValue : test.wilcoxon_exact ? "exact" : "normal");
      text += TableLine(row, format);
    }
  if (const auto failure = WriteFileWhole(plan.out / TableFileName(kCompareTableName, format), text))
    throw std::runtime_error("cannot write " + failure->Message());
}
