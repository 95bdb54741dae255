/*
 * Condenses a snapshot of things into counts and per-kind means, and writes them as tab-separated
 * rows. WriteStatistics drives one round: it samples, writes the header if the caller's flag is
 * still unset, passes the sample on and then writes the row. Column names, row values and chart
 * series are three separate lists held in the same order by hand, so a new value has to go into
 * each at the same place. TopAgesText stands apart and reads the ages straight from a thing list.
 */
#include "Statistics.h"

#include <algorithm>
#include <functional>
#include <ostream>
#include <sstream>

#include "world/Thing1.h"

namespace {

// Running means for one kind of thing; a kind with no things reports 0 for each of them, since an
// empty average has mean 0.
struct KindAverages {
  CRunningAverage error_rate, energy, reproductions, age;

  void Add(const CThing& t) {
    // The divisor is at least 1, so a thing that has recognized nothing yet does not divide by
    // zero. The mean is taken over each thing's own rate: 1 error in 2 and 0 in 8 average to 0.25,
    // not the pooled 0.1.
    error_rate.Add(static_cast<double>(t.recognition_errors) /
                   std::max(1.0, static_cast<double>(t.recognitions)));
    energy.Add(t.energy);
    reproductions.Add(static_cast<double>(t.num_times_reproduced));
    age.Add(static_cast<double>(t.Age()));
  }
};

constexpr const char* kColumns[] = {
    "tick",
    "batt_cnt",
    "prey_cnt",
    "hunt_cnt",
    "prey_error_rate_recognitions",
    "prey_energy",
    "prey_num_times_reproduced",
    "prey_age",
    "hunt_error_rate_recognitions",
    "hunt_energy",
    "hunt_num_times_reproduced",
    "hunt_age",
};

}  // namespace

// The order of kColumns without its leading tick.
std::array<double, 11> StatisticsSample::SeriesValues() const {
  return {static_cast<double>(battery_count),
          static_cast<double>(bot_count),
          static_cast<double>(adversary_count),
          bot_error_rate,
          bot_energy,
          bot_reproductions,
          bot_age,
          adversary_error_rate,
          adversary_energy,
          adversary_reproductions,
          adversary_age};
}

StatisticsSample SampleStatistics(std::uint32_t tick, const std::vector<const CThing*>& things) {
  StatisticsSample s;
  s.tick = tick;
  KindAverages bots, adversaries;
  // The pointers are followed unchecked, so none may be null.
  for (const CThing* t : things) {
    switch (t->Type()) {
      case ttAdversary:
        s.adversary_count += 1;
        adversaries.Add(*t);
        break;
      case ttBot:
        s.bot_count += 1;
        bots.Add(*t);
        break;
      case ttBattery:
        s.battery_count += 1;
        break;
      default:
        break;  // sky wires and barriers are not counted
    }
  }
  s.bot_error_rate = bots.error_rate.Mean();
  s.bot_energy = bots.energy.Mean();
  s.bot_reproductions = bots.reproductions.Mean();
  s.bot_age = bots.age.Mean();
  s.adversary_error_rate = adversaries.error_rate.Mean();
  s.adversary_energy = adversaries.energy.Mean();
  s.adversary_reproductions = adversaries.reproductions.Mean();
  s.adversary_age = adversaries.age.Mean();
  return s;
}

void WriteStatisticsHeader(std::ostream& out) {
  for (const char* column : kColumns) out << column << '\t';
  out << '\n' << std::flush;
}

void WriteStatisticsRow(std::ostream& out, const StatisticsSample& s) {
  out << s.tick << '\t' << s.battery_count << '\t' << s.bot_count << '\t' << s.adversary_count << '\t'
      << s.bot_error_rate << '\t' << s.bot_energy << '\t' << s.bot_reproductions << '\t' << s.bot_age << '\t'
      << s.adversary_error_rate << '\t' << s.adversary_energy << '\t' << s.adversary_reproductions << '\t'
      << s.adversary_age << '\t' << '\n'
      << std::flush;
}

void WriteStatistics(std::ostream& out, bool& header_written, std::uint32_t tick,
                     const std::vector<const CThing*>& things,
                     const std::function<void(const StatisticsSample&)>& sink) {
  const StatisticsSample sample = SampleStatistics(tick, things);
  if (!header_written) {
    // The flag belongs to the caller and outlives this call; resetting it makes the next call
    // write a header again.
    header_written = true;
    WriteStatisticsHeader(out);
  }
  // An empty sink is skipped, as calling an empty std::function throws.
  if (sink) sink(sample);
  WriteStatisticsRow(out, sample);
}

std::string TopAgesText(ThingList things,
                        const std::function<bool(const CThing&)>& is_kind) {
  std::vector<double> ages;
  for (const auto& t : things)
    if (is_kind(*t)) ages.push_back(static_cast<double>(t->Age()));
  // Fewer than three matches shorten the sort and the output, down to an empty string for none.
  const std::size_t shown = std::min<std::size_t>(3, ages.size());
  // Only the first `shown` places need to be in order: ages 5, 40, 12, 33 give "40, 33, 12".
  std::partial_sort(ages.begin(), ages.begin() + static_cast<std::ptrdiff_t>(shown), ages.end(),
                    std::greater<>());
  std::ostringstream text;
  for (std::size_t i = 0; i < shown; ++i) text << (i == 0 ? "" : ", ") << ages[i];
  return text.str();
}
