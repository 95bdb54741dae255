#include "SingleRun.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "Progress.h"
#include "RunCheckpoint.h"
#include "world/Scenario.h"
#include "StateDump.h"
#include "bot/LearningFiles.h"
#include "stats/SensorData.h"
#include "world/Driver.h"

namespace fs = std::filesystem;

std::pair<int, int> ParseField(const std::string& text) {
  static const std::regex pattern(R"(([0-9]{1,6})x([0-9]{1,6}))");
  std::smatch m;
  if (!std::regex_match(text, m, pattern))
    throw UsageError{"--field: expected WIDTHxHEIGHT, got '" + text + "'"};
  return {std::stoi(m[1]), std::stoi(m[2])};
}

namespace {

// Whether a and b name the same place; the output folder is made later, so
// a dump may go into it before it exists.
bool SamePath(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  const fs::path ca = fs::weakly_canonical(a, ea), cb = fs::weakly_canonical(b, eb);
  return !ea && !eb && ca == cb;
}

}  // namespace

int RunSingle(const RunOptions& o, bool show_progress) {
  const auto [width, height] = ParseField(o.field);
  if (o.ticks > 0 && o.steps > 0) throw UsageError{"--ticks and --steps exclude each other"};
  const bool resuming = !o.resume.empty();
  std::vector<ScenarioEntry> scenario;
  // A resumed world has its things already; the scenario is only compared.
  if (!o.scenario.empty() && !resuming) {
    try {
      scenario = ReadScenario(o.scenario);
    } catch (const ScenarioError& e) {
      throw UsageError{e.what()};
    }
  }
  const fs::path out_dir = o.out;
  if (fs::exists(out_dir) && !fs::is_directory(out_dir))
    throw UsageError{"--out: '" + o.out + "' is not a directory"};
  if (!o.dump_state.empty()) {
    const fs::path dump = o.dump_state;
    const fs::path folder = dump.parent_path().empty() ? fs::path(".") : dump.parent_path();
    if (fs::is_directory(dump))
      throw UsageError{"--dump-state: '" + o.dump_state + "' is a directory"};
    if (!fs::is_directory(folder) && !SamePath(folder, out_dir))
      throw UsageError{"--dump-state: no folder '" + folder.string() + "' to write into"};
  }
  CheckCheckpointOptions(o);

  // Read completely before anything on disk changes.
  auto world = std::make_unique<World>(o.seed);
  RunProgress progress{o.steps > 0, 0};
  CheckpointInfo resumed;
  if (resuming) resumed = LoadRunCheckpoint(o, *world, progress);

  // Everything is checked; from here on files may be written.
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  if (resuming) {
    if (const auto problem = CutOutputFiles(out_dir, resumed.files)) {
      std::cerr << "swarmfield-batch: " << *problem << '\n';
      return 1;
    }
  } else if (o.clock == "sim") {
    world->UseClock(std::make_unique<SimulatedClock>());
  }
  auto* sim_clock = dynamic_cast<SimulatedClock*>(world->clock.get());

  Driver driver(*world, out_dir, width, height);
  if (resuming) {
    driver.controls = resumed.controls;
    driver.window_width = resumed.window_width;
    driver.window_field_height = resumed.window_field_height;
    driver.Resume();
  } else {
    world->field_width = width;
    world->field_height = height;
    driver.place_initial_energy = !o.no_initial_nrg;
    driver.controls.auto_pop_nrg = !o.no_auto_pop_nrg;
    driver.controls.auto_pop_bots = o.auto_pop_bots;
    driver.controls.auto_pop_adversaries = o.auto_pop_adversaries;
    driver.Construct();
    for (const ScenarioEntry& e : scenario) PlaceScenarioEntry(driver, e);
    // Pattern-Based is the start-up mode; only the other one is a button press
    // (which also resets the placed bots' tables and deletes tableFile.txt).
    if (o.reward == "classical") SwitchRewardMode(*world, rmClassical, out_dir);
    if (o.export_sensor_data) ExportSensorData(*world, out_dir);
  }

  // Ticks and steps count from the run's start, also in a resumed run.
  const std::uint64_t total = progress.counts_steps ? o.steps : o.ticks;
  ProgressBar bar(show_progress, total);
  while (progress.done < total) {
    if (progress.counts_steps) {
      world->SingleStep();
    } else {
      driver.Iteration();
      if (sim_clock) sim_clock->IterationCompleted();
    }
    bar.Update(++progress.done);
    if (o.checkpoint_every > 0 && progress.done % o.checkpoint_every == 0 && progress.done < total) {
      if (const auto problem = SaveRunCheckpoint(o, *world, driver, progress)) {
        std::cerr << "swarmfield-batch: " << *problem << '\n';
        return 1;
      }
    }
  }

  auto write_dump = [&]() {
    if (o.dump_state.empty()) return true;
    std::ofstream dump(o.dump_state, std::ios::binary);
    WriteStateDump(dump, *world);
    if (!dump) {
      std::cerr << "swarmfield-batch: cannot write " << o.dump_state << '\n';
      return false;
    }
    return true;
  };
  // A run that ends in a checkpoint is not closed: best_prey.txt and the
  // pruning of the learning folder are left for the run that ends it.
  if (!o.checkpoint.empty()) {
    if (const auto problem = SaveRunCheckpoint(o, *world, driver, progress)) {
      std::cerr << "swarmfield-batch: " << *problem << '\n';
      return 1;
    }
    return write_dump() ? 0 : 1;
  }
  driver.Close();
  if (!write_dump()) return 1;
  driver.Destroy();
  return 0;
}
