#include "Battery.h"

#include "base/Colors.h"

CBattery::CBattery(CVector2D at, double r, double h, World* w)
    : CThing(at, r, h, w) {
  energy = InitialEnergy();
  color = colors::clYellow;
  temperature = 5.0;
}
