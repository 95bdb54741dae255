/*
 * Turns the state of a world into a flat row of numbers and evaluates the user's muparser
 * expressions over such rows. Names and values are matched by position alone: SampleVariables
 * gives the names, SampleValues the numbers in the same order, and the parsers are bound to one
 * buffer laid out that way. CheckMeasureOptions tries every expression beforehand, so that
 * MeasureExpressions can compile and evaluate them without reporting problems of its own. For each
 * sample, the row goes to Evaluate for the measures and to Stops for the stop condition.
 */
#include "Measures.h"

#include <muParser.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>

#include "base/Escape.h"
#include "stats/Statistics.h"
#include "world/World.h"

namespace {

// Takes the names from the header that the statistics writer itself prints, so the two lists
// cannot drift apart.
std::vector<std::string> ReadStatisticsColumns() {
  std::ostringstream header;
  WriteStatisticsHeader(header);
  std::vector<std::string> columns;
  std::istringstream in(header.str());
  // A piece with a line end in it is dropped whole, so the last name counts only if a tab parts it
  // from the line end.
  for (std::string name; std::getline(in, name, '\t');)
    if (!name.empty() && name.find_first_of("\r\n") == std::string::npos) columns.push_back(name);
  return columns;
}

// Must stay in the order in which SampleValues pushes the counters; a new name needs its value at
// the same place there.
constexpr const char* kCounterNames[] = {"reproductions", "prey_auto_pop", "prey_deaths", "hunt_deaths",
                                         "last_prey_death_tick"};

// muparser takes "=" and "+=" … as assignments to its variables; a measure
// only reads them, and "prey_cnt = 0" is a comparison mistyped.
std::optional<std::size_t> Assignment(const std::string& text) {
  // Skips "==" as a pair and lets "<=", ">=" and "!=" pass. For "a = 1" the result is 2, the place
  // of the sign; for "a+=1" it is 1, the place of the "+", where the operator begins.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') continue;
    if (i + 1 < text.size() && text[i + 1] == '=') {
      ++i;
      continue;
    }
    if (i > 0 && (text[i - 1] == '<' || text[i - 1] == '>' || text[i - 1] == '!')) continue;
    return i > 0 && std::string_view("+-*/").find(text[i - 1]) != std::string_view::npos ? i - 1 : i;
  }
  return std::nullopt;
}

// The first place of `name` as a whole word of `text`.
std::size_t WordPosition(const std::string& text, const std::string& name) {
  // Looking for "prey" in "prey_cnt + prey" passes over place 0, where "_" follows, and gives 11.
  // Without a whole-word match the result is 0, so a message still points into the text.
  const auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; };
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1))
    if ((at == 0 || !word_char(text[at - 1])) &&
        (at + name.size() >= text.size() || !word_char(text[at + name.size()])))
      return at;
  return 0;
}

}  // namespace

const std::vector<std::string>& StatisticsColumns() {
  static const std::vector<std::string> columns = ReadStatisticsColumns();
  return columns;
}

const std::vector<std::string>& SampleVariables() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all = StatisticsColumns();
    all.insert(all.end(), std::begin(kCounterNames), std::end(kCounterNames));
    return all;
  }();
  return names;
}

// The row is the tick, the statistics series, then the counters. Its length must equal that of
// SampleVariables, because Load copies it without a check.
std::vector<double> SampleValues(const World& world) {
  // Borrowed pointers: the world keeps ownership, and they serve only for this call.
  std::vector<const CThing*> snapshot;
  snapshot.reserve(world.Things().size());
  for (const auto& t : world.Things()) snapshot.push_back(t.get());
  const StatisticsSample s = SampleStatistics(world.tick, snapshot);
  std::vector<double> values = {static_cast<double>(s.tick)};
  for (const double v : s.SeriesValues()) values.push_back(v);
  const PopulationCounters& c = world.counters;
  values.push_back(c.reproductions);
  values.push_back(c.bots_auto_populated);
  values.push_back(c.bot_deaths);
  values.push_back(c.adversary_deaths);
  // NaN rather than 0 before the first death, since 0 could be taken for a tick.
  values.push_back(c.last_bot_death_tick ? static_cast<double>(*c.last_bot_death_tick)
                                         : std::numeric_limits<double>::quiet_NaN());
  return values;
}

