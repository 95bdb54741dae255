/*
 * Prints a vector through a temporary stream, so `out` keeps its field width for the finished
 * text.
 */
#include "Vector2D.h"

#include <sstream>

std::ostream& operator<<(std::ostream& out, CVector2D v) {
  std::ostringstream text;
  text.flags(out.flags());
  text.precision(out.precision());
  text << '(' << v.x() << ',' << v.y() << ')';
  return out << text.str();
}
