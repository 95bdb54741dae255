/*
 * Fits a least-squares line through paired values, then turns the fit into memo text and pixel
 * positions. FitLine goes over the data twice, first for means and extremes, then for deviations
 * from those means. FitLineEnds divides by the fit's y range, so it needs a fit that FitLine
 * returned, where that range is above zero.
 */
#include "Regression.h"

#include <algorithm>
#include <cmath>
#include <sstream>

std::optional<LineFit> FitLine(std::span<const double> x, std::span<const double> y) {
  // Values past the end of the shorter series are ignored.
  const std::size_t n = std::min(x.size(), y.size());
  if (n < 2) return std::nullopt;
  for (std::size_t j = 0; j < n; ++j)
    if (!std::isfinite(x[j]) || !std::isfinite(y[j])) return std::nullopt;

  LineFit fit;
  double sum_x = 0.0, sum_y = 0.0;
  fit.x_max = x[0];
  fit.y_min = fit.y_max = y[0];
  for (std::size_t j = 0; j < n; ++j) {
    sum_x += x[j];
    sum_y += y[j];
    fit.x_max = std::max(fit.x_max, x[j]);
    fit.y_min = std::min(fit.y_min, y[j]);
    fit.y_max = std::max(fit.y_max, y[j]);
  }
  const double count = static_cast<double>(n);
  fit.x_mean = sum_x / count;
  fit.y_mean = sum_y / count;

  double s_xy = 0.0, s_xx = 0.0, s_yy = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    const double dx = x[j] - fit.x_mean, dy = y[j] - fit.y_mean;
    s_xy += dx * dy;
    s_xx += dx * dx;
    s_yy += dy * dy;
  }
  // Zero over zero or over zero: no line, rather than a NaN or a trap.
  if (!(s_xx > 0.0) || !(s_yy > 0.0) || !(fit.y_max > fit.y_min)) return std::nullopt;

  // The line runs through the point of means: x 0, 1, 2 with y 1, 3, 5 gives s_xy 4 and s_xx 2, so
  // slope 2 and intercept 3 - 2 * 1 = 1.
  fit.b_x = s_xy / s_xx;
  fit.a_x = fit.y_mean - fit.b_x * fit.x_mean;
  fit.r_xy = s_xy / std::sqrt(s_yy * s_xx);
  // Finite input can still overflow in the sums, so the results are checked as well.
  if (!std::isfinite(fit.b_x) || !std::isfinite(fit.a_x) || !std::isfinite(fit.r_xy))
    return std::nullopt;
  return fit;
}

std::string FitText(const std::string& title, const LineFit& fit) {
  std::ostringstream text;
  text << "Lin Regr for " << title << "\r\n";
  text << "x_mean: " << fit.x_mean << "  " << "y_mean: " << fit.y_mean << "\r\n";
  text << "a_x: " << fit.a_x << "  " << "b_x: " << fit.b_x << "\r\n";
  text << "r_xy: " << fit.r_xy << "\r\n";
  return text.str();
}

// With a_x 1, b_x 2, x_max 3, y from 1 to 7, top 0 and bottom 60, the ends are 60 and 0.
LineEnds FitLineEnds(const LineFit& fit, double top, double bottom) {
  const double h = bottom - top;
  const double range = fit.y_max - fit.y_min;
  return {bottom - h * (fit.a_x - fit.y_min) / range,
          bottom - h * ((fit.b_x * fit.x_max + fit.a_x) - fit.y_min) / range};
}
