#pragma once
// The experiment plot: for every statistics column one chart, each
// combination's mean over the ticks as a line with its min–max band around
// it. No Qt in this header: the runner calls it.

#include <string>
#include <vector>

struct PlotCurve {
  std::string label;
  std::vector<double> x, mean, min, max;
};

struct PlotPanel {
  std::string title;
  std::vector<PlotCurve> curves;
};

// Draws the panels in a grid and saves them as a PNG at `path`; returns an
// empty text, or what went wrong. Main thread only: makes the offscreen Qt
// application on first use.
std::string WriteSummaryPlot(const std::string& path, const std::string& title,
                             const std::vector<PlotPanel>& panels);
