/*
 * Backs the table that ties each parameter's name to a member of ModelParameters, and turns text
 * into checked values. An assignment such as "inbox_cap=50" is split at its '=', looked up by
 * name, parsed, checked against the entry's range and only then stored. Problems come back as
 * message text, and an empty optional means success. Reading, writing and listing go through the
 * same table, so a new entry is settable and listed without further code here.
 */
#include "ModelParameters.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <type_traits>

#include "Escape.h"

namespace {

using M = ModelParameters;
// The largest 32-bit int, which a double holds exactly, so a value that passes this bound still
// fits its int member.
constexpr double kIntMax = 2147483647.0;
constexpr double kFar = 1e6;     // pixels: far beyond any field
constexpr double kLots = 1e9;    // energy

}  // namespace

// Built on the first call and constant afterwards, so pointers and references to its entries stay
// valid while the program runs.
const std::vector<ModelParameter>& ModelParameterTable() {
  // Each entry gives name, member, unit, meaning, least and most. Both bounds are allowed values,
  // except where a trailing true shuts out the lower one: turn_angle must be above 0.
  static const std::vector<ModelParameter> table = {
      {"radio_range", &M::radio_range, "px",
       "a packet reaches a bot whose distance from the sender, cut to whole pixels, is below this", 0, kFar},
      {"inbox_cap", &M::inbox_cap, "packets", "packets a bot takes in per step at most", 0, 100000},
      {"readings_reach", &M::readings_reach, "px",
       "a bot or adversary perceives the nearest energy source, bot and adversary in front of it closer than this",
       0, kFar},
      {"sensor_range", &M::sensor_range, "px", "sonar range of a new thing (a child takes its parent's)", 0, kFar},
      {"sensor_spread", &M::sensor_spread, "rad", "combined angle of the eight sonar fans of a new thing", 0, 7},
      {"sensing_cost", &M::sensing_cost, "energy/step",
       "energy sensing costs per step at a spread of pi and a range of 160 (in proportion to both)", 0, kLots},
      {"move_distance", &M::move_distance, "px",
       "step length of a new thing and of its moves (a child takes its parent's)", 0, kFar},
      {"turn_angle", &M::turn_angle, "rad", "turn step of a new thing and of its turns (a child takes its parent's)",
       0, 7, true},
      {"move_cost", &M::move_cost, "energy", "energy each move forward costs", 0, kLots},
      {"turn_cost", &M::turn_cost, "energy", "energy a turn by turn_angle costs (in proportion to the angle)", 0,
       kLots},
      {"bot_initial_energy", &M::bot_initial_energy, "energy", "energy of a new bot", 0, kLots},
      {"reproduction_threshold", &M::reproduction_threshold, "energy", "a bot with more energy than this reproduces",
       0, kLots},
      {"parent_keeps", &M::parent_keeps, "energy", "energy a bot keeps when it reproduces", 0, kLots},
      {"low_energy_level", &M::low_energy_level, "energy",
       "a swarm mate with less energy than this asks its mates for energy", 0, kLots},
      {"rest_gain", &M::rest_gain, "energy", "energy a resting swarm leader gains per step", 0, kLots},
      {"bot_floor", &M::bot_floor, "bots", "with \"Auto Pop. Bot\", a new bot whenever fewer than this are listed",
       0, kIntMax},
      {"energy_threshold", &M::energy_threshold, "energy",
       "a swarm leader's step succeeds when its swarm's energy is above this", -kLots, kLots},
      {"reward_step", &M::reward_step, "1", "change of a table row's reward per success or failure", 0, 1},
      {"preference_rate", &M::preference_rate, "1", "learning rate of a row's preference (Classical Reward)", 0, 1},
      {"reference_rate", &M::reference_rate, "1", "learning rate of the reference reward (Classical Reward)", 0, 1},
      {"reference_reward", &M::reference_reward, "1", "reference reward of a new thing (Classical Reward)", -kLots,
       kLots},
      {"adversary_initial_energy", &M::adversary_initial_energy, "energy",
       "energy of a new adversary; its energy is capped at twice this", 0, kLots},
      {"adversary_drain", &M::adversary_drain, "energy", "energy an adversary takes from a bot it touches, per step",
       0, kLots},
      {"adversary_interval", &M::adversary_interval, "ticks",
       "with \"Auto Pop. Adv.\", an adversary enters every this many ticks", 1, kIntMax},
      {"nrg_initial_energy", &M::nrg_initial_energy, "energy", "energy of a new energy source", 0, kLots},
      {"nrg_leak", &M::nrg_leak, "energy/step", "energy an energy source loses per step", 0, kLots},
      {"nrg_feed", &M::nrg_feed, "energy", "energy a bot takes from an energy source it touches, per step", 0,
       kLots},
      {"nrg_interval", &M::nrg_interval, "ticks",
       "with \"Auto Pop. NRG\", a new energy source every this many ticks", 1, kIntMax},
      {"initial_nrg", &M::initial_nrg, "sources", "energy sources the start-up places", 0, 1000000},
      {"statistics_interval", &M::statistics_interval, "ticks", "a statistics row every this many ticks", 1,
       kIntMax},
  };
  return table;
}

