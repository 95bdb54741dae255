#include "Scenario.h"

#include <fcntl.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "bot/LearningFiles.h"
#include "bot/Prey.h"
#include "environment/Battery.h"
#include "environment/EnergySupply.h"
#include "environment/Hunter.h"
#include "environment/PowerLine.h"
#include "sim/Driver.h"
#include "base/Digest.h"
#include "base/Escape.h"
#include "base/OutputFile.h"

namespace {

struct KindInfo {
  const char* name;
  ScenarioKind kind;
  double default_heading;
};

constexpr KindInfo kKinds[] = {
    {"bot", ScenarioKind::Bot, 0.0},
    {"best-bot", ScenarioKind::BestBot, 0.0},
    {"adversary", ScenarioKind::Adversary, 0.0},
    {"nrg", ScenarioKind::Nrg, kPi * 0.5},
    {"wire", ScenarioKind::Wire, kPi * 0.5},
};

[[noreturn]] void Fail(const std::string& file, std::uint64_t line, const std::string& problem) {
  throw ScenarioError(file + ":" + std::to_string(line) + ": " + problem);
}

// Numbers as best_prey.txt's reader takes them (a stream in the C locale):
// decimal, with an optional sign, `+` too; a value too small for a double
// is its nearest one (0 or a subnormal), one too large is refused, as are
// infinities, NaN, hexadecimal and anything after the number.
std::optional<double> ParseNumber(std::string_view word) {
  std::string_view number = word;
  if (number.starts_with('+')) {
    number.remove_prefix(1);
    if (number.starts_with('-')) return std::nullopt;
  }
  double value = 0.0;
  const char* end = number.data() + number.size();
  auto [ptr, ec] = std::from_chars(number.data(), end, value);
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // from_chars tells neither the value nor which way it is out of range;
    // strtod does both. The word is all number, so it reads the same.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    if (c_locale == locale_t{}) return std::nullopt;
    const std::string text(number);
    value = strtod_l(text.c_str(), nullptr, c_locale);
    if (std::fabs(value) >= std::numeric_limits<double>::min()) return std::nullopt;  // overflow
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// The blanks that split a line into words (a stream's in the C locale).
constexpr bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The first words of a line: a kind, two coordinates, a heading, an energy
// and `exact` make six, so a seventh is the first one too many; the rest
// are never looked at.
struct Words {
  static constexpr std::size_t kKept = 7;
  std::array<std::string_view, kKept> word;
  std::size_t count = 0;

  explicit Words(std::string_view line) {
    std::size_t i = 0;
    while (count < kKept) {
      while (i < line.size() && IsBlank(line[i])) ++i;
      if (i == line.size()) break;
      const std::size_t start = i;
      while (i < line.size() && !IsBlank(line[i])) ++i;
      word[count++] = line.substr(start, i - start);
    }
  }
};

constexpr std::string_view kEnergyPrefix = "energy=";

}  // namespace

ScenarioEntries ParseScenario(std::string_view text, const std::string& file, std::uint64_t max_things) {
  ScenarioEntries entries;
  std::uint64_t line_number = 0;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    ++line_number;
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    const Words words(line);
    if (words.count == 0) continue;
    const auto& w = words.word;

    const KindInfo* info = nullptr;
    for (const KindInfo& k : kKinds)
      if (w[0] == k.name) info = &k;
    if (!info)
      Fail(file, line_number,
           "unknown kind '" + Escaped(w[0]) + "' (expected bot, best-bot, adversary, nrg or wire)");
    if (words.count < 3) Fail(file, line_number, "expected KIND X Y [HEADING] [energy=E] [exact]");

    auto number = [&](std::string_view word, const char* what) {
      auto v = ParseNumber(word);
      if (!v) Fail(file, line_number, std::string("bad ") + what + " '" + Escaped(word) + "'");
      return *v;
    };
    ScenarioEntry e{};
    e.kind = info->kind;
    e.location = {number(w[1], "x"), number(w[2], "y")};
    e.heading = info->default_heading;
    e.line = static_cast<int>(std::min<std::uint64_t>(line_number, std::numeric_limits<int>::max()));
    std::size_t next = 3;
    if (next < words.count && !w[next].starts_with(kEnergyPrefix) && w[next] != "exact")
      e.heading = number(w[next++], "heading");
    if (next < words.count && w[next].starts_with(kEnergyPrefix)) {
      e.energy = number(w[next].substr(kEnergyPrefix.size()), "energy");
      e.has_energy = true;
      ++next;
    }
    if (next < words.count && w[next] == "exact") {
      e.exact = true;
      ++next;
    }
    if (next < words.count) Fail(file, line_number, "unexpected '" + Escaped(w[next]) + "'");
    // Before anything is placed, and before the rest is read.
    if (entries.size() >= max_things)
      throw ScenarioError(file + ": holds more than " + std::to_string(max_things) + " things (--max-things)");
    entries.push_back(e);
  }
  return entries;
}

