/*
 * Gives the adversary its senses, its pursuit and its idle wandering. Step takes the compass
 * heading first, senses with it, charges the energy for sensing and then acts on the reading just
 * taken, so its order matters. EndStep caps the energy separately.
 */
#include "Hunter.h"

#include <cstdlib>

#include "base/Colors.h"
#include "world/World.h"

CHunter::CHunter(CVector2D at, double r, double h, World* w)
    : CThing(at, r, h, w), roam_height(TruncToInt(at.y())), roam_width(TruncToInt(at.x())) {
  // The base was built with the unrounded point, so the truncated one is set again: (12.7, 5.2)
  // becomes (12, 5).
  PlaceAt({static_cast<double>(roam_width), static_cast<double>(roam_height)});
  behavior_code = 1;
  color = colors::clRed;
  energy = InitialEnergy();
  move_dist = world->model.move_distance;
  rotate_angle = world->model.turn_angle;
  sensor_range = world->model.sensor_range;
  sensor_array = std::make_unique<CSensorArray>(&heading, &Location(), world, &sensor_range,
                                                &sensor_combined_spread_angle);
  temperature = 15.0;
}

CHunter::~CHunter() = default;

void CHunter::DrawSensors(DrawSurface& image) { sensor_array->DrawSonar(image); }

void CHunter::Step() {
  heading_degrees = CompassDegrees(heading);
  sensor_array->Sense(Location(), heading_degrees, Type(), behavior_code);
  energy -= CSensorArray::SensingCost(sensor_combined_spread_angle, sensor_range, world->model.sensing_cost);
  PerformBehavior();
}

double CHunter::InitialEnergy() const { return world->model.adversary_initial_energy; }

void CHunter::EndStep() {
  if (energy > 2 * InitialEnergy()) energy = 2 * InitialEnergy();
}

void CHunter::PerformBehavior() {
  // Every adversary hunts in mode 1; nothing selects another mode.
  if (behavior_code == 1) Hunt();
}

void CHunter::Hunt() {
  const SensorReading& prey = sensor_array->bot_reading;
  if (prey.detected) {
    // Not wrapped around 360: a prey just across 0 degrees looks far off.
    const int diff = std::abs(TruncToInt(heading_degrees - prey.bearing));
    // The angle is in radians and the difference in whole degrees, hence the conversion.
    if (diff > rotate_angle * 180.0 / kPi) {
      // The side is chosen once, so the second turn cannot undo the first.
      const double turn = IsOnLeft(prey.bearing) ? go_to_bot.rotate_left : go_to_bot.rotate_right;
      Rotate(turn);
      Rotate(turn);
    }
    color = colors::clSilver;
    MoveForward(go_to_bot.move_forward);
    MoveForward(go_to_bot.move_forward);
    return;
  }
  color = colors::clRed;
  switch (world->rng.Mod(3)) {
    case 0: Rotate(wander.rotate_left); break;
    case 1: Rotate(wander.rotate_right); break;
    default: MoveForward(wander.move_forward); break;
  }
}

CHunter* AutoPopulateAdversary(World& world, int width, int height) {
  const int a = world.rng.Mod(11);
  // k divides the heading below, so a zero is drawn again; the extra draws also advance the
  // world's random stream.
  int k = world.rng.Mod(6);
  while (k < 1) k = world.rng.Mod(6);
  return world.Emplace<CHunter>(CVector2D(width, height), kHunterRadius, a * kPi / k);
}