// Compares names exactly, case included, and returns null for an unknown one, which callers must
// test for.
const ModelParameter* FindModelParameter(std::string_view name) {
  for (const ModelParameter& p : ModelParameterTable())
    if (name == p.name) return &p;
  return nullptr;
}

// The variant holds a pointer to an int or to a double member; visiting it applies whichever is
// there to `model`. An int widens to double without loss.
double ModelParameter::Get(const ModelParameters& model) const {
  return std::visit([&](auto m) { return static_cast<double>(model.*m); }, member);
}

void ModelParameter::Set(ModelParameters& model, double value) const {
  std::visit(
      [&](auto m) {
        using T = std::remove_reference_t<decltype(model.*m)>;
        // `model.*m` is an lvalue, so decltype yields a reference; unless that is stripped, this
        // test would never match int.
        if constexpr (std::is_same_v<T, int>)
          model.*m = TruncToInt(value);  // whole and within int: checked
        else
          model.*m = value;
      },
      member);
}

// 1000000 takes the fixed form and gives "1000000", while 0.05 takes the general form. An infinity
// fails the 2^53 test and goes the general way too.
std::string ShortestText(double value) {
  // Whole numbers as integers, never in exponent form ("1000000", not "1e+06").
  const bool whole = value == std::trunc(value) && std::fabs(value) < 9007199254740992.0;
  // Ample: a whole number here has at most 16 digits and a sign, and the shortest general form of
  // a double is shorter than 30 characters.
  char text[64];
  // Leaving out a precision is what makes to_chars choose the fewest digits that read back as the
  // same value.
  const auto [end, ec] =
      std::to_chars(text, text + sizeof text, value, whole ? std::chars_format::fixed : std::chars_format::general);
  // to_chars writes no terminating zero, so the string is built from the range up to `end`.
  return ec == std::errc() ? std::string(text, end) : std::string("nan");
}

std::string ModelParameter::RangeText() const {
  return (least_excluded ? "above " : "") + ShortestText(least) + " … " + ShortestText(most);
}

// The finite test must stay: a NaN compares false with both bounds and would pass the range test
// of a double parameter.
std::optional<std::string> ModelParameter::Check(double value) const {
  const std::string got = ", got " + ShortestText(value);
  if (!std::isfinite(value)) return std::string(name) + " must be a finite number" + got;
  if (IsInteger() && value != std::trunc(value)) return std::string(name) + " must be a whole number" + got;
  // For turn_angle, 0 is refused and 7 accepted; for radio_range, 0 is accepted.
  if (value < least || (least_excluded && value == least) || value > most)
    return std::string(name) + " must be " + (least_excluded ? "above " : "from ") + ShortestText(least) +
           (least_excluded ? " and at most " : " to ") + ShortestText(most) + got;
  return std::nullopt;
}

