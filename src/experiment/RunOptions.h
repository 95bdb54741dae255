#pragma once
// What one headless run is asked to do, as the command line gives it.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/ModelParameters.h"
#include "sim/Scenario.h"

struct RunOptions {
  std::uint64_t ticks = 0;
  std::uint64_t steps = 0;
  std::uint32_t seed = 1;
  std::string field = "942x479";
  std::string scenario;
  bool no_initial_nrg = false;
  bool no_auto_pop_nrg = false;
  bool auto_pop_bots = false;
  bool auto_pop_adversaries = false;
  // Simulated time by default, so that equal seeds give equal files.
  std::string clock = "sim";
  std::string out = ".";
  std::string reward = "pattern";
  bool export_sensor_data = false;
  bool no_learning_files = false;
  // Where the swarm files go: "files" (Learning_Output) or "sqlite"
  // (learning.sqlite).
  std::string learning_store = "files";
  std::string dump_state;
  // Film frames into this folder, one after every `every` ticks (or steps).
  std::string frames;
  std::uint64_t every = 1;
  bool every_given = false;
  // Frames without the sonar, whose drawing makes random draws.
  bool frames_without_sonar = false;
  // End the run in this checkpoint file instead of closing it; with
  // checkpoint_every also one every that many ticks (or steps) on the way.
  std::string checkpoint;
  std::uint64_t checkpoint_every = 0;
  // Go on from this checkpoint file; ticks or steps count from the run's start.
  std::string resume;
  bool progress = false;
  bool no_progress = false;
  std::string engine = "indexed";
  // The model's parameters (--set NAME=VALUE, an experiment's [model]).
  ModelParameters model;
  // The runner's own samples: every `sample_every` ticks the statistics,
  // births and deaths and the user's measures (name, expression) are taken,
  // and the run ends after a sample for which `stop_when` holds.
  std::uint64_t sample_every = 100;
  std::vector<std::pair<std::string, std::string>> measures;
  std::string stop_when;
  // Bounds of the input files, and of the things a scenario may hold.
  std::uint64_t max_input_bytes = kDefaultMaxInputBytes;
  std::uint64_t max_things = kDefaultMaxThings;
  // The scenario's entries once it has been read (it is read only once: a
  // pipe has nothing left for a second reading); shared by the runs of a plan.
  std::shared_ptr<const ScenarioEntries> scenario_entries;
};

// Bad input: reported once, exit status 2, nothing written. A
// std::runtime_error, so that whatever catches every error also catches it.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "WIDTHxHEIGHT"; throws UsageError.
std::pair<int, int> ParseField(const std::string& text);
