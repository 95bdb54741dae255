/*
 * Turns an experiment file or a repeat count into a plan of numbered runs, and writes the plan
 * back as a file that can be read again. One table of option keys drives reading, sweeping and
 * writing. PlanExperiment parses the document, applies base options, reads the design, then counts
 * the runs before expanding a grid or drawing samples. Plan keeps swept settings and their texts,
 * not a list of runs: Run works each one out from its index. CheckPlan comes after planning and
 * before the runs, since it loads command-line scenarios and validates each combination.
 */
#include "Experiment.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <toml++/toml.h>
#include <utility>
#include <variant>

#include "Measures.h"
#include "SingleRun.h"
#include "base/BuildInfo.h"
#include "base/InputFile.h"
#include "base/Escape.h"
#include "sim/Scenario.h"

namespace fs = std::filesystem;

namespace {

// The runner's options that an experiment may set, by their long names.
struct OptionKey {
  // Compared exactly with the names in the file, and written back unchanged.
  std::string key;
  // Points at the field of RunOptions that the key sets. The alternative held decides which TOML
  // type is accepted and how the value is printed.
  std::variant<bool RunOptions::*, std::uint64_t RunOptions::*, std::uint32_t RunOptions::*,
               std::string RunOptions::*>
      member;
  // False for settings that hold for the whole experiment; ReadSweep refuses them.
  bool sweepable = true;
  // The strings allowed; an empty list leaves the choice to the other checks.
  std::vector<std::string> choices = {};
  // A model parameter ("model.NAME"), which `member` is not.
  const ModelParameter* model = nullptr;
};

constexpr std::string_view kModelPrefix = "model.";

// The order here is the order in which the options are written to experiment.toml. An entry is
// enough for a key to be read, swept where allowed, and written back.
std::vector<OptionKey> MakeOptionKeys() {
  std::vector<OptionKey> keys = {
      {"ticks", &RunOptions::ticks},
      {"steps", &RunOptions::steps},
      {"seed", &RunOptions::seed},
      {"field", &RunOptions::field},
      {"scenario", &RunOptions::scenario},
      {"no-initial-nrg", &RunOptions::no_initial_nrg},
      {"no-auto-pop-nrg", &RunOptions::no_auto_pop_nrg},
      {"auto-pop-bots", &RunOptions::auto_pop_bots},
      {"auto-pop-adversaries", &RunOptions::auto_pop_adversaries},
      {"clock", &RunOptions::clock, true, {"wall", "sim"}},
      {"reward", &RunOptions::reward, true, {"pattern", "classical"}},
      {"export-sensor-data", &RunOptions::export_sensor_data},
      {"no-learning-files", &RunOptions::no_learning_files},
      {"learning-store", &RunOptions::learning_store, true, {"files", "sqlite"}},
      // A file name inside each run's folder.
      {"dump-state", &RunOptions::dump_state, false},
      {"sample-every", &RunOptions::sample_every, false},
      {"stop-when", &RunOptions::stop_when, false},
  };
  // The variant has to hold something, so a model parameter gets a null member pointer. Code that
  // takes an OptionKey must test `model` before it visits `member`.
  for (const ModelParameter& parameter : ModelParameterTable())
    keys.push_back({std::string(kModelPrefix) + parameter.name, static_cast<std::string RunOptions::*>(nullptr),
                    true, {}, &parameter});
  return keys;
}

// Built on first use and never changed afterwards, because FindKey hands out pointers into the
// vector and sweeps keep them.
const std::vector<OptionKey>& OptionKeys() {
  static const std::vector<OptionKey> keys = MakeOptionKeys();
  return keys;
}

// A model parameter's value as the tables and experiment.toml show it.
std::string ModelText(const OptionKey& key, const RunOptions& options) { return key.model->Text(options.model); }

const OptionKey* FindKey(std::string_view key) {
  for (const OptionKey& k : OptionKeys())
    if (key == k.key) return &k;
  return nullptr;
}

// A TOML integer written in decimal digits. TOML's 0x, 0o and 0b forms are
// refused as on the command line: every count of the runner is decimal.
std::optional<std::int64_t> DecimalInteger(const toml::node& node) {
  const toml::value<std::int64_t>* integer = node.as_integer();
  // The flags record how the integer was written; a hexadecimal, octal or binary form sets one.
  if (integer == nullptr || integer->flags() != toml::value_flags::none) return std::nullopt;
  return integer->get();
}

// Keys of the experiment itself; `version`, `provenance` and `run` are what
// the runner writes into experiment.toml, so that file can be given back.
bool IsExperimentKey(std::string_view key) {
  // These are skipped when the top level is searched for options, and read elsewhere or ignored.
  // Inside [options] they get no such exemption.
  return key == "name" || key == "replicates" || key == "options" || key == "sweep" || key == "version" ||
         key == "run" || key == "out" || key == "provenance" || key == "model" ||
         key == "measures" || key == "seeds" || key == "design" || key == "samples" || key == "design-seed";
}

// The file's column of character `position` of an expression given as
// `node`: exact for a string on one line as it stands in the file (no
// escapes), else the string's first column.
std::uint32_t ExpressionColumn(const toml::node& node, const std::string& expression, std::size_t position) {
  // A string that spans exactly its own length plus two quotes had no escapes. Then position 0
  // lies one column after the opening quote, so position 4 of a string starting at column 10 is
  // reported at column 15.
  const toml::source_region& where = node.source();
  const bool as_written = where.begin.line == where.end.line &&
                          where.end.column - where.begin.column == expression.size() + 2;
  return where.begin.column + (as_written ? 1 + static_cast<std::uint32_t>(position) : 0);
}

// Checks values against their place in the file and caches what it reads from scenario files. Its
// methods are const so that the planning functions can share one const Reader; the caches and the
// substitute line are mutable for that reason. Each problem leaves as a UsageError that begins
// with the file's name.
class Reader {
 public:
  explicit Reader(fs::path file, ScenarioLimits limits = {}) : file_(std::move(file)), limits_(limits) {}

  [[noreturn]] void Fail(const toml::node& node, const std::string& message) const {
    const std::uint32_t line = node.source().begin.line;
    Fail(line > 0 ? line : made_at_, message);
  }
  [[noreturn]] void Fail(std::uint32_t line, const std::string& message) const {
    throw UsageError{file_.string() + (line > 0 ? ":" + std::to_string(line) : "") + ": " + message};
  }
  [[noreturn]] void Fail(std::uint32_t line, std::uint32_t column, const std::string& message) const {
    throw UsageError{file_.string() + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message};
  }
  // Refuses an expression that cannot be used, at its place in the file.
  void CheckExpressionAt(const toml::node& node, const std::string& what, const std::string& expression) const {
    // The checker gives an offset within the expression, which is turned into a column of the file
    // here.
    const auto problem = CheckExpression(expression);
    if (!problem) return;
    Fail(node.source().begin.line, ExpressionColumn(node, expression, problem->position),
         what + ": " + problem->message);
  }

  // A path in the file, relative to the file's folder.
  fs::path Resolve(const std::string& path) const {
    // An empty path stays empty, so that "no scenario" does not become the folder itself. From
    // exp/plan.toml, the path a.txt becomes exp/a.txt.
    if (path.empty() || fs::path(path).is_absolute()) return path;
    return file_.parent_path() / path;
  }

  // A value made from a range has no place in the file: its problems are
  // reported at the range's line.
  void Apply(const OptionKey& key, const toml::node& node, RunOptions& options, std::uint32_t made_at) const {
    // Set just for this call; the two-argument Fail falls back on it when the node has no line.
    made_at_ = made_at;
    Apply(key, node, options);
    made_at_ = 0;
  }