ScenarioEntries ReadScenario(const std::filesystem::path& file, const ScenarioLimits& limits,
                             std::string* sha256) {
  std::string text;
  try {
    text = ReadInputFile(file, limits.max_bytes);
  } catch (const InputError& e) {
    throw ScenarioError(e.what());
  }
  ScenarioEntries entries = ParseScenario(text, file.string(), limits.max_things);
  if (sha256 != nullptr) *sha256 = Sha256Hex(text);
  return entries;
}

void PlaceScenarioEntry(Driver& driver, const ScenarioEntry& e) {
  World& world = driver.world();
  CThing* thing = nullptr;
  switch (e.kind) {
    case ScenarioKind::Nrg:
      thing = world.Emplace<CBattery>(e.location, kBatteryRadius, e.heading);
      break;
    case ScenarioKind::Wire:
      thing = world.Emplace<CPowerLine>(e.location, kPowerLineRadius, e.heading);
      break;
    case ScenarioKind::Adversary:
      thing = world.Emplace<CHunter>(e.location, kHunterRadius, e.heading);
      // Its roaming point stays the truncated one, as for any adversary.
      if (e.exact) thing->PlaceAt(e.location);
      break;
    case ScenarioKind::Bot:
      thing = world.Emplace<CPrey>(e.location, kBotRadius, e.heading);
      break;
    case ScenarioKind::BestBot:
      // As "Add Best Bot" does: a fresh bot, then the saved parameters.
      thing = world.Emplace<CPrey>(e.location, kBotRadius, e.heading);
      LoadBestBotParameters(*thing, driver.output_dir());
      break;
  }
  if (thing && e.has_energy) thing->energy = e.energy;
}

namespace {

// %.17g in the C locale: the desktop program runs in the user's locale,
// where printf may write a decimal comma that the reader refuses.
std::string Exact(double v) {
  char buffer[40];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 17).ptr;
  return std::string(buffer, end);
}

}  // namespace

std::string ScenarioLine(const CThing& thing) {
  const char* kind = nullptr;
  bool exact = false;
  switch (thing.Type()) {
    case ttBot:
      kind = "bot";
      break;
    case ttAdversary:
      // The reader truncates an adversary's coordinates unless told not to.
      kind = "adversary";
      exact = true;
      break;
    case ttBattery:
      kind = "nrg";
      break;
    case ttPLine:
      kind = "wire";
      break;
    default:
      return {};
  }
  std::string line = std::string(kind) + " " + Exact(thing.Location().x()) + " " +
                     Exact(thing.Location().y()) + " " + Exact(thing.heading) +
                     " energy=" + Exact(thing.energy);
  if (exact) line += " exact";
  return line;
}

std::string ScenarioText(const World& world) {
  std::string text = "# KIND X Y HEADING energy=E [exact]\n";
  for (const auto& thing : world.Things()) {
    const std::string line = ScenarioLine(*thing);
    if (!line.empty()) text += line + "\n";
  }
  return text;
}

void WriteScenario(const std::filesystem::path& file, const World& world) {
  // A scenario replaced keeps the mode its owner gave it.
  if (const auto failure = WriteFileWhole(file, ScenarioText(world), {.keep_mode = true})) {
    // The scenario is named first; its folder or temporary when they failed.
    const std::string why = failure->file == file.string() ? failure->reason : failure->Message();
    throw ScenarioError(file.string() + ": cannot be written (" + why + ")");
  }
}
