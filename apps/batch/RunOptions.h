#pragma once
// What one headless run is asked to do, as the command line gives it.

#include <cstdint>
#include <string>
#include <utility>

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
  std::string clock = "wall";
  std::string out = ".";
  std::string reward = "pattern";
  bool export_sensor_data = false;
  std::string dump_state;
  bool progress = false;
  bool no_progress = false;
  std::string engine = "indexed";
};

// Bad input: reported once, exit status 2, nothing written.
struct UsageError {
  std::string message;
};

// "WIDTHxHEIGHT"; throws UsageError.
std::pair<int, int> ParseField(const std::string& text);