  // Sets `key` of `options` from `node`, or reports why it cannot be.
  void Apply(const OptionKey& key, const toml::node& node, RunOptions& options) const {
    // Must come before the visit below: a model key's member pointer is null.
    if (key.model != nullptr) {
      ApplyModel(*key.model, node, options.model);
      return;
    }
    // Chooses the parser by the type of the field. The exact forms are asked for, so 1 does not
    // pass for true, nor a number for a string.
    std::visit(
        [&](auto member) {
          using T = std::remove_reference_t<decltype(options.*member)>;
          if constexpr (std::is_same_v<T, bool>) {
            const auto value = node.value_exact<bool>();
            if (!value) Fail(node, std::string(key.key) + ": expected true or false");
            options.*member = *value;
          } else if constexpr (std::is_same_v<T, std::string>) {
            const auto value = node.value_exact<std::string>();
            if (!value) Fail(node, std::string(key.key) + ": expected a string");
            // What is stored may differ from what the file says: a scenario's name comes back as
            // an absolute path.
            options.*member = CheckedText(key, node, *value);
            if (std::string_view(key.key) == "scenario")
              options.scenario_entries = Scenario(node, options.scenario, options.scenario);
          } else {
            const auto value = DecimalInteger(node);
            // The sign is tested before the cast, which would turn −1 into the largest 64-bit
            // number and let it pass for a 64-bit option. The upper bound follows the field's
            // width, so 5000000000 is refused for a 32-bit option.
            if (!value || *value < 0 ||
                static_cast<std::uint64_t>(*value) > std::numeric_limits<T>::max())
              Fail(node, std::string(key.key) + ": expected a whole number from 0 to " +
                             std::to_string(std::numeric_limits<T>::max()) + " in decimal digits");
            options.*member = static_cast<T>(*value);
            // Zero fits the field's type but is no sampling interval, so this key has its own
            // lower bound.
            if (std::string_view(key.key) == "sample-every" && *value < 1)
              Fail(node, "sample-every: expected a whole number of ticks from 1");
          }
        },
        key.member);
  }

 private:
  // A number for a real parameter, a whole number (decimal digits) for a
  // whole-number one, within the parameter's range.
  void ApplyModel(const ModelParameter& parameter, const toml::node& node, ModelParameters& model) const {
    const std::string name = std::string(kModelPrefix) + parameter.name;
    double value = 0.0;
    // An integer literal also serves a real parameter, so 2 and 2.0 set the same value. A float
    // literal for a whole-number parameter is refused even when it has no fraction.
    if (const auto integer = DecimalInteger(node))
      value = static_cast<double>(*integer);
    else if (const auto* real = node.as_floating_point(); real != nullptr && !parameter.IsInteger())
      value = real->get();
    else
      Fail(node, name + (parameter.IsInteger() ? ": expected a whole number in decimal digits"
                                               : ": expected a number"));
    if (const auto problem = parameter.Check(value)) Fail(node, std::string(kModelPrefix) + *problem);
    // Stored once the range check has passed, so a refused value does not reach the model.
    parameter.Set(model, value);
  }

  // Returns the text to store, after the checks that belong to the key's name. Empty text passes
  // the scenario and stop-when checks unread, as their way of saying "none".
  std::string CheckedText(const OptionKey& key, const toml::node& node, const std::string& value) const {
    const std::string name = key.key;
    if (!key.choices.empty() &&
        std::find(key.choices.begin(), key.choices.end(), value) == key.choices.end()) {
      std::string all;
      for (const std::string& c : key.choices) all += (all.empty() ? "" : ", ") + c;
      Fail(node, name + ": '" + Escaped(value) + "' is not one of " + all);
    }
    try {
      // Parsed for its errors alone; the result is dropped. The catch adds the file and line that
      // ParseField cannot know.
      if (name == "field") ParseField(value);
    } catch (const UsageError& e) {
      Fail(node, e.what());
    }
    if (name == "scenario" && !value.empty()) {
      const fs::path path = Resolve(value);
      // The normalised absolute path is the cache key, so a.txt and ./a.txt are read once and
      // swept as the same value.
      const std::string absolute = fs::absolute(path).lexically_normal().string();
      Scenario(node, absolute, path);
      return absolute;
    }
    // The expression is checked while its node is at hand, so the message can point at the column.
    if (name == "stop-when" && !value.empty()) CheckExpressionAt(node, name, value);
    // A name with a folder in it, such as sub/state, is refused because each run later puts its
    // own folder in front.
    if (name == "dump-state" && fs::path(value).has_parent_path())
      Fail(node, "dump-state: give a file name; each run writes it into its own folder");
    return value;
  }

  // The entries of the scenario at `absolute`, each file read once however
  // many values and combinations name it, from `path` as the file names
  // it (the messages show that); null for none.
  std::shared_ptr<const ScenarioEntries> Scenario(const toml::node& node, const std::string& absolute,
                                                  const fs::path& path) const {
    if (absolute.empty()) return nullptr;
    // Reserves the entry before reading. A second request for the same path finds it filled and
    // returns the shared entries, so the digest and the entries come from the same reading.
    auto [known, fresh] = scenarios_.try_emplace(absolute);
    if (fresh) {
      try {
        known->second = std::make_shared<const ScenarioEntries>(ReadScenario(path, limits_, &sha256_[absolute]));
      } catch (const ScenarioError& e) {
        // Both entries were created by the attempt, and both are removed before the error goes on.
        scenarios_.erase(known);
        sha256_.erase(absolute);
        Fail(node, std::string("scenario: ") + e.what());
      }
    }
    return known->second;
  }

 public:
  // [measures]: name = "expression", each checked where it stands.
  void ReadMeasures(const toml::node& node, RunOptions& options) const {
    const toml::table* table = node.as_table();
    if (table == nullptr) Fail(node, "measures: expected a table of name = \"expression\"");
    // Each measure stays beside its node, because the table iterates by key and the file's order
    // has to be recovered from the source positions.
    std::vector<std::pair<const toml::node*, UserMeasure>> read;
    for (const auto& [k, value] : *table) {
      const std::string name(k.str());
      if (const auto problem = MeasureNameProblem(name)) Fail(value, "measures: " + Escaped(name) + ": " + *problem);
      // Measures and swept options both name table columns, so one name may not mean both.
      if (FindKey(name) != nullptr) Fail(value, "measures: '" + name + "' is the name of an option");
      const auto expression = value.value_exact<std::string>();
      if (!expression) Fail(value, "measures: " + name + ": expected an expression in a string");
      CheckExpressionAt(value, "measures: " + name, *expression);
      read.emplace_back(&value, UserMeasure{name, *expression});
    }
    // In the file's order: the tables' columns follow it.
    std::sort(read.begin(), read.end(),
              [](const auto& a, const auto& b) { return a.first->source().begin < b.first->source().begin; });
    // The file's list replaces what the options held before; the two are not merged.
    options.measures.clear();
    for (auto& [unused, measure] : read) options.measures.push_back(std::move(measure));
  }

  // The scenarios read so far, by the path the runs name them with.
  std::map<std::string, std::shared_ptr<const ScenarioEntries>> TakeScenarios() const {
    // Empties the cache although the method is const, so it is called once, when no more values
    // are to be applied.
    return std::move(scenarios_);
  }
  std::map<std::string, std::string> TakeScenarioSha256() const { return std::move(sha256_); }

 private:
  fs::path file_;
  ScenarioLimits limits_;
  // Zero while nodes come straight from the file.
  mutable std::uint32_t made_at_ = 0;
  mutable std::map<std::string, std::shared_ptr<const ScenarioEntries>> scenarios_;
  mutable std::map<std::string, std::string> sha256_;
};

std::string RunFolder(int id) {
  char name[32];
  // Four digits are a minimum width: run 7 is run-0007 and run 12345 is run-12345.
  std::snprintf(name, sizeof name, "run-%04d", id);
  return name;
}

// The swept value that `options` holds for `key`, and back.
SweptValue Setting(const OptionKey& key, const RunOptions& options) {
  // Works as the inverse of Set. Model values travel as text that reads back to the same double,
  // and both integer widths travel as 64 bits.
  if (key.model != nullptr) return ModelText(key, options);  // the shortest text, exact
  return std::visit(
      [&](auto member) -> SweptValue {
        using T = std::remove_cvref_t<decltype(options.*member)>;
        if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>)
          return options.*member;
        else
          return static_cast<std::uint64_t>(options.*member);
      },
      key.member);
}

void Set(const OptionKey& key, const SweptValue& value, RunOptions& options) {
  if (key.model != nullptr) {
    double number = 0.0;
    // ParseModelValue yields a problem when the text is bad. The text came from Setting, so a
    // problem here is a fault of the program and not of the user's file.
    if (ParseModelValue(*key.model, std::get<std::string>(value), number))
      throw std::logic_error("a swept model value that does not read back");
    key.model->Set(options.model, number);
    return;
  }
  std::visit(
      [&](auto member) {
        using T = std::remove_reference_t<decltype(options.*member)>;
        if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>)
          options.*member = std::get<T>(value);
        else
          options.*member = static_cast<T>(std::get<std::uint64_t>(value));
      },
      key.member);
}

