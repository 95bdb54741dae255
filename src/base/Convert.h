#pragma once
// Numeric conventions shared by the whole simulation.

#include <cmath>
#include <limits>

// Angles use this exact decimal value, not the full-precision constant.
inline constexpr double kPi = 3.141592654;

// Truncation toward zero, as every double-to-int conversion of the simulation
// does. A plain cast is undefined for NaN, infinities and values beyond int,
// so those saturate instead (NaN gives 0).
constexpr int TruncToInt(double v) {
  if (v != v) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// |trunc(v)|. Taken in a wider type, because the saturated INT_MIN has no
// int magnitude (std::abs of it is undefined and in practice stays negative).
constexpr long long AbsTruncToInt(double v) {
  const long long t = TruncToInt(v);
  return t < 0 ? -t : t;
}

// Pixel a moved by b, saturating like TruncToInt: things placed far out (or a
// range loaded from a file) would otherwise overflow drawing coordinates.
constexpr int AddPixels(int a, double b) { return TruncToInt(a + b); }
