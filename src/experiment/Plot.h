#pragma once
// summary.png for the runner, when it is built with the desktop program's
// Qt; else a note that it was not made.

#include <filesystem>
#include <string>

struct Summary;

struct DrawnPlot {
  std::string problem;  // empty on success, else what went wrong
  std::string note;     // what the picture left out, as it says it; may be empty
};

// Main thread only.
DrawnPlot DrawSummaryPlot(const std::filesystem::path& file, const std::string& title, const Summary& summary);
