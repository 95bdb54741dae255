#pragma once
// A point or displacement in world pixels: x to the right, y downwards.

#include <cmath>
#include <ostream>

class CVector2D {
 public:
  constexpr CVector2D() = default;
  constexpr CVector2D(double x, double y) : x_(x), y_(y) {}

  // The vector of length r at angle theta (radians, screen convention).
  static CVector2D FromPolar(double r, double theta) {
    return {r * std::cos(theta), r * std::sin(theta)};
  }

  constexpr double x() const { return x_; }
  constexpr double y() const { return y_; }

  constexpr CVector2D operator+(CVector2D b) const { return {x_ + b.x_, y_ + b.y_}; }
  constexpr CVector2D operator-(CVector2D b) const { return {x_ - b.x_, y_ - b.y_}; }
  constexpr CVector2D operator-() const { return {-x_, -y_}; }
  constexpr CVector2D operator*(double s) const { return {x_ * s, y_ * s}; }
  constexpr CVector2D operator/(double s) const { return {x_ / s, y_ / s}; }
  constexpr CVector2D& operator+=(CVector2D b) { x_ += b.x_; y_ += b.y_; return *this; }
  constexpr CVector2D& operator-=(CVector2D b) { x_ -= b.x_; y_ -= b.y_; return *this; }
  constexpr bool operator==(const CVector2D&) const = default;

  constexpr double SquaredLength() const { return x_ * x_ + y_ * y_; }
  double Length() const { return std::sqrt(SquaredLength()); }

 private:
  double x_ = 0.0;
  double y_ = 0.0;
};

constexpr double Dot(CVector2D a, CVector2D b) { return a.x() * b.x() + a.y() * b.y(); }

// "(x,y)" formatted with the stream's flags and inserted as one string, so a
// field width applies to the pair as a whole.
std::ostream& operator<<(std::ostream& out, CVector2D v);
