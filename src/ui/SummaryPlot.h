#pragma once
// The experiment plot: for every statistics column a panel with each
// combination's mean over the ticks and the mean's 95% confidence band. A
// few combinations share a panel and a legend; more get a small panel each,
// in a column per measure with a shared axis. Drawn as PNG, SVG or PDF. No
// Qt in this header: the runner calls it.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

// The curve's numbers stay with their owner (the runner's summary).
struct PlotCurve {
  std::string label;
  // The band is the mean's 95% interval: `low` … `high` at each x.
  std::span<const double> x, mean, low, high;
  std::span<const std::size_t> n = {};  // replicates at each x
};

struct PlotPanel {
  std::string title;
  std::vector<PlotCurve> curves;
  std::string y_title = {};     // what the values are, with their unit
  bool never_negative = false;  // the axis starts at 0, and the band stops there
};

// A measure shows at most this many combinations, and quick to draw, curves
// of at most this many points; the picture says what it left out.
inline constexpr std::size_t kMaxPlotCurves = 20;
inline constexpr std::size_t kMaxPlotPoints = 1000;
// Up to this many combinations share a panel; more get a panel each.
inline constexpr std::size_t kOverlaidCurves = 5;

// The curves a chart draws, as indices into `final_means` (each curve's
// last mean; NaN for a curve without points). At most `most`: all of them
// in their order; else the highest and the lowest final mean and the rest
// spread evenly in rank between them, highest first, ties in their order,
// NaN lowest.
std::vector<std::size_t> SelectCurves(const std::vector<double>& final_means, std::size_t most = kMaxPlotCurves);

// Of `points` samples a curve draws every this-many-th, and its last.
std::size_t PlotStride(std::size_t points);
std::vector<std::size_t> DrawnPoints(std::size_t points);

// An axis from `low` to `high` (both multiples of `step`) that holds lo …
// hi, with `step` 1, 2 or 5 × 10^k and at most `most` steps.
struct AxisTicks {
  double low = 0.0, high = 1.0, step = 1.0;
  std::size_t Count() const;  // ticks, both ends included
  double Tick(std::size_t i) const;
};
AxisTicks RoundTicks(double lo, double hi, int most = 6);
// The value axis of `panel`: over the means and bands of the curves it
// shows, from 0 when it is never negative (the band then stops at 0).
AxisTicks ValueAxis(const PlotPanel& panel);
// A tick's label: as many decimals as the step needs, no exponent.
std::string TickLabel(double value, double step);

// What a panel's band is: "mean and 95% CI, n = 20" ("n = 18–20" when
// the replicates differ between ticks or curves).
std::string BandNote(const std::vector<const PlotCurve*>& curves);

// What the picture leaves out, as it says it below its title; empty when it
// draws everything.
std::string PlotOmissions(const std::vector<PlotPanel>& panels);

// Draws the panels and saves them at `path`, as PNG, SVG or PDF by its
// extension; `left_out` is a further note under the title (panels the
// caller dropped). Returns an empty text, or what went wrong. Main thread
// only: makes the offscreen Qt application on first use.
std::string WriteSummaryPlot(const std::string& path, const std::string& title,
                             const std::vector<PlotPanel>& panels, const std::string& left_out = "");
