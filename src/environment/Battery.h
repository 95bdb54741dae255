#pragma once
// An energy source ("NRG"): a yellow disc that leaks a little every step and
// feeds the bots that touch it.

#include "world/Thing1.h"

class CBattery : public CThing {
 public:
  CBattery(CVector2D at, double r, double h, World* w);

  std::string Name() const override { return "+"; }
  int Color() const override { return color; }
  // The model's nrg_initial_energy.
  double InitialEnergy() const override;
  double Temperature() const override { return temperature; }
  EThingType Type() const override { return ttBattery; }
  // A source has no heading tick; body and energy text are the base's.
  void DrawHeading(DrawSurface& /*image*/) override {}
  // Leaks the model's nrg_leak.
  void Step() override;
};