// A replicate's seed is its combination's plus its number: none may pass
// the largest seed.
void CheckSeeds(const Plan& plan, const std::string& where) {
  // Tests just the largest starting seed, since the other replicates and combinations lie below
  // it. With seed 4294967290 and ten replicates the last would be 4294967299, and the plan is
  // refused.
  if (!plan.seeds.empty()) return;  // each checked when read
  std::uint64_t highest = plan.base.seed;
  for (std::size_t k = 0; k < plan.swept.size(); ++k)
    if (plan.swept[k] == "seed") {
      // The swept values replace the base seed, so the base no longer counts.
      highest = 0;
      for (const SweptValue& v : plan.sweep_settings[k]) highest = std::max(highest, std::get<std::uint64_t>(v));
    }
  if (highest + static_cast<std::uint64_t>(plan.replicates - 1) > std::numeric_limits<std::uint32_t>::max())
    throw UsageError{where + "seeds beyond 4294967295: give a smaller seed"};
}

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A key as TOML writes it: the model's are quoted, for their dot.
std::string TomlKey(const std::string& key) { return key.find('.') == std::string::npos ? key : Quote(key); }

// The option's value as a TOML literal.
std::string TomlValue(const OptionKey& key, const RunOptions& options) {
  // Already a number in text form, so it goes out without quotes.
  if (key.model != nullptr) return ModelText(key, options);
  return std::visit(
      [&](auto member) -> std::string {
        using T = std::remove_cvref_t<decltype(options.*member)>;
        if constexpr (std::is_same_v<T, bool>)
          return options.*member ? "true" : "false";
        else if constexpr (std::is_same_v<T, std::string>)
          return Quote(options.*member);
        else
          return std::to_string(options.*member);
      },
      key.member);
}

void WriteResolvedMeasures(std::ostream& out, const std::vector<UserMeasure>& measures) {
  if (measures.empty()) return;
  out << "\n[measures]\n";
  for (const auto& [name, expression] : measures) out << name << " = " << Quote(expression) << '\n';
}


// A number as digits × 10^exponent, exactly.
struct Decimal {
  // Carries the sign. ToDecimal strips trailing zeros, so 1500 is held as 15 with exponent 2.
  std::int64_t digits = 0;
  int exponent = 0;
};

// The shortest decimal that reads back as `v` (what the file most likely
// said: 0.1, not 0.1000000000000000055…).
std::optional<Decimal> ToDecimal(double v) {
  // Prints the shortest scientific form and takes it apart. For 0.25 the text is 2.5e-01: the
  // digits are 25 with one after the point, and −1 − 1 gives exponent −2. Infinities and nan have
  // no such form and give nothing.
  if (!std::isfinite(v)) return std::nullopt;
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, v, std::chars_format::scientific);
  const std::string_view s(text, static_cast<std::size_t>(written.ptr - text));
  Decimal d;
  std::size_t i = s[0] == '-' ? 1 : 0;
  int fraction = 0;
  bool after_point = false;
  for (; i < s.size() && s[i] != 'e'; ++i) {
    if (s[i] == '.') {
      after_point = true;
      continue;
    }
    d.digits = d.digits * 10 + (s[i] - '0');  // at most 17 digits
    if (after_point) ++fraction;
  }
  int exponent = 0;
  // from_chars accepts a minus but not a plus, so a plus is stepped over by hand.
  if (i + 1 < s.size()) std::from_chars(s.data() + i + (s[i + 1] == '+' ? 2 : 1), s.data() + s.size(), exponent);
  d.exponent = exponent - fraction;
  if (s[0] == '-') d.digits = -d.digits;
  while (d.digits != 0 && d.digits % 10 == 0) {
    d.digits /= 10;
    ++d.exponent;
  }
  // Keeps a zero from bringing an exponent of its own into the common scale.
  if (d.digits == 0) d.exponent = 0;
  return d;
}

// `d` with `exponent` (not above its own), or nothing when it overflows.
std::optional<std::int64_t> Scaled(Decimal d, int exponent) {
  // Multiplies by ten once for each step between the exponents: 5 with exponent 0 becomes 500 at
  // exponent −2.
  std::int64_t digits = d.digits;
  for (int e = d.exponent; e > exponent; --e)
    if (__builtin_mul_overflow(digits, 10, &digits)) return std::nullopt;
  return digits;
}

double DecimalDouble(std::int64_t digits, int exponent) {
  // Goes through text because parsing rounds once: 3 and −1 give the double nearest to 0.3, while
  // 3 * 0.1 gives 0.30000000000000004.
  const std::string text = std::to_string(digits) + "e" + std::to_string(exponent);
  double v = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

// A swept key's `{ from = …, to = …, step = … }`. Point i of a discrete range
// is (first + i × step) × 10^exponent; a continuous one (fractional numbers
// and no step, in a random or lhs design) takes any value from `from` to `to`.
struct Range {
  // The line of the range's table, used for problems with values that have no line.
  std::uint32_t line = 0;
  std::string literal;  // as experiment.toml gives it back
  // True when from, to and step are all integers. The points are then handed on as TOML integers,
  // which whole-number options require.
  bool integers = false;
  bool continuous = false;
  // In units of 10^exponent, so stepping is integer arithmetic and no rounding builds up.
  std::int64_t first = 0, step = 1;
  int exponent = 0;
  // Stays 0 for a continuous range, so it may not be used as a divisor or a bound there.
  std::uint64_t count = 0;  // points of a discrete range
  double from = 0.0, to = 0.0;

  toml::value<std::int64_t> IntegerPoint(std::uint64_t i) const {
    // Needs no exponent: integer literals all enter Reckon with exponent 0.
    return toml::value<std::int64_t>(first + static_cast<std::int64_t>(i) * step);
  }
  double Point(std::uint64_t i) const { return DecimalDouble(first + static_cast<std::int64_t>(i) * step, exponent); }
  // The value a fraction `t` (0 ≤ t < 1) of the way along a continuous range.
  double At(double t) const { return std::min(to, from + (to - from) * t); }
};

// from, to and step at one exponent; the count of points up to `to`. Throws
// std::invalid_argument.
void Reckon(Range& r, const Decimal& from, const Decimal& to, const Decimal& step, std::uint64_t most) {
  // The finest of the three scales holds all of them exactly. From 0 to 1 by 0.25 becomes 0, 100
  // and 25 at exponent −2, so the count is 100 / 25 + 1 = 5.
  const int exponent = std::min({from.exponent, to.exponent, step.exponent});
  const auto f = Scaled(from, exponent), t = Scaled(to, exponent), s = Scaled(step, exponent);
  if (!f || !t || !s) throw std::invalid_argument("from, to and step are too far apart in scale to step exactly");
  if (*s <= 0) throw std::invalid_argument("step must be above 0");
  if (*t < *f) throw std::invalid_argument("to is below from");
  std::int64_t width = 0;
  // Both ends may fit in 64 bits while their distance does not, as with a large negative from and
  // a large positive to.
  if (__builtin_sub_overflow(*t, *f, &width)) throw std::invalid_argument("the range is too wide");
  // The division rounds down, so `to` is a bound that need not be reached: 0 to 1 by 0.3 gives 0,
  // 0.3, 0.6 and 0.9.
  const auto count = static_cast<std::uint64_t>(width / *s) + 1;
  if (count > most) throw std::invalid_argument("more than " + std::to_string(most) + " values");
  r.first = *f;
  r.step = *s;
  r.exponent = exponent;
  r.count = count;
}

// A number of a range in the file: a decimal integer or a finite float.
std::optional<Decimal> RangeNumber(const toml::node& node, bool& integer) {
  // Reports whether the number was written as an integer, since 1 and 1.0 lead to different kinds
  // of range. A non-decimal integer gives nothing.
  if (const auto i = DecimalInteger(node)) {
    integer = true;
    return Decimal{*i, 0};
  }
  integer = false;
  if (const auto* f = node.as_floating_point()) return ToDecimal(f->get());
  return std::nullopt;
}

std::string FloatLiteral(double v) {
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, v);
  std::string literal(text, written.ptr);
  // TOML would read a bare 5 as an integer, which would change the kind of range when the file is
  // given back, so it becomes 5.0.
  if (literal.find_first_of(".e") == std::string::npos) literal += ".0";
  return literal;
}

