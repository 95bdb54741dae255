/*
 * Turns a summary of runs into one panel per statistics column, with one curve per series, and
 * writes the figure as PNG, SVG and PDF. Columns that are zero throughout are named in a note
 * instead of drawn. Problems come back as text in the result, and a runner built without Qt gives
 * such a text at once.
 */
#include "Plot.h"

#include <algorithm>
#include <map>

#include "Tables.h"

std::string StatisticsAxisTitle(const std::string& column) {
  static const std::map<std::string, std::string> titles = {
      {"batt_cnt", "energy sources (count)"},
      {"prey_cnt", "bots (count)"},
      {"hunt_cnt", "adversaries (count)"},
      {"prey_error_rate_recognitions", "bot recognition errors per recognition"},
      {"prey_energy", "mean bot energy (energy units)"},
      {"prey_num_times_reproduced", "mean reproductions per bot (count)"},
      {"prey_age", "mean bot age (s)"},
      {"hunt_error_rate_recognitions", "adversary recognition errors per recognition"},
      {"hunt_energy", "mean adversary energy (energy units)"},
      {"hunt_num_times_reproduced", "mean reproductions per adversary (count)"},
      {"hunt_age", "mean adversary age (s)"},
  };
  const auto it = titles.find(column);
  // An unlisted column gets an empty title rather than an error.
  return it != titles.end() ? it->second : "";
}

#ifdef SWARMFIELD_HAVE_PLOT
#include "ui/SummaryPlot.h"

// The summary must stay unchanged until the last file is written, since the panels refer to its
// data.
DrawnPlot DrawSummaryPlot(const std::filesystem::path& file, const std::string& title, const Summary& summary) {
  // The panels point into the summary; the plot picks the curves it draws.
  std::vector<PlotPanel> panels;
  std::string flat;
  for (std::size_t col = 0; col < summary.columns.size(); ++col) {
    PlotPanel panel{summary.columns[col], {}, StatisticsAxisTitle(summary.columns[col]), true};
    // Judged by min and max, not by the mean: values of -1 and 1 average to 0, yet their column
    // keeps its panel. A NaN equals nothing, so it keeps the panel too.
    bool all_zero = true;
    panel.curves.reserve(summary.series.size());
    for (const SummarySeries& s : summary.series) {
      panel.curves.push_back({s.label, s.ticks, s.mean[col], s.ci_low[col], s.ci_high[col], s.n});
      const auto zero = [](double v) { return v == 0.0; };
      all_zero = all_zero && std::all_of(s.min[col].begin(), s.min[col].end(), zero) &&
                 std::all_of(s.max[col].begin(), s.max[col].end(), zero);
      // One minimum below 0, or a NaN, in any series clears the flag for the whole panel. The
      // confidence bounds are not asked, as they can fall below 0 where no value did.
      panel.never_negative =
          panel.never_negative && std::all_of(s.min[col].begin(), s.min[col].end(), [](double v) { return v >= 0.0; });
    }
    // A column that is 0 in every run at every tick says nothing a reader
    // needs a panel for.
    if (all_zero) {
      flat += (flat.empty() ? "" : ", ") + summary.columns[col];
      continue;
    }
    panels.push_back(std::move(panel));
  }
  std::string left_out = flat.empty() ? "" : "Left out, 0 in every run throughout: " + flat + ".";
  if (panels.empty()) {  // nothing but zeros: shown, rather than nothing
    // The note would name columns that are now drawn after all. The flag stays true here, since
    // every value is 0.
    left_out.clear();
    for (std::size_t col = 0; col < summary.columns.size(); ++col) {
      PlotPanel panel{summary.columns[col], {}, StatisticsAxisTitle(summary.columns[col]), true};
      for (const SummarySeries& s : summary.series)
        panel.curves.push_back({s.label, s.ticks, s.mean[col], s.ci_low[col], s.ci_high[col], s.n});
      panels.push_back(std::move(panel));
    }
  }
  std::filesystem::path other = file;
  for (const char* extension : {".png", ".svg", ".pdf"}) {
    // The PNG goes to `file` exactly as given; the others take its path with the extension
    // replaced. Comparing with a std::string compares the characters, not the pointers.
    const std::filesystem::path target = extension == std::string(".png") ? file : other.replace_extension(extension);
    // The first failure ends the loop, and files already written stay.
    if (std::string problem = WriteSummaryPlot(target.string(), title, panels, left_out); !problem.empty())
      return {problem, ""};
  }
  return {"", PlotOmissions(panels)};
}
#else
DrawnPlot DrawSummaryPlot(const std::filesystem::path&, const std::string&, const Summary&) {
  return {"no summary.png: this runner was built without Qt (SWARMFIELD_BUILD_GUI off)", ""};
}
#endif
