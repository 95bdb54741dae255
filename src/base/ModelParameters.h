#pragma once
// The model's numbers that a study may vary: one plain struct that the
// world holds and its things read as plain members (nothing is looked up by
// name while a world steps), and a table that names and checks them for the
// command lines, experiment files and checkpoints.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Convert.h"

struct ModelParameters {
  // Radio.
  int radio_range = 150;
  int inbox_cap = 100;
  // Sensing.
  double readings_reach = 160.0;
  double sensor_range = 160.0;
  double sensor_spread = 2.0 * kPi * 0.5;
  double sensing_cost = 0.05;
  // Motion.
  double move_distance = 5.0;
  double turn_angle = 0.03125 * kPi;
  double move_cost = 0.05;
  double turn_cost = 0.005;
  // Bots.
  double bot_initial_energy = 25.0;
  double reproduction_threshold = 50.0;
  double parent_keeps = 25.0;
  double low_energy_level = 15.0;
  double rest_gain = 1.0;
  int bot_floor = 7;
  // Learning.
  double energy_threshold = 40.0;
  double reward_step = 0.001;
  double preference_rate = 0.9;
  double reference_rate = 0.9;
  double reference_reward = 0.1;
  // Adversaries.
  double adversary_initial_energy = 25.0;
  double adversary_drain = 4.0;
  int adversary_interval = 250;
  // Energy sources.
  double nrg_initial_energy = 11.0;
  double nrg_leak = 0.035;
  double nrg_feed = 1.0;
  int nrg_interval = 10;
  int initial_nrg = 10;
  // Statistics.
  int statistics_interval = 100;

  bool operator==(const ModelParameters&) const = default;
};

// One parameter: its name, unit and meaning, and the values it may take
// (from `least` to `most`; above `least` only, when `least_excluded`).
struct ModelParameter {
  const char* name;
  std::variant<int ModelParameters::*, double ModelParameters::*> member;
  const char* unit;
  const char* meaning;
  double least;
  double most;
  bool least_excluded = false;

  bool IsInteger() const { return std::holds_alternative<int ModelParameters::*>(member); }
  double Get(const ModelParameters& model) const;
  // The value must have passed Check.
  void Set(ModelParameters& model, double value) const;
  // Why `value` is no value of this parameter, or empty when it is one.
  std::optional<std::string> Check(double value) const;
  // The shortest text that reads back as the same value ("0.09817477042").
  std::string Text(const ModelParameters& model) const;
  std::string DefaultText() const { return Text(ModelParameters{}); }
  // "0 … 1000000", "above 0 … 7".
  std::string RangeText() const;
};

// Every parameter, in a fixed order.
const std::vector<ModelParameter>& ModelParameterTable();
const ModelParameter* FindModelParameter(std::string_view name);

// The shortest decimal text that reads back as exactly `value`; whole
// numbers (below 2^53) in plain digits.
std::string ShortestText(double value);

// Reads `text` as a value of `parameter`: a decimal number (a whole one for
// a whole-number parameter) within its range. Empty with `value` set, or why
// not, naming the parameter.
std::optional<std::string> ParseModelValue(const ModelParameter& parameter, std::string_view text,
                                           double& value);

// Applies "NAME=VALUE" to `model`; empty, or why not.
std::optional<std::string> SetModelParameter(ModelParameters& model, std::string_view assignment);

// Every parameter a line: name, default, unit, allowed range and meaning,
// in aligned columns under a header line.
std::string ModelParameterListing();
