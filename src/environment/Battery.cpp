/*
 * An energy source that starts with the model's nrg_initial_energy and loses nrg_leak each step,
 * whatever remains.
 */
#include "Battery.h"

#include "base/Colors.h"
#include "world/World.h"

CBattery::CBattery(CVector2D at, double r, double h, World* w)
    : CThing(at, r, h, w) {
  energy = InitialEnergy();
  color = colors::clYellow;
  temperature = 5.0;
}

double CBattery::InitialEnergy() const { return world->model.nrg_initial_energy; }

void CBattery::Step() { energy -= world->model.nrg_leak; }