std::optional<ExpressionProblem> CheckExpression(const std::string& expression) {
  if (const auto at = Assignment(expression))
    return ExpressionProblem{*at, "an assignment; compare with =="};
  mu::Parser parser;
  // The parser keeps the addresses of these elements, so the vector must not be resized once they
  // are bound. All variables are 0 during the check; the result itself is not looked at.
  std::vector<double> values(SampleVariables().size());
  for (std::size_t i = 0; i < values.size(); ++i) parser.DefineVar(SampleVariables()[i], &values[i]);
  // muparser may give no position (negative) or one past the text; both become the end of the
  // expression.
  const auto clamp = [&](int position) {
    return position < 0 ? expression.size() : std::min(static_cast<std::size_t>(position), expression.size());
  };
  try {
    parser.SetExpr(expression);
    // Named before they are parsed, so that a misspelt name is told as one.
    for (const auto& [name, unused] : parser.GetUsedVar())
      if (std::find(SampleVariables().begin(), SampleVariables().end(), name) == SampleVariables().end())
        return ExpressionProblem{WordPosition(expression, name),
                                 "unknown variable '" + name +
                                     "'; the variables are the statistics columns and reproductions, "
                                     "prey_auto_pop, prey_deaths, hunt_deaths, last_prey_death_tick"};
    // muparser accepts a comma list and Eval returns just its last value, so the number of results
    // has to be asked for after the evaluation.
    parser.Eval();
    if (parser.GetNumResults() != 1) return ExpressionProblem{expression.find(','), "one expression, not a list"};
  } catch (const mu::Parser::exception_type& e) {
    if (e.GetCode() == mu::ecUNEXPECTED_EOF || e.GetCode() == mu::ecEMPTY_EXPRESSION)
      return ExpressionProblem{expression.size(), expression.empty() ? "empty expression" : "the expression ends early"};
    // Cuts muparser's sentence down to a phrase that fits inside a longer message: 'Unexpected
    // token "x" found at position 3.' becomes 'unexpected token "x"'.
    std::string message = e.GetMsg();
    // muparser's own "at position N" counts from 0; the caller says where.
    if (const auto at = message.find(" at position "); at != std::string::npos) message.erase(at);
    if (const auto at = message.find(" found"); at != std::string::npos) message.erase(at);
    if (!message.empty() && message.back() == '.') message.pop_back();
    if (!message.empty()) message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
    return ExpressionProblem{clamp(e.GetPos()), message};
  }
  return std::nullopt;
}

// The character test comes first, so the second message can quote the name without escaping it. A
// name such as "tick" is refused because the samples already have that column.
std::optional<std::string> MeasureNameProblem(const std::string& name) {
  const bool word = !name.empty() && (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_') &&
                    std::all_of(name.begin(), name.end(), [](char c) {
                      return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
                    });
  if (!word) return "a measure's name is a word of letters, digits and _ (not starting with a digit)";
  if (std::find(SampleVariables().begin(), SampleVariables().end(), name) != SampleVariables().end())
    return "'" + name + "' is already a column of the samples";
  return std::nullopt;
}

// The compiled expressions and the one row of variables they all read. Each parser holds pointers
// into `values`, so that vector keeps its size and place for as long as the parsers live.
struct MeasureExpressions::Parsers {
  std::vector<double> values = std::vector<double>(SampleVariables().size());
  std::vector<std::unique_ptr<mu::Parser>> measures;
  std::unique_ptr<mu::Parser> stop;

  std::unique_ptr<mu::Parser> Compile(const std::string& expression) {
    auto parser = std::make_unique<mu::Parser>();
    for (std::size_t i = 0; i < values.size(); ++i) parser->DefineVar(SampleVariables()[i], &values[i]);
    parser->SetExpr(expression);
    return parser;
  }
  // Overwrites in place, which keeps the bound addresses good. The sample must not be longer than
  // `values`; a shorter one would leave the previous sample's numbers at the end.
  void Load(const std::vector<double>& sample) { std::copy(sample.begin(), sample.end(), values.begin()); }
};

MeasureExpressions::MeasureExpressions(const std::vector<UserMeasure>& measures, const std::string& stop_when)
    : parsers_(std::make_unique<Parsers>()) {
  for (const auto& [name, expression] : measures) parsers_->measures.push_back(parsers_->Compile(expression));
  // Without a condition the pointer stays null, which Stops takes as never.
  if (!stop_when.empty()) parsers_->stop = parsers_->Compile(stop_when);
}

// Defined here because Parsers is a complete type only in this file, and unique_ptr needs that to
// delete it.
MeasureExpressions::~MeasureExpressions() = default;

std::vector<double> MeasureExpressions::Evaluate(const std::vector<double>& sample) {
  parsers_->Load(sample);
  std::vector<double> results;
  for (const auto& parser : parsers_->measures) results.push_back(parser->Eval());
  return results;
}

bool MeasureExpressions::Stops(const std::vector<double>& sample) {
  if (!parsers_->stop) return false;
  parsers_->Load(sample);
  const double v = parsers_->stop->Eval();
  // NaN differs from 0, so it is excluded by name: "last_prey_death_tick - 5" is NaN until the
  // first death and must not end the run. "tick >= 2000" gives 1 from tick 2000 on.
  return v != 0.0 && !std::isnan(v);
}

void CheckMeasureOptions(const RunOptions& o) {
  if (o.sample_every == 0) throw UsageError{"--sample-every must be at least 1"};
  const bool measured = !o.stop_when.empty() || !o.measures.empty();
  // With both a condition and measures given, the message names --stop-when.
  if (measured && o.steps > 0)
    throw UsageError{std::string(o.stop_when.empty() ? "[measures]" : "--stop-when") +
                     ": bare steps take no samples; give --ticks"};
  std::set<std::string> names;
  for (const auto& [name, expression] : o.measures) {
    // The name is escaped only here; once it has passed, it is a plain word and the later messages
    // print it as it is.
    if (const auto problem = MeasureNameProblem(name)) throw UsageError{"measure '" + Escaped(name) + "': " + *problem};
    if (!names.insert(name).second) throw UsageError{"measure '" + name + "' is given twice"};
    if (const auto problem = CheckExpression(expression))
      throw UsageError{"measure " + name + ": " + problem->message + " at character " +
                       std::to_string(problem->position + 1) + " of '" + Escaped(expression) + "'"};
  }
  if (const auto problem = o.stop_when.empty() ? std::nullopt : CheckExpression(o.stop_when))
    throw UsageError{"--stop-when: " + problem->message + " at character " + std::to_string(problem->position + 1) +
                     " of '" + Escaped(o.stop_when) + "'"};
}

