/*
 * Advances a world and does the periodic work around each step: restocking energy and creatures,
 * reporting top ages and sampling statistics. Construct prepares the world, the statistics stream
 * and the learning folder, and TimerTick then calls Iteration once or 50 times per event. The
 * world is held by reference, so it must outlive the driver. Results reach the window through the
 * optional listener, on the same call path as the step.
 */
#include "Driver.h"

#include <utility>
#include <vector>

#include "bot/LearningFiles.h"
#include "bot/Prey.h"
#include "environment/EnergySupply.h"
#include "environment/Hunter.h"
#include "stats/Statistics.h"

Driver::Driver(World& world, std::filesystem::path output_dir, int window_width_,
               int window_field_height_)
    : window_width(window_width_),
      window_field_height(window_field_height_),
      world_(world) {
  world_.output_dir = std::move(output_dir);
}

void Driver::Construct() {
  world_.ClearAll();
  world_.reward_mode = rmPatternBased;
  OpenStatistics();
  if (place_initial_energy) PlaceInitialEnergySources(world_, window_width, window_field_height);
  PrepareLearningFolder(output_dir());
}

void Driver::TimerTick() {
  const int n = controls.faster ? 50 : 1;
  // The window repaints after the event: only the last step's fans are seen.
  for (int i = 0; i < n; ++i) {
    // With faster on, n is 50 and only i = 49 sets this; with it off, the single step i = 0 does.
    world_.sense_fans = i == n - 1;
    Iteration();
  }
}

void Driver::Iteration() {
  // Counts while paused too, so the intervals below follow this counter and not the steps run:
  // pausing at 95 and resuming at 103 skips the row due at 100, and the next comes at 200.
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

void Driver::Close() { SaveBestBot(world_, output_dir()); }

void Driver::Destroy() { PruneLearningFolder(output_dir()); }

// A file that cannot be created leaves the stream failed: rows are dropped.
void Driver::OpenStatistics() {
  if (world_.statistics.is_open()) world_.statistics.close();
  // Drops error bits left by an earlier file, which closing alone does not reset.
  world_.statistics.clear();
  world_.statistics.open(output_dir() / kStatisticsFileName, std::ios::out | std::ios::trunc);
  // Truncation emptied the file, so the header has to be written again.
  world_.statistics_header_written = false;
}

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

void Driver::ShowTopAges() {
  if (listener == nullptr) return;
  // The bot and adversary classes are the only kinds that answer ttBot and
  // ttAdversary.
  const std::string bots = TopAgesText(world_.things, [](const CThing& t) { return t.Type() == ttBot; });
  const std::string adversaries =
      TopAgesText(world_.things, [](const CThing& t) { return t.Type() == ttAdversary; });
  listener->TopAgesChanged(bots, adversaries);
}

void Driver::WriteStatistics() {
  std::vector<const CThing*> snapshot;
  snapshot.reserve(world_.things.size());
  // Borrowed pointers: the world's list must keep these things until the call below returns.
  for (const auto& t : world_.things) snapshot.push_back(t.get());
  ::WriteStatistics(world_.statistics, world_.statistics_header_written, world_.tick, snapshot,
                    [this](const StatisticsSample& sample) {
                      if (listener != nullptr) listener->StatisticsSampled(sample);
                    });
}
