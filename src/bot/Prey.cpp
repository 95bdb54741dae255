/*
 * Runs a bot's turn: Step senses and pays for it, gathers radio packets into the inbox, settles
 * the swarm, then decides and acts. EndStep turns surplus energy into a child, and AutoPopulateBot
 * tops up a thin population one bot per call. The order in Step matters: the leadership left by
 * UpdateSwarm and DecideAndAct chooses whether PerformBehavior appends rows to the swarm file or
 * closes it.
 */
#include "Prey.h"

#include <algorithm>
#include <cmath>

#include "Behavior.h"
#include "LearningFiles.h"
#include "base/Colors.h"
#include "base/DrawSurface.h"
#include "world/World.h"

CPrey::CPrey(CVector2D at, double r, double h, World* w) : CThing(at, r, h, w) {
  leader_location = CVector2D(0.0, 0.0);
  energy = InitialEnergy();
  sensor_array = std::make_unique<CSensorArray>(&heading, &Location(), world, &sensor_range,
                                                &sensor_combined_spread_angle);
  color = colors::clAqua;
  temperature = 10.0;
  leader = false;
  swarm_number = 0;
}

CPrey::~CPrey() {
  if (world != nullptr) swarm_file.Release(*world);
}

void CPrey::Step() {
  heading_degrees = CompassDegrees(heading);
  sensor_array->Sense(Location(), heading_degrees, Type(), 0);
  // The bot's own grouping of the factors (not CSensorArray::SensingCost):
  // the same 0.05 at the defaults, but the last bit may differ elsewhere.
  const ModelParameters& model = world->model;
  // A spread of pi and a range of 160 give 1 * 1, so that step costs exactly sensing_cost.
  energy -= std::fabs(sensor_combined_spread_angle / (2.0 * kPi * 0.5) * (0.00625 * sensor_range) *
                      model.sensing_cost);
  world->radio.Withdraw(id);
  // Into the world's room, after whatever a restored world left waiting.
  std::vector<packet>& room = world->inbox_room;
  room.insert(room.end(), inbox.begin(), inbox.end());
  inbox.clear();
  // The buffers trade places: inbox now holds the waiting packets followed by its own, and room
  // keeps the emptied buffer until the swap that ends the step.
  inbox.swap(room);
  world->radio.Receive(inbox, id, Location(), model.radio_range,
                       static_cast<std::size_t>(model.inbox_cap));
  UpdateSwarm();
  PerformBehavior();
  // Cleared before the swap, or this bot's packets would be left in the shared room for the next
  // bot to take in.
  inbox.clear();
  inbox.swap(room);
}

void CPrey::PerformBehavior() {
  color = colors::clAqua;
  behavior.alerted = false;
  behavior.perception = kPerceptionNothing;
  behavior.next_behavior = 0;
  DecideAndAct();
  if (world->reward_mode == rmClassical) ClassicalPostUpdate(behavior);
  // Leadership ends within the step, before this point, wherever it ends.
  if (leader)
    swarm_file.AppendRows(*world, world->output_dir, swarm_number, behavior);
  else
    swarm_file.Close(*world);
}

void CPrey::EndStep() {
  // Only an energy above the threshold reproduces: one that is not a number
  // is above nothing, and would otherwise make children for ever.
  if (!(energy > world->model.reproduction_threshold)) return;
  // Set, not subtracted: the parent's surplus is dropped, and the child's energy comes from its
  // constructor.
  energy = world->model.parent_keeps;
  const int dy = world->rng.Mod(21) - 10;
  const int dx = world->rng.Mod(21) - 10;
  auto child = std::make_unique<CPrey>(Location() + CVector2D(dx, dy), kBotRadius, heading + kPi,
                                       world);
  child->move_dist = move_dist;
  child->rotate_angle = rotate_angle;
  child->sensor_range = sensor_range;
  child->sensor_combined_spread_angle = sensor_combined_spread_angle;
  child->wander = wander;
  child->go_to_energy = go_to_energy;
  child->spare_motion = spare_motion;
  child->run_away = run_away;
  child->go_to_bot = go_to_bot;
  // Copied before the parent's own increment: a parent at 2 gives its child 2 and goes on to 3.
  child->num_times_reproduced = num_times_reproduced;
  world->Add(std::move(child));
  num_times_reproduced += 1;
  world->counters.reproductions += 1;
}

double CPrey::InitialEnergy() const { return world->model.bot_initial_energy; }

void CPrey::DrawSensors(DrawSurface& image) { sensor_array->DrawSonar(image); }

void CPrey::DrawBody(DrawSurface& image) {
  radius = behavior.body_radius;
  CThing::DrawBody(image);
}

void AutoPopulateBot(World& world) {
  const auto bots = std::count_if(world.Things().begin(), world.Things().end(),
                                  [](const auto& t) { return t->Type() == ttBot; });
  if (bots >= world.model.bot_floor) return;
  const int x = world.rng.Mod(500);
  const int y = world.rng.Mod(500);
  const int a = world.rng.Mod(11);
  // k divides the heading, so a zero is drawn again; a = 3 and k = 2 give 1.5 pi.
  int k = world.rng.Mod(6);
  while (k < 1) k = world.rng.Mod(6);
  world.Emplace<CPrey>(CVector2D(x, y), kBotRadius, a * kPi / k);
  world.counters.bots_auto_populated += 1;
}
