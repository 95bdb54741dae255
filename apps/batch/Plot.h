#pragma once
// summary.png for the runner, when it is built with the desktop program's
// Qt; else a note that it was not made.

#include <filesystem>
#include <string>

struct Summary;

// Empty on success, else what went wrong. Main thread only.
std::string DrawSummaryPlot(const std::filesystem::path& file, const std::string& title, const Summary& summary);