// A stream of draws for random and lhs designs, the same on every standard
// library: mt19937_64's output is fixed by the language, and the draws
// below are made from it here rather than by the library's distributions.
class DesignStream {
 public:
  explicit DesignStream(std::uint64_t seed) : generator_(seed) {}
  // 0 … n − 1, each as likely (n > 0).
  std::uint64_t Below(std::uint64_t n) {
    constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    // The largest multiple of n that fits. Outputs at or above it are thrown away, because keeping
    // them would favour the low remainders; for n = 10 that is the top six of the 2^64 values. A
    // call may therefore use up more than one output.
    const std::uint64_t limit = top - top % n;
    for (;;)
      if (const std::uint64_t x = generator_(); x < limit) return x % n;
  }
  // [0, 1) in steps of 2^-53.
  double Unit() { return static_cast<double>(generator_() >> 11) * 0x1.0p-53; }

 private:
  std::mt19937_64 generator_;
};

}  // namespace

bool IsOptionKey(std::string_view key) { return FindKey(key) != nullptr; }

// The plain text for tables, where TomlValue gives a literal for the file. They differ for
// strings, which are shown without quotes here. An unknown key gives an empty text.
std::string OptionValueText(const std::string& key, const RunOptions& options) {
  const OptionKey* k = FindKey(key);
  if (k == nullptr) return "";
  std::string text = TomlValue(*k, options);
  if (k->model == nullptr && std::holds_alternative<std::string RunOptions::*>(k->member))
    text = options.*std::get<3>(k->member);
  return text;
}

std::size_t Plan::CombinationCount() const {
  if (design != Design::grid) return samples;
  // The empty product is 1: a grid with nothing swept is one combination, the base options.
  std::size_t count = 1;
  for (const auto& values : sweep_settings) count *= values.size();
  return count;
}

std::vector<std::size_t> Plan::ValueIndices(std::size_t c) const {
  // A drawn design keeps one value per combination; a grid is counted in
  // mixed radix, the last key fastest.
  std::vector<std::size_t> indices(swept.size(), c);
  if (design != Design::grid) return indices;
  // Peels off the last key first. With two keys of 2 and 3 values, c = 4 gives 4 % 3 = 1 for the
  // second, then 4 / 3 = 1 and 1 % 2 = 1 for the first.
  for (std::size_t k = swept.size(); k-- > 0;) {
    indices[k] = c % sweep_settings[k].size();
    c /= sweep_settings[k].size();
  }
  return indices;
}

std::uint32_t Plan::ReplicateSeed(std::uint32_t seed, int r) const {
  // Depends on the replicate and the combination's own seed, so combinations that do not sweep the
  // seed share their seeds replicate by replicate.
  return seeds.empty() ? seed + static_cast<std::uint32_t>(r) : seeds[static_cast<std::size_t>(r)];
}

std::vector<std::string> Plan::Combination(std::size_t c) const {
  const std::vector<std::size_t> indices = ValueIndices(c);
  std::vector<std::string> texts(swept.size());
  for (std::size_t k = 0; k < swept.size(); ++k) texts[k] = sweep_texts[k][indices[k]];
  return texts;
}

RunOptions Plan::CombinationOptions(std::size_t c) const {
  RunOptions options = base;
  const std::vector<std::size_t> indices = ValueIndices(c);
  // FindKey cannot fail here, as the names in `swept` were copied from the key table when the
  // sweep was read.
  for (std::size_t k = 0; k < swept.size(); ++k) Set(*FindKey(swept[k]), sweep_settings[k][indices[k]], options);
  // The entries go with the scenario the combination names, not the base's.
  const auto read = scenarios.find(options.scenario);
  // Null when the plan has no entries under that path, as for a command-line scenario before
  // CheckPlan has loaded it.
  options.scenario_entries = read != scenarios.end() ? read->second : nullptr;
  return options;
}

// Computes the run from its zero-based index. With three replicates, index 7 is run 8 in folder
// run-0008: combination 7 / 3 = 2, replicate 7 % 3 = 1.
PlannedRun Plan::Run(std::size_t index) const {
  const auto per_combination = static_cast<std::size_t>(replicates);
  PlannedRun run;
  run.id = static_cast<int>(index + 1);
  run.combination = index / per_combination;
  run.replicate = static_cast<int>(index % per_combination);
  run.folder = RunFolder(run.id);
  run.options = CombinationOptions(run.combination);
  // Comes after the combination's options, because a swept seed is the starting point for the
  // replicate's.
  run.options.seed = ReplicateSeed(run.options.seed, run.replicate);
  run.options.out = (out / run.folder).string();
  // The plan holds a bare file name; the folder goes in front here, so the runs do not overwrite
  // each other's dump.
  if (!run.options.dump_state.empty()) run.options.dump_state = (out / run.folder / run.options.dump_state).string();
  run.options.progress = false;
  run.options.no_progress = true;
  return run;
}

Plan PlanReplicates(const RunOptions& options, int runs) {
  if (runs < 1) throw UsageError{"--runs: give at least one run"};
  // The sign was settled above, so the cast keeps the value.
  if (static_cast<std::uint64_t>(runs) > kMaxPlanRuns) throw UsageError{"--runs: more than ten million runs"};
  Plan plan;
  plan.name = "replicates";
  plan.out = options.out;
  plan.replicates = runs;
  plan.base = options;
  CheckSeeds(plan, "--seed: ");
  return plan;
}

