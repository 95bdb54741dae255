#pragma once
// Population statistics: the sample taken every 100 ticks, its row in
// "statistics.txt", and the top-age read-outs.

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "world/Thing1.h"

inline constexpr const char* kStatisticsFileName = "statistics.txt";

// Accumulates a mean.
struct CRunningAverage {
  double sum = 0.0;
  int count = 0;

  void Clear() {
    sum = 0.0;
    count = 0;
  }
  void Add(double x) {
    count += 1;
    sum += x;
  }
  double Mean() const { return count == 0 ? 0.0 : sum / count; }
};

// One sample of the population.
struct StatisticsSample {
  std::uint32_t tick = 0;
  int battery_count = 0;
  int bot_count = 0;
  int adversary_count = 0;
  double bot_error_rate = 0.0;
  double bot_energy = 0.0;
  double bot_reproductions = 0.0;
  double bot_age = 0.0;
  double adversary_error_rate = 0.0;
  double adversary_energy = 0.0;
  double adversary_reproductions = 0.0;
  double adversary_age = 0.0;

  // The eleven values the charts show, in the order of their series.
  std::array<double, 11> SeriesValues() const;
};

// Counts and means over the things of a snapshot.
StatisticsSample SampleStatistics(std::uint32_t tick, const std::vector<const CThing*>& things);

// The header line and a data row, each value followed by a tab, then a line
// end and a flush.
void WriteStatisticsHeader(std::ostream& out);
void WriteStatisticsRow(std::ostream& out, const StatisticsSample& sample);

// Takes a sample, writes the header before the first row of a run (setting
// `header_written`), hands the sample to `sink` (when set) and writes its row.
void WriteStatistics(std::ostream& out, bool& header_written, std::uint32_t tick,
                     const std::vector<const CThing*>& things,
                     const std::function<void(const StatisticsSample&)>& sink);

// The three largest ages of the things `is_kind` accepts, largest first,
// separated by ", "; empty when there are none.
std::string TopAgesText(ThingList things,
                        const std::function<bool(const CThing&)>& is_kind);
