// swarmfield-batch: builds a world as the desktop program does, runs it
// without a window and leaves the same files, plus an exact state dump.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>

#include "Scenario.h"
#include "StateDump.h"
#include "bot/LearningFiles.h"
#include "stats/SensorData.h"
#include "world/Driver.h"

namespace fs = std::filesystem;

namespace {

struct Options {
  std::uint64_t ticks = 0;
  std::uint64_t steps = 0;
  std::uint32_t seed = 1;
  std::string field = "942x479";
  std::string scenario;
  bool no_initial_nrg = false;
  bool no_auto_pop_nrg = false;
  bool auto_pop_bots = false;
  bool auto_pop_adversaries = false;
  std::string clock = "wall";
  std::string out = ".";
  std::string reward = "pattern";
  bool export_sensor_data = false;
  std::string dump_state;
  bool progress = false;
  bool no_progress = false;
};

// Bad input: reported once, exit status 2, nothing written.
struct UsageError {
  std::string message;
};

std::pair<int, int> ParseField(const std::string& text) {
  static const std::regex pattern(R"(([0-9]{1,6})x([0-9]{1,6}))");
  std::smatch m;
  if (!std::regex_match(text, m, pattern))
    throw UsageError{"--field: expected WIDTHxHEIGHT, got '" + text + "'"};
  return {std::stoi(m[1]), std::stoi(m[2])};
}

class ProgressBar {
 public:
  ProgressBar(bool enabled, std::uint64_t total) : enabled_(enabled && total > 0), total_(total) {}
  void Update(std::uint64_t done) {
    if (!enabled_) return;
    const int percent = static_cast<int>(done * 100 / total_);
    if (percent == last_) return;
    last_ = percent;
    const int filled = percent * 40 / 100;
    std::cerr << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
              << std::string(static_cast<std::size_t>(40 - filled), ' ') << "] " << percent << "%"
              << std::flush;
    if (done == total_) std::cerr << '\n';
  }

 private:
  bool enabled_;
  std::uint64_t total_;
  int last_ = -1;
};

// Whether a and b name the same place; the output folder is made later, so
// a dump may go into it before it exists.
bool SamePath(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  const fs::path ca = fs::weakly_canonical(a, ea), cb = fs::weakly_canonical(b, eb);
  return !ea && !eb && ca == cb;
}

int Run(const Options& o) {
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

  const bool show_progress = o.progress || (!o.no_progress && isatty(STDERR_FILENO) == 1);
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

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs a swarmfield world without a window.", "swarmfield-batch"};
  app.set_version_flag("--version", std::string("swarmfield-batch ") + SWARMFIELD_VERSION + " (" +
                                        kVersionText + ")");
  Options o;
  // The counts are unsigned, and the conversion would wrap "-5" to a huge run.
  const CLI::Validator not_negative(
      [](std::string& text) {
        const auto first = text.find_first_not_of(" \t");
        return first != std::string::npos && text[first] == '-' ? "must not be negative, got " + text
                                                                : std::string();
      },
      "", "not negative");
  auto* ticks = app.add_option("--ticks", o.ticks, "Driver iterations with \"Run\" down, hooks included")
                    ->check(not_negative);
  app.add_option("--steps", o.steps, "Bare world steps, as \"Single Step\" does")
      ->check(not_negative)
      ->excludes(ticks);
  app.add_option("--seed", o.seed, "Seed of the random generator")->capture_default_str();
  app.add_option("--field", o.field, "World image size WIDTHxHEIGHT")->capture_default_str();
  app.add_option("--scenario", o.scenario, "Things to place after start-up");
  app.add_flag("--no-initial-nrg", o.no_initial_nrg, "Start-up places no energy sources");
  app.add_flag("--no-auto-pop-nrg", o.no_auto_pop_nrg, "Leave \"Auto Pop. NRG\" unchecked");
  app.add_flag("--auto-pop-bots", o.auto_pop_bots, "Check \"Auto Pop. Bot\"");
  app.add_flag("--auto-pop-adversaries", o.auto_pop_adversaries, "Check \"Auto Pop. Adv.\"");
  app.add_option("--clock", o.clock, "Ages from the wall clock or from simulated time")
      ->check(CLI::IsMember({"wall", "sim"}))
      ->capture_default_str();
  app.add_option("--out", o.out, "Folder for the output files")->capture_default_str();
  app.add_option("--reward", o.reward, "Reward mode; classical is a press of \"Classical Reward\" at start")
      ->check(CLI::IsMember({"pattern", "classical"}))
      ->capture_default_str();
  app.add_flag("--export-sensor-data", o.export_sensor_data,
               "Write sensor_data.tab before the first tick, as \"Test\" does");
  app.add_option("--dump-state", o.dump_state, "Write the final state table to this file");
  app.add_flag("--progress", o.progress, "Progress bar on standard error (default when it is a terminal)");
  app.add_flag("--no-progress", o.no_progress, "No progress bar");

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "swarmfield-batch: " << e.what() << "\nRun with --help for the options.\n";
    return 2;
  }
  try {
    return Run(o);
  } catch (const UsageError& e) {
    std::cerr << "swarmfield-batch: " << e.message << '\n';
    return 2;
  }
}