namespace {

// The file's options for every run, by key, and where it names the output
// folder.
struct BaseNodes {
  // Points into the parsed document, which therefore has to outlive this struct. The nodes are
  // kept for their line numbers in later messages.
  std::map<std::string, const toml::node*> options;
  const toml::node* out = nullptr;
};

// A swept key: its list of values, or its range.
struct SweptKey {
  const OptionKey* option;
  // Either an array or a range's table; `range` is set in the second case and tells them apart.
  const toml::node* node;
  std::optional<Range> range;
  // Meant for a grid, whose ranges are discrete; a continuous range would count as 0.
  std::uint64_t Count() const { return range ? range->count : node->as_array()->size(); }
};

toml::table ReadDocument(const Reader& reader, const fs::path& file, std::uint64_t max_bytes) {
  std::string source;
  try {
    // The size limit applies while reading, before the parser sees the text.
    source = ReadInputFile(file, max_bytes);
  } catch (const InputError& e) {
    throw UsageError{e.what()};
  }
  try {
    return toml::parse(source, file.string());
  } catch (const toml::parse_error& e) {
    // Fail does not return, so the function needs no value on this path.
    reader.Fail(e.source().begin.line, Escaped(e.description()));
  }
}

// Base options from the top level and from [options], each once; those the
// command line gives stay its own.
BaseNodes ReadBaseOptions(const Reader& reader, const toml::table& doc, const std::set<std::string>& given,
                          Plan& plan) {
  BaseNodes base;
  // The output folder may stand at the top or among the options.
  base.out = doc.get("out");
  const auto collect = [&](const toml::table& table, bool top) {
    for (const auto& [k, node] : table) {
      const std::string key(k.str());
      // Applies at the top level alone. `out` is among the skipped keys there, because base.out
      // has already picked it up.
      if (top && IsExperimentKey(key)) continue;
      if (key == "out") {
        if (base.out != nullptr)
          reader.Fail(node, "'out' is already given at line " + std::to_string(base.out->source().begin.line));
        base.out = &node;
        continue;
      }
      if (FindKey(key) == nullptr) {
        static const std::set<std::string> command_line_only = {
            "runs",  "jobs",     "experiment",  "continue",        "no-plot",   "only",
            "quiet", "progress", "no-progress", "max-input-bytes", "max-things"};
        const std::string hint = command_line_only.contains(key) ? " (given on the command line)" : "";
        reader.Fail(node, "unknown key '" + Escaped(key) + "'" + hint);
      }
      // Catches a key given at the top and again in [options]; TOML itself refuses a repeat within
      // one table.
      if (const auto seen = base.options.find(key); seen != base.options.end())
        reader.Fail(node, "'" + key + "' is already given at line " +
                              std::to_string(seen->second->source().begin.line));
      base.options[key] = &node;
    }
  };
  collect(doc, true);
  if (const toml::node* options = doc.get("options")) {
    if (!options->is_table()) reader.Fail(*options, "options: expected a table");
    collect(*options->as_table(), false);
  }
  // [model]: the model's parameters by their own names.
  if (const toml::node* model = doc.get("model")) {
    if (!model->is_table()) reader.Fail(*model, "model: expected a table");
    for (const auto& [k, node] : *model->as_table()) {
      // The prefix gives [model] entries the same names as quoted "model.NAME" keys elsewhere, so
      // a parameter set in both places is found as a duplicate.
      const std::string key = std::string(kModelPrefix) + std::string(k.str());
      if (FindKey(key) == nullptr)
        reader.Fail(node, "unknown model parameter '" + Escaped(k.str()) + "' (swarmfield-batch --params lists them)");
      if (const auto seen = base.options.find(key); seen != base.options.end())
        reader.Fail(node, "'" + key + "' is already given at line " +
                              std::to_string(seen->second->source().begin.line));
      base.options[key] = &node;
    }
  }
  // Runs after all the names have been accepted. A key given on the command line is passed over,
  // so the file's value for it is not applied or checked.
  for (const auto& [key, node] : base.options)
    if (!given.contains(key)) reader.Apply(*FindKey(key), *node, plan.base);
  return base;
}

// `seeds = [3, 17, 42]`: the replicates' seeds, each once.
void ReadSeeds(const Reader& reader, const toml::node& node, const BaseNodes& base,
               const std::set<std::string>& given, Plan& plan) {
  // An empty list is refused, because the length of the list becomes the number of replicates.
  const toml::array* list = node.as_array();
  if (list == nullptr || list->empty()) reader.Fail(node, "seeds: expected a list of seeds");
  if (list->size() > 1000000) reader.Fail(node, "seeds: more than 1000000 seeds");
  // A listed seed is used as it stands, with no starting seed to add to, so one set in the file or
  // on the command line would have no effect and is refused.
  if (const auto seed = base.options.find("seed"); seed != base.options.end())
    reader.Fail(node, "seeds: the replicates' seeds are listed, so 'seed' (line " +
                          std::to_string(seed->second->source().begin.line) + ") cannot be set");
  if (given.contains("seed")) reader.Fail(node, "seeds: the replicates' seeds are listed, so --seed cannot be given");
  std::map<std::uint32_t, std::uint32_t> seen;  // seed, line
  for (const toml::node& value : *list) {
    const auto seed = DecimalInteger(value);
    if (!seed || *seed < 0 || *seed > std::numeric_limits<std::uint32_t>::max())
      reader.Fail(value, "seeds: expected whole numbers from 0 to 4294967295 in decimal digits");
    const auto s = static_cast<std::uint32_t>(*seed);
    // emplace leaves the first entry in place, so `at` still holds the line of the earlier seed.
    if (const auto [at, fresh] = seen.emplace(s, value.source().begin.line); !fresh)
      reader.Fail(value, "seeds: " + std::to_string(s) + " is already given at line " + std::to_string(at->second));
    plan.seeds.push_back(s);
  }
}

// `design`, `samples` and `design-seed`.
void ReadDesign(const Reader& reader, const toml::table& doc, Plan& plan) {
  if (const toml::node* design = doc.get("design")) {
    // Anything but a string leaves this empty, matches none of the three names and ends in the
    // same message.
    const auto text = design->value_exact<std::string>();
    if (text == "grid")
      plan.design = Design::grid;
    else if (text == "random")
      plan.design = Design::random;
    else if (text == "lhs")
      plan.design = Design::lhs;
    else
      reader.Fail(*design, "design: expected \"grid\", \"random\" or \"lhs\"");
  }
  const bool sampled = plan.design != Design::grid;
  const toml::node* samples = doc.get("samples");
  if (samples != nullptr) {
    if (!sampled) reader.Fail(*samples, "samples: only with design = \"random\" or \"lhs\"");
    const auto n = DecimalInteger(*samples);
    if (!n || *n < 1 || *n > 1000000) reader.Fail(*samples, "samples: expected a whole number from 1 to 1000000");
    plan.samples = static_cast<std::size_t>(*n);
  } else if (sampled) {
    // Reported without a line, because the thing at fault is a key that is not there.
    reader.Fail(0, "design = \"random\" and \"lhs\" need samples = N (the combinations to draw)");
  }
  if (const toml::node* seed = doc.get("design-seed")) {
    if (!sampled) reader.Fail(*seed, "design-seed: only with design = \"random\" or \"lhs\"");
    const auto n = DecimalInteger(*seed);
    if (!n || *n < 0) reader.Fail(*seed, "design-seed: expected a whole number from 0 in decimal digits");
    plan.design_seed = static_cast<std::uint64_t>(*n);
  }
}

// The experiment's own keys: name, replicates, seeds, out and the design.
void ReadExperimentKeys(const Reader& reader, const toml::table& doc, const BaseNodes& base,
                        const std::set<std::string>& given, Plan& plan) {
  if (const toml::node* name = doc.get("name")) {
    const auto text = name->value_exact<std::string>();
    // The message is shared by a wrong type and an empty string.
    if (!text || text->empty()) reader.Fail(*name, "name: expected a string");
    plan.name = *text;
  }
  const toml::node* replicates = doc.get("replicates");
  if (replicates != nullptr) {
    const auto n = DecimalInteger(*replicates);
    if (!n || *n < 1 || *n > 1000000) reader.Fail(*replicates, "replicates: expected a whole number from 1 to 1000000");
    plan.replicates = static_cast<int>(*n);
  }
  if (const toml::node* seeds = doc.get("seeds")) {
    ReadSeeds(reader, *seeds, base, given, plan);
    // Both keys may stand together when they agree, which lets the written experiment.toml,
    // holding both, be read again.
    if (replicates != nullptr && static_cast<std::size_t>(plan.replicates) != plan.seeds.size())
      reader.Fail(*replicates, "replicates: " + std::to_string(plan.replicates) + ", but seeds lists " +
                                   std::to_string(plan.seeds.size()) + " (one per replicate)");
    plan.replicates = static_cast<int>(plan.seeds.size());
  }
  if (base.out != nullptr && !given.contains("out")) {
    const auto text = base.out->value_exact<std::string>();
    if (!text || text->empty()) reader.Fail(*base.out, "out: expected a folder name");
    // A folder named in the file is relative to the file, while one from the command line is left
    // as given. The plan and the base options both keep it and must agree.
    plan.out = reader.Resolve(*text);
    plan.base.out = plan.out.string();
  }
  ReadDesign(reader, doc, plan);
}

// `{ from = …, to = …, step = … }` of `key`; throws as the reader does.
Range ReadRange(const Reader& reader, const std::string& key, const toml::table& table, Design design) {
  Range r;
  r.line = table.source().begin.line;
  for (const auto& [k, node] : table)
    if (k.str() != "from" && k.str() != "to" && k.str() != "step")
      reader.Fail(node, key + ": unknown key '" + Escaped(std::string(k.str())) + "' in a range (from, to, step)");
  const toml::node* from = table.get("from");
  const toml::node* to = table.get("to");
  const toml::node* step = table.get("step");
  if (from == nullptr || to == nullptr) reader.Fail(table, key + ": a range needs from and to");
  // A missing step counts as an integer, so that from = 1, to = 10 steps by 1.
  bool from_int = false, to_int = false, step_int = true;
  const auto f = RangeNumber(*from, from_int);
  if (!f) reader.Fail(*from, key + ": from: expected a finite number");
  const auto t = RangeNumber(*to, to_int);
  if (!t) reader.Fail(*to, key + ": to: expected a finite number");
  std::optional<Decimal> s = Decimal{1, 0};
  if (step != nullptr) {
    s = RangeNumber(*step, step_int);
    if (!s) reader.Fail(*step, key + ": step: expected a finite number");
  }
  // One fractional literal is enough to make the range fractional: 0 to 1.0 is not an integer
  // range.
  r.integers = from_int && to_int && step_int;
  r.from = DecimalDouble(f->digits, f->exponent);
  r.to = DecimalDouble(t->digits, t->exponent);
  const auto number = [&](const toml::node& n) {
    return n.as_floating_point() ? FloatLiteral(n.as_floating_point()->get()) : std::to_string(*DecimalInteger(n));
  };
  // Rebuilt from the parsed numbers and not copied from the file. Integers and floats keep their
  // kinds, so reading it again gives the same range and the same draws.
  r.literal = "{ from = " + number(*from) + ", to = " + number(*to) +
              (step != nullptr ? ", step = " + number(*step) : "") + " }";
  // Without a step, fractional ends leave no points to count: a grid cannot use that, a drawn
  // design takes any value between. Integer ends still give whole points, so 0 to 10 draws whole
  // numbers where 0.0 to 10.0 draws fractions.
  if (step == nullptr && !r.integers) {
    if (design == Design::grid) reader.Fail(table, key + ": a range of fractional numbers needs a step");
    if (!(r.from < r.to)) reader.Fail(table, key + ": to must be above from");
    r.continuous = true;
    return r;
  }
  try {
    Reckon(r, *f, *t, *s, std::numeric_limits<std::int64_t>::max());
  } catch (const std::invalid_argument& e) {
    // Reckon knows neither key nor line, so both are added here.
    reader.Fail(table, key + ": " + e.what());
  }
  return r;
}

// The sweep, in the file's order: the first key varies slowest.
std::vector<SweptKey> ReadSweep(const Reader& reader, const toml::table& doc, const BaseNodes& base,
                                const std::set<std::string>& given, const Plan& plan) {
  std::vector<SweptKey> sweep;
  const toml::node* node = doc.get("sweep");
  if (node == nullptr) {
    // A drawn design takes its combinations from the ranges and has nothing to draw without them,
    // whereas a grid without a sweep is just the replicates.
    if (plan.design != Design::grid) reader.Fail(0, "a random or lhs design needs ranges to draw from under [sweep]");
    return sweep;
  }
  if (!node->is_table()) reader.Fail(*node, "sweep: expected a table");
  // Takes one key through the refusals in turn: unknown, not sweepable, set in the file as well,
  // given on the command line as well. Each would leave two sources for one value or none.
  const auto add = [&](const std::string& key, const toml::node& values) {
    const OptionKey* option = FindKey(key);
    if (option == nullptr)
      reader.Fail(values, key.starts_with(kModelPrefix)
                              ? "unknown model parameter '" + Escaped(key.substr(kModelPrefix.size())) +
                                    "' (swarmfield-batch --params lists them)"
                              : "unknown key '" + Escaped(key) + "'");
    if (!option->sweepable) reader.Fail(values, "'" + key + "' cannot be swept");
    if (const auto set = base.options.find(key); set != base.options.end())
      reader.Fail(values, "'" + key + "' is set at line " + std::to_string(set->second->source().begin.line) +
                              " and swept");
    if (given.contains(key))
      reader.Fail(values, "'" + key + "' is swept, so " +
                              (option->model != nullptr ? "--set " + std::string(option->model->name) : "--" + key) +
                              " cannot be given");
    if (key == "seed" && !plan.seeds.empty())
      reader.Fail(values, "'seed' is swept, but seeds lists the replicates' seeds");
    SweptKey swept{option, &values, std::nullopt};
    if (const toml::table* range = values.as_table()) {
      swept.range = ReadRange(reader, key, *range, plan.design);
    } else {
      const toml::array* array = values.as_array();
      if (array == nullptr || array->empty())
        reader.Fail(values, key + ": expected a list of values or a range { from = …, to = …, step = … }");
      // Guarantees that each key of a drawn design has a range, which DrawSamples relies on when
      // it dereferences it.
      if (plan.design != Design::grid)
        reader.Fail(values, key + ": a random or lhs design draws from ranges: give { from = …, to = … }");
    }
    sweep.push_back(std::move(swept));
  };
  for (const auto& [k, values] : *node->as_table()) {
    const std::string key(k.str());
    // model.NAME = [...] unquoted is a table "model" in TOML.
    if (key == "model" && values.is_table()) {
      for (const auto& [name, list] : *values.as_table()) add(std::string(kModelPrefix) + std::string(name.str()), list);
      continue;
    }
    add(key, values);
  }
  // The table iterates by key, so the file's order is restored from the source positions. It
  // decides the numbering of a grid's runs and the order of the draws.
  std::sort(sweep.begin(), sweep.end(),
            [](const SweptKey& a, const SweptKey& b) { return a.node->source().begin < b.node->source().begin; });
  return sweep;
}

// Counted before anything is built or read: the lists' product may be far
// beyond memory, or beyond 64 bits.
void CheckRunCount(const Reader& reader, const Plan& plan, const std::vector<SweptKey>& sweep) {
  std::uint64_t runs = static_cast<std::uint64_t>(plan.replicates);
  bool too_many = runs > kMaxPlanRuns;
  std::string sizes;
  if (plan.design != Design::grid) {
    // A drawn design has `samples` combinations however many keys it sweeps, so their ranges do
    // not enter the product.
    too_many = too_many || runs > kMaxPlanRuns / plan.samples;
    sizes = std::to_string(plan.samples);
  } else {
    for (const SweptKey& key : sweep) {
      const std::uint64_t n = key.Count();
      // Divides where a product could overflow: 1000 replicates and 20000 values compare 1000 with
      // ten million / 20000 = 500 and are too many. n is at least 1, since empty lists and ranges
      // are refused earlier.
      too_many = too_many || runs > kMaxPlanRuns / n;
      // Frozen once the limit is passed, while the loop goes on to collect the sizes for the
      // message.
      if (!too_many) runs *= n;
      sizes += (sizes.empty() ? "" : " × ") + std::to_string(n);
    }
  }
  if (too_many)
    reader.Fail(0, "more than ten million runs: " + (sizes.empty() ? "1" : sizes) + " combinations, " +
                       std::to_string(plan.replicates) + (plan.replicates == 1 ? " replicate" : " replicates") +
                       " each");
}

// Adds the value `node` gives `option` to the plan's last swept key.
void AddValue(const Reader& reader, const OptionKey& option, const toml::node& node, std::uint32_t line,
              RunOptions& scratch, Plan& plan) {
  // Uses the same checks as a plain option, with the range's line for made-up nodes. The value is
  // read back from scratch, so what is stored is the checked form and not the literal.
  reader.Apply(option, node, scratch, line);
  plan.sweep_settings.back().push_back(Setting(option, scratch));
  plan.sweep_texts.back().push_back(OptionValueText(option.key, scratch));
}

// Opens the four parallel lists for one key. They share its index, and AddValue appends to the
// last of them, so this comes first for each key.
void StartKey(const OptionKey& option, Plan& plan) {
  plan.swept.push_back(option.key);
  plan.sweep_values.emplace_back();
  plan.sweep_settings.emplace_back();
  plan.sweep_texts.emplace_back();
}

// Every combination of the keys' values; a value given twice is refused.
void ExpandGrid(const Reader& reader, const std::vector<SweptKey>& sweep, Plan& plan) {
  for (const SweptKey& key : sweep) {
    StartKey(*key.option, plan);
    RunOptions scratch = plan.base;
    // Keyed by the stored setting and not by the literal, so 0.5 and 0.50 count as the same value,
    // as do two spellings of one scenario path.
    std::map<SweptValue, std::uint32_t> seen;  // value, line
    const auto add = [&](const toml::node& node, std::uint32_t line) {
      AddValue(reader, *key.option, node, line, scratch, plan);
      plan.sweep_values.back().push_back(TomlValue(*key.option, scratch));
      // A value from a list has its own line; one made from a range takes the range's.
      const std::uint32_t at = node.source().begin.line > 0 ? node.source().begin.line : line;
      if (const auto [first, fresh] = seen.emplace(plan.sweep_settings.back().back(), at); !fresh)
        reader.Fail(at, std::string(key.option->key) + ": " + plan.sweep_texts.back().back() +
                            " is already given at line " + std::to_string(first->second));
    };
    if (!key.range) {
      for (const toml::node& value : *key.node->as_array()) add(value, 0);
    } else if (key.range->integers) {
      for (std::uint64_t i = 0; i < key.range->count; ++i) add(key.range->IntegerPoint(i), key.range->line);
    } else {
      for (std::uint64_t i = 0; i < key.range->count; ++i)
        add(toml::value<double>(key.range->Point(i)), key.range->line);
    }
  }
}

// `samples` combinations drawn from the keys' ranges, one key after the
// other. random: each value drawn from the whole range. lhs: the range cut
// into `samples` strata of equal width (of equally many points when it has
// steps), each stratum given to one combination, in an order drawn
// afresh for each key, and the value drawn within its stratum.
void DrawSamples(const Reader& reader, const std::vector<SweptKey>& sweep, Plan& plan) {
  // One stream serves all keys in turn, so changing an earlier key, its range or the number of
  // samples changes the draws that follow.
  DesignStream stream(plan.design_seed);
  const std::uint64_t n = plan.samples;
  for (const SweptKey& key : sweep) {
    const Range& range = *key.range;
    // With fewer points than strata some stratum would be empty, and there would be nothing to
    // draw from it.
    if (plan.design == Design::lhs && !range.continuous && range.count < n)
      reader.Fail(range.line, std::string(key.option->key) + ": " + std::to_string(range.count) +
                                  " values, fewer than samples = " + std::to_string(n) + " strata");
    StartKey(*key.option, plan);
    // A single entry holds the range's literal, which is what a drawn design writes back; the
    // drawn values are in the settings and texts.
    plan.sweep_values.back().push_back(range.literal);
    std::vector<std::uint64_t> strata(n);
    for (std::uint64_t s = 0; s < n; ++s) strata[s] = s;
    // Shuffles the strata by swapping each position, from the last down, with one drawn at or
    // below it. Each key gets its own order, which mixes the strata of different keys across the
    // combinations.
    if (plan.design == Design::lhs)
      for (std::uint64_t i = n; i-- > 1;) std::swap(strata[i], strata[stream.Below(i + 1)]);
    RunOptions scratch = plan.base;
    for (std::uint64_t s = 0; s < n; ++s) {
      if (range.continuous) {
        // With four samples, stratum 2 and a draw of 0.5, t is 2.5 / 4 = 0.625, and a range from
        // 0.0 to 8.0 gives 5.
        const double t = plan.design == Design::lhs ? (static_cast<double>(strata[s]) + stream.Unit()) / static_cast<double>(n)
                                                    : stream.Unit();
        AddValue(reader, *key.option, toml::value<double>(range.At(t)), range.line, scratch, plan);
        continue;
      }
      std::uint64_t point = 0;
      if (plan.design == Design::lhs) {
        // Stratum k holds the points ⌊k·count/n⌋ … ⌊(k+1)·count/n⌋ − 1.
        __extension__ using Wide = unsigned __int128;
        // With 10 points, 4 samples and stratum 1, lo = 10 / 4 = 2 and hi = 20 / 4 = 5, so points
        // 2, 3 and 4 belong to it. The product may pass 64 bits, hence the wide type.
        const auto lo = static_cast<std::uint64_t>(Wide{strata[s]} * range.count / n);
        const auto hi = static_cast<std::uint64_t>((Wide{strata[s]} + 1) * range.count / n);
        // hi is above lo because count is at least n, as checked before the draws; Below needs a
        // positive number.
        point = lo + stream.Below(hi - lo);
      } else {
        point = stream.Below(range.count);
      }
      if (range.integers)
        AddValue(reader, *key.option, range.IntegerPoint(point), range.line, scratch, plan);
      else
        AddValue(reader, *key.option, toml::value<double>(range.Point(point)), range.line, scratch, plan);
    }
  }
}

}  // namespace

