#pragma once
// Scenario files: things to place in a world, one per line,
//   KIND X Y [HEADING] [energy=E]     # comment
// KIND is bot, best-bot, adversary, nrg or wire; HEADING in radians.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "world/Vector2D.h"

class Driver;

enum class ScenarioKind { Bot, BestBot, Adversary, Nrg, Wire };

struct ScenarioEntry {
  ScenarioKind kind;
  CVector2D location;
  double heading;
  std::optional<double> energy;
  int line;
};

// A scenario that cannot be used; the message names the file, line and problem.
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::vector<ScenarioEntry> ParseScenario(const std::string& text, const std::string& file_name);
std::vector<ScenarioEntry> ReadScenario(const std::filesystem::path& file);

// Places the entry as the main window's tool would, with the entry's heading.
void PlaceScenarioEntry(Driver& driver, const ScenarioEntry& entry);
