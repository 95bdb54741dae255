#include "PowerLine.h"

#include "base/Colors.h"
#include "base/DrawSurface.h"
#include "world/World.h"

CPowerLine::CPowerLine(CVector2D at, double r, double h, World* w)
    : CThing(at, r, h, w) {
  energy = InitialEnergy();
  color = colors::clBlack;
  temperature = 0.0;
}

// A wire slides only along its dominant axis (vertical on a tie); the push
// itself, including the random pixel for a null push, is every thing's.
void CPowerLine::Move(CVector2D v) {
  if (AbsTruncToInt(v.x()) > AbsTruncToInt(v.y()))
    CThing::Move({v.x(), 0.0});
  else
    CThing::Move({0.0, v.y()});
}

void CPowerLine::DrawBody(DrawSurface& image) {
  const double x = Location().x();
  image.DrawRectangle(TruncToInt(x - 1), image.ImageTop(), TruncToInt(x + 1), image.Height());
  image.SetBrushColor(colors::clSilver);

  const int s = fixtures.damper_step;
  const int w = fixtures.damper_half_width;
  const int c = fixtures.corner;
  const int left = TruncToInt(x - w), right = TruncToInt(x + w);
  auto damper = [&](int d) {
    image.DrawRoundedRectangle(left, d - 3 * s, right, d - 2 * s, c, c);
    image.DrawEllipse(left, d - 2 * s, right, d - s);
    image.DrawRoundedRectangle(left, d - s, right, d, c, c);
  };
  damper(fixtures.damper1_y);
  const int k = fixtures.clamp_y, q = fixtures.clamp_half_size;
  image.DrawRoundedRectangle(TruncToInt(x - q), k - q, TruncToInt(x + q), k, c, c);
  image.DrawEllipse(left, k - q, right, k);
  damper(fixtures.damper2_y);
  // The silver brush stays set; Draw restores the brush it saved.
}
