#pragma once
// Scenario files: things to place in a world, one per line,
//   KIND X Y [HEADING] [energy=E] [exact]     # comment
// KIND is bot, best-bot, adversary, nrg or wire; HEADING in radians. An
// adversary is placed at whole pixels, as the tool places it, unless the
// line ends in `exact`, which keeps X and Y as written (saved worlds need it).

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/InputFile.h"
#include "base/Vector2D.h"

class CThing;
class Driver;
class World;

enum class ScenarioKind : std::uint8_t { Bot, BestBot, Adversary, Nrg, Wire };

// One line's thing; kept small, as a scenario may hold millions.
struct ScenarioEntry {
  CVector2D location;
  double heading;
  double energy = 0.0;  // only with has_energy
  int line;
  ScenarioKind kind;
  bool has_energy = false;
  bool exact = false;
};
using ScenarioEntries = std::vector<ScenarioEntry>;

inline constexpr std::uint64_t kDefaultMaxThings = 5000000;

// What a scenario file may be: its bytes and its things.
struct ScenarioLimits {
  std::uint64_t max_bytes = kDefaultMaxInputBytes;
  std::uint64_t max_things = kDefaultMaxThings;
};

// A scenario that cannot be used; the message names the file, line and problem.
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The entries of `text`; more than `max_things` of them is refused as soon
// as the one too many is read.
ScenarioEntries ParseScenario(std::string_view text, const std::string& file_name,
                              std::uint64_t max_things = kDefaultMaxThings);
// The file read once through ReadInputFile, then parsed; every refusal is a
// ScenarioError. With `sha256`, also the SHA-256 of the bytes read, in hex.
ScenarioEntries ReadScenario(const std::filesystem::path& file, const ScenarioLimits& limits = {},
                             std::string* sha256 = nullptr);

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
