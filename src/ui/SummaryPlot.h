#pragma once
// The experiment plot: for every statistics column one chart, each
// combination's mean over the ticks as a line with its min–max band around
// it. No Qt in this header: the runner calls it.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

// The curve's numbers stay with their owner (the runner's summary).
struct PlotCurve {
  std::string label;
  std::span<const double> x, mean, min, max;
};

struct PlotPanel {
  std::string title;
  std::vector<PlotCurve> curves;
};

// A chart stays readable, and quick to draw, with this many curves of at
// most this many points; the picture says what it left out.
inline constexpr std::size_t kMaxPlotCurves = 10;
inline constexpr std::size_t kMaxPlotPoints = 1000;

// The curves a chart draws, as indices into `final_means` (each curve's
// last mean; NaN for a curve without points). At most `most`: all of them
// in their order; else the highest and the lowest final mean and the rest
// spread evenly in rank between them, highest first, ties in their order,
// NaN lowest.
std::vector<std::size_t> SelectCurves(const std::vector<double>& final_means, std::size_t most = kMaxPlotCurves);

// Of `points` samples a curve draws every this-many-th, and its last.
std::size_t PlotStride(std::size_t points);
std::vector<std::size_t> DrawnPoints(std::size_t points);

// What the picture leaves out, as it says it below its title; empty when it
// draws everything.
std::string PlotOmissions(const std::vector<PlotPanel>& panels);

// Draws the panels in a grid and saves them as a PNG at `path`; returns an
// empty text, or what went wrong. Main thread only: makes the offscreen Qt
// application on first use.
std::string WriteSummaryPlot(const std::string& path, const std::string& title,
                             const std::vector<PlotPanel>& panels);
