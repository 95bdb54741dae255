#pragma once
// The square cells every spatial index of the simulation files positions
// in: the world's room of things and the radio's packets alike.

#include <limits>

#include "Convert.h"

class GridCells {
 public:
  // Cells `cell_size` wide, numbered from 0 at the origin.
  explicit constexpr GridCells(double cell_size) : size_(cell_size), per_unit_(1.0 / cell_size) {}

  constexpr double Size() const { return size_; }

  // The cell of coordinate v: the floor of v times the inverse size,
  // without a call of floor, saturating at the ends of int so that far-out
  // positions share the outermost cells instead of overflowing. A product
  // rounds as monotonely as a quotient and costs far less, so the cells
  // are not exactly Size() wide; monotone in v, which is all a query relies
  // on. NaN falls in cell 0.
  constexpr int Of(double v) const {
    const double q = v * per_unit_;
    const int c = TruncToInt(q);
    // Below INT_MIN the truncation is above q too, and stays.
    return static_cast<double>(c) > q && c != std::numeric_limits<int>::min() ? c - 1 : c;
  }

 private:
  double size_;
  double per_unit_;
};
