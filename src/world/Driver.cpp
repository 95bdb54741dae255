#include "Driver.h"

#include <utility>

#include "bot/Prey.h"
#include "environment/EnergySupply.h"
#include "environment/Hunter.h"

Driver::Driver(World& world, std::filesystem::path output_dir, int window_width_,
               int window_field_height_)
    : window_width(window_width_),
      window_field_height(window_field_height_),
      world_(world),
      output_dir_(std::move(output_dir)) {
  world_.output_dir = output_dir_;
}

void Driver::Construct() {
  world_.ClearAll();
  if (place_initial_energy) PlaceInitialEnergySources(world_, window_width, window_field_height);
}

void Driver::TimerTick() {
  const int n = controls.faster ? 50 : 1;
  for (int i = 0; i < n; ++i) Iteration();
}

void Driver::Iteration() {
  world_.tick += 1;
  if (controls.run) {
    world_.SingleStep();
    if (world_.tick % 10 == 0) EnergyTopUp();
    AutoPopulateBots();
    if (world_.tick % 250 == 0 && world_.tick != 0) AutoPopulateAdversaries();
    if (world_.tick % 20 == 0) ShowTopAges();
  }
  if (world_.tick % 100 == 0 && controls.run) WriteStatistics();
}

void Driver::Close() {}

void Driver::Destroy() {}

void Driver::EnergyTopUp() {
  TimerAddBatteryTimer(world_, controls.run, controls.auto_pop_nrg);
}

void Driver::AutoPopulateBots() {
  if (controls.auto_pop_bots) AutoPopulateBot(world_);
}

void Driver::AutoPopulateAdversaries() {
  if (controls.auto_pop_adversaries)
    AutoPopulateAdversary(world_, window_width, window_field_height);
}

void Driver::ShowTopAges() {}

void Driver::WriteStatistics() {}
