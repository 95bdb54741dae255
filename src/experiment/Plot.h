#pragma once
// summary.png, summary.svg and summary.pdf for the runner, when it is built
// with the desktop program's Qt; else a note that they were not made.

#include <filesystem>
#include <string>

struct Summary;

struct DrawnPlot {
  std::string problem;  // empty on success, else what went wrong
  std::string note;     // what the picture left out, as it says it; may be empty
};

// What a statistics column holds, with its unit, for an axis title;
// empty for a column it does not know.
std::string StatisticsAxisTitle(const std::string& column);

// Draws `file` (summary.png) and beside it the same figure as .svg and
// .pdf. Main thread only.
DrawnPlot DrawSummaryPlot(const std::filesystem::path& file, const std::string& title, const Summary& summary);
