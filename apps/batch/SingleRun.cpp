#include "SingleRun.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "Frames.h"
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

  if (o.frames.empty() && (o.every_given || o.frames_without_sonar))
    throw UsageError{o.every_given ? "--every needs --frames" : "--frames-without-sonar needs --frames"};
  if (!o.frames.empty()) {
    if (!FramesAvailable())
      throw UsageError{"--frames: this runner was built without the desktop program, which paints them"};
    if (o.every == 0) throw UsageError{"--every: must be at least 1"};
    if (fs::exists(o.frames) && !fs::is_directory(o.frames))
      throw UsageError{"--frames: '" + o.frames + "' is not a directory"};
  }

  // Everything is checked; from here on files may be written.
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  std::unique_ptr<FrameWriter> frames;
  if (!o.frames.empty()) {
    fs::create_directories(o.frames, ec);
    frames = MakeFrameWriter(o.frames);
  }
  bool frames_failed = false;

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

  ProgressBar bar(show_progress, o.ticks + o.steps);
  std::uint64_t done = 0;
  // A frame follows every `every`-th tick, as the window's repaint follows
  // its timer event: the sonar fans look in that tick, so that what the
  // frame draws is what the window would show.
  const bool sonar_frames = frames && !o.frames_without_sonar;
  auto before = [&] {
    if (sonar_frames) world.sense_fans = (done + 1) % o.every == 0;
  };
  auto after = [&] {
    bar.Update(++done);
    if (!frames || frames_failed || done % o.every != 0) return;
    const bool sonar = world.draw_sonar;
    if (o.frames_without_sonar) world.draw_sonar = false;
    if (!frames->Write(world)) {
      std::cerr << "swarmfield-batch: cannot write " << frames->LastPath() << '\n';
      frames_failed = true;
    }
    world.draw_sonar = sonar;
  };
  for (std::uint64_t i = 0; i < o.ticks; ++i) {
    before();
    driver.Iteration();
    if (sim_clock) sim_clock->IterationCompleted();
    after();
  }
  for (std::uint64_t i = 0; i < o.steps; ++i) {
    before();
    world.SingleStep();
    after();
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
  return frames_failed ? 1 : 0;
}