std::string ModelParameter::Text(const ModelParameters& model) const { return ShortestText(Get(model)); }

// `value` is written only on success, so a caller's earlier value survives a refusal.
std::optional<std::string> ParseModelValue(const ModelParameter& parameter, std::string_view text,
                                           double& value) {
  const std::string got = ", got '" + Escaped(text) + "'";
  // Decimal numbers only: no leading '+', no hexadecimal, no spaces.
  double read = 0.0;
  // from_chars ignores the locale and stops at the first character it can't use, so "5px" reads 5
  // and leaves `end` at the 'p'.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), read, std::chars_format::general);
  // Anything left over is refused here. "1e999" is consumed whole and goes on to the next test,
  // which reports it as not finite.
  if (text.empty() || end != text.data() + text.size() || ec == std::errc::invalid_argument)
    return std::string(parameter.name) + " must be a number" + got;
  // from_chars also accepts "inf" and "nan", so a successful read still needs the finite test.
  if (ec == std::errc::result_out_of_range || !std::isfinite(read))
    return std::string(parameter.name) + " must be a finite number" + got;
  if (const auto problem = parameter.Check(read)) return *problem;
  value = read;
  return std::nullopt;
}

std::optional<std::string> SetModelParameter(ModelParameters& model, std::string_view assignment) {
  // The first '=' splits, so "a=b=c" has the name "a" and the value "b=c". Spaces are not trimmed
  // and count as part of either side.
  const std::size_t equals = assignment.find('=');
  if (equals == std::string_view::npos)
    return "--set: expected NAME=VALUE, got '" + Escaped(assignment) + "'";
  const std::string_view name = assignment.substr(0, equals);
  const ModelParameter* parameter = FindModelParameter(name);
  if (parameter == nullptr)
    return "--set: unknown model parameter '" + Escaped(name) + "' (swarmfield-batch --params lists them)";
  double value = 0.0;
  if (const auto problem = ParseModelValue(*parameter, assignment.substr(equals + 1), value))
    return "--set: " + *problem;
  // The only change to `model`, made after every check, so a refused assignment leaves it as it
  // was.
  parameter->Set(model, value);
  return std::nullopt;
}

std::string ModelParameterListing() {
  const auto& table = ModelParameterTable();
  // Starting widths are the lengths of the headings "name", "default", "unit" and "range", so a
  // column is never narrower than its heading.
  std::size_t name_width = 4, default_width = 7, unit_width = 4, range_width = 5;
  for (const ModelParameter& p : table) {
    name_width = std::max(name_width, std::string_view(p.name).size());
    default_width = std::max(default_width, p.DefaultText().size());
    unit_width = std::max(unit_width, std::string_view(p.unit).size());
    // "…" is one column but three bytes.
    range_width = std::max(range_width, p.RangeText().size() - 2);
  }
  // Pads with spaces on the right and never cuts. `extra` adds bytes for text that has more bytes
  // than columns.
  const auto pad = [](std::string text, std::size_t width, std::size_t extra = 0) {
    text.resize(std::max(text.size(), width + extra), ' ');
    return text;
  };
  std::string out = pad("name", name_width) + "  " + pad("default", default_width) + "  " + pad("unit", unit_width) +
                    "  " + pad("range", range_width) + "  meaning\n";
  // The 2 makes up for the "…": "0 … 1000000" is 13 bytes but 11 columns, so padding to the bare
  // width would leave the meanings out of line with the header.
  for (const ModelParameter& p : table)
    out += pad(p.name, name_width) + "  " + pad(p.DefaultText(), default_width) + "  " + pad(p.unit, unit_width) +
           "  " + pad(p.RangeText(), range_width, 2) + "  " + p.meaning + "\n";
  return out;
}
