#include "SingleRun.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "Progress.h"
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
  std::vector<ScenarioEntry> scenario;
  if (!o.scenario.empty()) {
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

  // Everything is checked; from here on files may be written.
  std::error_code ec;
  fs::create_directories(out_dir, ec);

  World world(o.seed);
  SimulatedClock* sim_clock = nullptr;
  if (o.clock == "sim") {
    auto clock = std::make_unique<SimulatedClock>();
    sim_clock = clock.get();
    world.UseClock(std::move(clock));
  }
  world.field_width = width;
  world.field_height = height;
  world.engine = o.engine == "literal" ? Engine::Literal : Engine::Indexed;
  // No picture is made, and the fans' hits are only ever drawn.
  world.sense_fans = false;

  Driver driver(world, out_dir, width, height);
  driver.place_initial_energy = !o.no_initial_nrg;
  driver.controls.auto_pop_nrg = !o.no_auto_pop_nrg;
  driver.controls.auto_pop_bots = o.auto_pop_bots;
  driver.controls.auto_pop_adversaries = o.auto_pop_adversaries;
  driver.Construct();
  for (const ScenarioEntry& e : scenario) PlaceScenarioEntry(driver, e);
  // Pattern-Based is the start-up mode; only the other one is a button press
  // (which also resets the placed bots' tables and deletes tableFile.txt).
  if (o.reward == "classical") SwitchRewardMode(world, rmClassical, out_dir);
  if (o.export_sensor_data) ExportSensorData(world, out_dir);

  ProgressBar bar(show_progress, o.ticks + o.steps);
  std::uint64_t done = 0;
  for (std::uint64_t i = 0; i < o.ticks; ++i) {
    driver.Iteration();
    if (sim_clock) sim_clock->IterationCompleted();
    bar.Update(++done);
  }
  for (std::uint64_t i = 0; i < o.steps; ++i) {
    world.SingleStep();
    bar.Update(++done);
  }

  driver.Close();
  if (!o.dump_state.empty()) {
    std::ofstream dump(o.dump_state, std::ios::binary);
    WriteStateDump(dump, world);
    if (!dump) {
      std::cerr << "swarmfield-batch: cannot write " << o.dump_state << '\n';
      return 1;
    }
  }
  driver.Destroy();
  return 0;
}

