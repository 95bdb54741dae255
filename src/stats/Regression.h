#pragma once
// The charts' least-squares line through one series.

#include <optional>
#include <span>
#include <string>

struct LineFit {
  double x_mean = 0.0;
  double y_mean = 0.0;
  double a_x = 0.0;  // intercept
  double b_x = 0.0;  // slope
  double r_xy = 0.0;  // correlation coefficient
  double x_max = 0.0;
  double y_min = 0.0;
  double y_max = 0.0;
};

inline constexpr const char* kNoSelectionText = "No Selection";
inline constexpr const char* kNotEnoughDataText = "Not enough data, try again";

// Empty when the data cannot carry a line: fewer than two points, all x
// equal, all y equal, or values that are not finite.
std::optional<LineFit> FitLine(std::span<const double> x, std::span<const double> y);

// The memo text of a fit of the series titled `title`.
std::string FitText(const std::string& title, const LineFit& fit);

// Vertical pixel positions of the fitted line at x = 0 and at x_max, for a
// plot whose value axis runs from y_min at `bottom` to y_max at `top`.
struct LineEnds {
  double left_y = 0.0;
  double right_y = 0.0;
};
LineEnds FitLineEnds(const LineFit& fit, double top, double bottom);
