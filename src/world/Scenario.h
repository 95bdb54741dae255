#pragma once
// Scenario files: things to place in a world, one per line,
//   KIND X Y [HEADING] [energy=E] [exact]     # comment
// KIND is bot, best-bot, adversary, nrg or wire; HEADING in radians. An
// adversary is placed at whole pixels, as the tool places it, unless the
// line ends in `exact`, which keeps X and Y as written (saved worlds need it).

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "world/Vector2D.h"

class CThing;
class Driver;
class World;

enum class ScenarioKind { Bot, BestBot, Adversary, Nrg, Wire };

struct ScenarioEntry {
  ScenarioKind kind;
  CVector2D location;
  double heading;
  std::optional<double> energy;
  int line;
  bool exact = false;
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

// The line that places `thing` again as it stands now: kind, location,
// heading and energy, doubles with 17 significant digits so that they read
// back bit for bit. Empty for a thing no scenario kind describes.
std::string ScenarioLine(const CThing& thing);
// Every thing of `world` in list order, after a header comment.
std::string ScenarioText(const World& world);
// Writes ScenarioText(world) to `file` atomically: into a new temporary file
// beside it, then renamed over it, so `file` is never left half written.
// Throws ScenarioError naming the file and the problem.
void WriteScenario(const std::filesystem::path& file, const World& world);