// The order matters: the base options say what may still be swept, the design decides which ranges
// are allowed, and the run count has to be known before values are expanded. `given` names the
// keys the command line set, and those win over the file.
Plan PlanExperiment(const fs::path& file, const RunOptions& command_line, const std::set<std::string>& given) {
  const Reader reader(file, {command_line.max_input_bytes, command_line.max_things});
  // The document has to live until the sweep is expanded, because the base and swept keys point at
  // its nodes.
  const toml::table doc = ReadDocument(reader, file, command_line.max_input_bytes);
  Plan plan;
  // The file's name without its extension serves until a `name` key replaces it.
  plan.name = file.stem().string();
  plan.base = command_line;
  plan.out = command_line.out;
  const BaseNodes base = ReadBaseOptions(reader, doc, given, plan);
  ReadExperimentKeys(reader, doc, base, given, plan);
  if (const toml::node* measures = doc.get("measures")) reader.ReadMeasures(*measures, plan.base);
  const std::vector<SweptKey> sweep = ReadSweep(reader, doc, base, given, plan);
  CheckRunCount(reader, plan, sweep);
  if (plan.design == Design::grid)
    ExpandGrid(reader, sweep, plan);
  else
    DrawSamples(reader, sweep, plan);
  CheckSeeds(plan, file.string() + ": ");
  // Handed over last, since applying a swept scenario value may still read a file.
  plan.scenarios = reader.TakeScenarios();
  plan.scenario_sha256 = reader.TakeScenarioSha256();
  return plan;
}

