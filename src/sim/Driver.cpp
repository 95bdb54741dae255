#include "Driver.h"

#include <sstream>
#include <utility>
#include <vector>

#include "bot/LearningFiles.h"
#include "bot/LearningStore.h"
#include "bot/LearningFolderSweep.h"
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
  // The files' old folder is set aside and emptied on a thread where a
  // sweep is given; every other store prepares as it always does.
  if (learning_sweep && world_.learning_files && !world_.learning_store) {
    if (const auto failure = learning_sweep->SetAside(output_dir())) world_.ReportOutputFailure(*failure);
  } else {
    PrepareLearningOutput(world_);
  }
}

void Driver::Resume() {
  const std::filesystem::path folder = output_dir().empty() ? "." : output_dir();
  if (!world_.statistics.Open(folder / kStatisticsFileName, OutputFile::Mode::kAppend,
                              ShownPath(output_dir(), kStatisticsFileName)))
    world_.ReportOutputFailure(*world_.statistics.failure());
  ResumeLearningOutput(world_);
}

void Driver::TimerTick() {
  const int n = controls.faster ? 50 : 1;
  // The window repaints after the event: only the last step's fans are seen.
  // It pauses on an output failure; the iterations after it would run with
  // files that no longer follow.
  // Nor does it go on from a step cut short.
  for (int i = 0; i < n && !world_.output_failure && !world_.step_cut_short; ++i) {
    world_.sense_fans = i == n - 1;
    Iteration();
  }
}

void Driver::Iteration() {
  world_.tick += 1;
  if (controls.run) {
    world_.SingleStep();
    // A half step has no hooks and no statistics row: the files stay those
    // of the ticks before it.
    if (world_.step_cut_short) return;
    const ModelParameters& model = world_.model;
    if (world_.tick % static_cast<std::uint32_t>(model.nrg_interval) == 0) EnergyTopUp();
    AutoPopulateBots();
    if (world_.tick % static_cast<std::uint32_t>(model.adversary_interval) == 0 && world_.tick != 0)
      AutoPopulateAdversaries();
    if (world_.tick % 20 == 0) ShowTopAges();
  }
  if (world_.tick % static_cast<std::uint32_t>(world_.model.statistics_interval) == 0 && controls.run)
    WriteStatistics();
}

void Driver::Close() { SaveBestBot(world_, output_dir()); }

void Driver::Destroy() {
  // Pruning reads every swarm file to its end: none may be half written.
  CloseSwarmFiles(world_);
  PruneLearningOutput(world_);
  if (!world_.statistics.Close()) world_.ReportOutputFailure(*world_.statistics.failure());
}

// A file that cannot be created is reported; its rows are dropped.
void Driver::OpenStatistics() {
  world_.statistics_header_written = false;
  const std::filesystem::path folder = output_dir().empty() ? "." : output_dir();
  if (!world_.statistics.Open(folder / kStatisticsFileName, OutputFile::Mode::kTruncate,
                              ShownPath(output_dir(), kStatisticsFileName)))
    world_.ReportOutputFailure(*world_.statistics.failure());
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
  const std::string bots = TopAgesText(world_.Things(), [](const CThing& t) { return t.Type() == ttBot; });
  const std::string adversaries =
      TopAgesText(world_.Things(), [](const CThing& t) { return t.Type() == ttAdversary; });
  listener->TopAgesChanged(bots, adversaries);
}

void Driver::WriteStatistics() {
  std::vector<const CThing*> snapshot;
  snapshot.reserve(world_.Things().size());
  for (const auto& t : world_.Things()) snapshot.push_back(t.get());
  // The header and the row go to disk in one piece, so the file never ends
  // within a line.
  std::ostringstream text;
  ::WriteStatistics(text, world_.statistics_header_written, world_.tick, snapshot,
                    [this](const StatisticsSample& sample) {
                      if (listener != nullptr) listener->StatisticsSampled(sample);
                    });
  if (!world_.statistics.Write(text.view())) world_.ReportOutputFailure(*world_.statistics.failure());
}
