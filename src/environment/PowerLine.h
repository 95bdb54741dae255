#pragma once
// A sky wire, also used as a barrier: a vertical line across the whole field
// with two dampers and a clamp. It never dies and trades no energy.

#include "world/Thing1.h"

class CPowerLine : public CThing {
 public:
  CPowerLine(CVector2D at, double r, double h, World* w);

  bool IsDead() const override { return false; }
  bool UsesEnergy() const override { return false; }
  std::string Name() const override { return ""; }
  int Color() const override { return color; }
  double InitialEnergy() const override { return 0.0; }
  double Temperature() const override { return temperature; }
  EThingType Type() const override { return ttPLine; }
  // Pushed along its dominant axis only.
  void Move(CVector2D v) override;
  void DrawHeading(DrawSurface& /*image*/) override {}
  void DrawEnergy(DrawSurface& /*image*/) override {}
  void DrawBody(DrawSurface& image) override;
  void Step() override {}
};