// Turns one-based run numbers into zero-based indices: 3,7-9 gives 2, 6, 7 and 8. Overlaps
// collapse in the set, and any malformed item refuses the whole text.
std::set<std::size_t> ParseRunList(const std::string& text, std::size_t run_count) {
  const auto bad = [&] {
    return UsageError{"--only: expected run numbers and ranges such as 3,7-9, not '" + Escaped(text) + "'"};
  };
  const auto number = [&](std::string_view digits) {
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The whole piece has to be digits. This also refuses 1-2-3, whose second part is 2-3, and the
    // empty piece after a trailing comma.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) throw bad();
    if (n < 1 || n > run_count)
      throw UsageError{"--only: run " + std::string(digits) + " is not in the experiment (runs 1 to " +
                       std::to_string(run_count) + ")"};
    return static_cast<std::size_t>(n - 1);
  };
  std::set<std::size_t> runs;
  std::string_view rest = text;
  if (rest.empty()) throw bad();
  for (;;) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    const std::size_t dash = item.find('-');
    const std::size_t first = number(item.substr(0, dash));
    const std::size_t last = dash == std::string_view::npos ? first : number(item.substr(dash + 1));
    if (last < first) throw bad();
    // Bounded by run_count, since both ends passed the range check in `number`.
    for (std::size_t i = first; i <= last; ++i) runs.insert(i);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return runs;
}

// Applies a range file's exact stepping to plain doubles: 0.1 to 0.3 by 0.1 gives three values,
// the last being 0.3 itself. Throws std::invalid_argument for unusable ends or more than `most`
// values.
std::vector<double> DecimalRange(double from, double to, double step, std::uint64_t most) {
  const auto f = ToDecimal(from), t = ToDecimal(to), s = ToDecimal(step);
  if (!f || !t || !s) throw std::invalid_argument("not a finite number");
  Range r;
  Reckon(r, *f, *t, *s, most);
  std::vector<double> values;
  for (std::uint64_t i = 0; i < r.count; ++i) values.push_back(r.Point(i));
  return values;
}

void CheckPlan(Plan& plan) {
  // Covers a name from the command line, which did not pass through the file reader's check.
  if (!plan.base.dump_state.empty() && fs::path(plan.base.dump_state).has_parent_path())
    throw UsageError{"--dump-state: give a file name; each run writes it into its own folder"};
  // A scenario named on the command line is read here, once, with its digest.
  if (const std::string& file = plan.base.scenario; !file.empty() && !plan.scenarios.contains(file)) {
    try {
      plan.scenarios.emplace(file, std::make_shared<const ScenarioEntries>(ReadScenario(
                                       file, {plan.base.max_input_bytes, plan.base.max_things},
                                       &plan.scenario_sha256[file])));
    } catch (const ScenarioError& e) {
      throw UsageError{e.what()};
    }
  }
  // The checks of a combination's first run hold for its replicates. Each
  // scenario is read once and shared by every run that names it: a pipe
  // could not be read again.
  for (std::size_t c = 0; c < plan.CombinationCount(); ++c) {
    // Multiplying by the replicates gives the index of each combination's first run.
    PlannedRun run = plan.Run(c * static_cast<std::size_t>(plan.replicates));
    RunOptions& o = run.options;
    CheckRunInputs(o);
    // Keeps entries the input check may have loaded, so that later calls of Run find them by path.
    // An entry already present stays.
    if (o.scenario_entries) plan.scenarios.emplace(o.scenario, o.scenario_entries);
    // Together the two tests demand exactly one nonzero limit. They run per combination because
    // either limit may be swept.
    if (o.ticks > 0 && o.steps > 0)
      throw UsageError{Escaped(plan.name) + ": ticks and steps exclude each other (" + run.folder + ")"};
    if (o.ticks == 0 && o.steps == 0)
      throw UsageError{Escaped(plan.name) + ": give ticks or steps for the runs (" + run.folder + " has neither)"};
  }
}

