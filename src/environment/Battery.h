#pragma once
// An energy source ("NRG"): a yellow disc that leaks a little every step and
// feeds the bots that touch it.

#include "world/Thing1.h"

class CBattery : public CThing {
 public:
  CBattery(CVector2D at, double r, double h, World* w);

  std::string Name() const override { return "+"; }
  int Color() const override { return color; }
  double InitialEnergy() const override { return 11.0; }
  double Temperature() const override { return temperature; }
  EThingType Type() const override { return ttBattery; }
  // A source has no heading tick; body and energy text are the base's.
  void DrawHeading(DrawSurface& /*image*/) override {}
  void Step() override { energy -= 0.035; }
};