Provenance ThisRunsProvenance(const std::vector<std::string>& args) {
  Provenance p;
  p.commit = kBuildCommit;
  p.build_type = kBuildType;
  p.compiler = kBuildCompiler;
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  char date[32] = "unknown";
  // Falls back on "unknown" when the time cannot be broken down.
  if (gmtime_r(&now, &utc) != nullptr) std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &utc);
  p.date = date;
  char host[256] = {};
  // One byte is held back from the buffer of zeros, so the name is terminated even if it is cut
  // off.
  p.host = ::gethostname(host, sizeof host - 1) == 0 ? Escaped(host) : "unknown";
  p.command = ShellCommandLine(args);
  return p;
}

// Chooses the plainest form for each word that a shell reads back unchanged: bare, in single
// quotes, or in the $'…' form for words with unprintable bytes.
std::string ShellCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& word : args) {
    if (!line.empty()) line += ' ';
    // An empty word is not plain, as written bare it would vanish from the command.
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
    });
    if (plain) {
      line += word;
    } else if (Escaped(word) == word) {
      // Printable: in single quotes, each ' as '\''.
      line += '\'';
      // A single quote cannot stand inside single quotes, so the quotes are closed, an escaped one
      // is added and they open again: it's becomes 'it'\''s'.
      for (const char c : word) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
      line += '\'';
    } else {
      line += "$'";
      for (const char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '\'') {
          line += '\\';
          line += c;
        } else if (byte >= 0x20 && byte < 0x7f) {
          line += c;
        } else {
          char escaped[8];
          // Two hex digits are written each time, so a following character that looks like a digit
          // is not taken into the escape.
          std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(byte));
          line += escaped;
        }
      }
      line += '\'';
    }
  }
  return line;
}

void WriteResolvedExperiment(std::ostream& out, const Plan& plan, const std::string& version,
                             const Provenance& provenance) {
  out << "# What swarmfield-batch ran, every option resolved; give it back to\n"
         "# --experiment to repeat the experiment.\n";
  // The plain keys come before the first table header, because TOML assigns what follows a header
  // to that table.
  out << "version = " << Quote(version) << '\n';
  out << "name = " << Quote(plan.name) << '\n';
  out << "replicates = " << plan.replicates << '\n';
  if (!plan.seeds.empty()) {
    out << "seeds = [";
    // Written together with replicates; the reader accepts the two when they agree.
    for (std::size_t r = 0; r < plan.seeds.size(); ++r) out << (r ? ", " : "") << plan.seeds[r];
    out << "]\n";
  }
  if (plan.design != Design::grid)
    out << "design = " << (plan.design == Design::lhs ? "\"lhs\"" : "\"random\"") << "\nsamples = " << plan.samples
        << "\ndesign-seed = " << plan.design_seed << '\n';
  // Who ran it, where and when: --continue compares only the commit.
  out << "\n[provenance]\n";
  out << "commit = " << Quote(provenance.commit) << '\n';
  out << "build-type = " << Quote(provenance.build_type) << '\n';
  out << "compiler = " << Quote(provenance.compiler) << '\n';
  if (!provenance.earlier_commits.empty()) {
    out << "earlier-commits = [";
    for (std::size_t i = 0; i < provenance.earlier_commits.size(); ++i)
      out << (i ? ", " : "") << Quote(provenance.earlier_commits[i]);
    out << "]\n";
  }
  out << "date = " << Quote(provenance.date) << '\n';
  out << "host = " << Quote(provenance.host) << '\n';
  out << "command = " << Quote(provenance.command) << '\n';
  if (!plan.scenario_sha256.empty()) {
    // By the path the [options] and [sweep] name them with.
    std::map<std::string, std::string> digests;
    // Normalised in the same way as the scenario paths written below, so the names match even when
    // the command line gave a relative path.
    for (const auto& [file, sha256] : plan.scenario_sha256)
      digests[fs::absolute(file).lexically_normal().string()] = sha256;
    out << "\n[provenance.scenario-sha256]\n";
    for (const auto& [file, sha256] : digests) out << Quote(Escaped(file)) << " = " << Quote(sha256) << '\n';
  }
  out << "\n[options]\n";
  const auto swept = [&](const OptionKey& key) {
    return std::find(plan.swept.begin(), plan.swept.end(), key.key) != plan.swept.end();
  };
  for (const OptionKey& key : OptionKeys()) {
    if (key.model != nullptr || swept(key)) continue;
    // The reader refuses `seed` beside `seeds`, so writing both would make a file that cannot be
    // given back.
    if (!plan.seeds.empty() && key.key == "seed") continue;
    RunOptions resolved = plan.base;
    // The file may be read again from elsewhere.
    if (!resolved.scenario.empty()) resolved.scenario = fs::absolute(resolved.scenario).lexically_normal().string();
    // Like the model: an experiment of the swarm files writes what it always
    // wrote, so that one begun before the store could be chosen goes on.
    if (key.key == "learning-store" && resolved.learning_store == "files") continue;
    out << key.key << " = " << TomlValue(key, resolved) << '\n';
  }
  // The model only when it is not the default one: an experiment of the
  // default model writes what it always wrote.
  if (!(plan.base.model == ModelParameters{})) {
    out << "\n[model]\n";
    for (const OptionKey& key : OptionKeys())
      if (key.model != nullptr && !swept(key)) out << key.model->name << " = " << TomlValue(key, plan.base) << '\n';
  }
  WriteResolvedMeasures(out, plan.base.measures);
  if (!plan.swept.empty()) {
    out << "\n[sweep]\n";
    for (std::size_t i = 0; i < plan.swept.size(); ++i) {
      // A drawn design gives its ranges back: the same draws follow from them.
      if (plan.design != Design::grid) {
        // Together with design-seed and samples, this literal is what the draws depend on.
        out << TomlKey(plan.swept[i]) << " = " << plan.sweep_values[i].front() << '\n';
        continue;
      }
      out << TomlKey(plan.swept[i]) << " = [";
      // Literals and not table texts, so strings come out quoted and read back with their type.
      for (std::size_t v = 0; v < plan.sweep_values[i].size(); ++v) out << (v ? ", " : "") << plan.sweep_values[i][v];
      out << "]\n";
    }
  }
  // A combination's values once, its replicates' seeds each: what Run gives.
  for (std::size_t c = 0; c < plan.CombinationCount(); ++c) {
    // Worked out once per combination, outside the loop over replicates, which changes nothing but
    // the seed.
    const RunOptions options = plan.CombinationOptions(c);
    std::vector<std::string> literals;
    for (const std::string& key : plan.swept) literals.push_back(TomlValue(*FindKey(key), options));
    for (int r = 0; r < plan.replicates; ++r) {
      // Agrees with Plan::Run: combination 2 of three replicates, replicate 1, is 2 · 3 + 1 + 1 =
      // 8.
      const int id = static_cast<int>(c * static_cast<std::size_t>(plan.replicates)) + r + 1;
      const std::uint32_t seed = plan.ReplicateSeed(options.seed, r);
      out << "\n[[run]]\nid = " << id << "\nfolder = " << Quote(RunFolder(id)) << "\nseed = " << seed << '\n';
      // A swept seed is the run's seed, given above: TOML allows a key once.
      for (std::size_t k = 0; k < plan.swept.size(); ++k)
        if (plan.swept[k] != "seed") out << TomlKey(plan.swept[k]) << " = " << literals[k] << '\n';
    }
  }
}
