#pragma once
// What a run is measured by as it goes: the statistics columns and the
// births and deaths at each sample, the user's measures and the stop
// condition, expressions over them (muparser).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "RunOptions.h"

class World;

// The values a sample holds, by name: the statistics columns ("tick",
// "batt_cnt", … "hunt_age", as statistics.txt names them), then the births
// and deaths so far ("reproductions", "prey_auto_pop", "prey_deaths",
// "hunt_deaths", "last_prey_death_tick"; the last NaN before the first).
const std::vector<std::string>& SampleVariables();
// The statistics columns alone, "tick" first.
const std::vector<std::string>& StatisticsColumns();
std::vector<double> SampleValues(const World& world);

// Why an expression cannot be used: what is wrong, and where in the
// expression (0-based).
struct ExpressionProblem {
  std::size_t position = 0;
  std::string message;
};
std::optional<ExpressionProblem> CheckExpression(const std::string& expression);

// Whether `name` may name a user measure; else why not.
std::optional<std::string> MeasureNameProblem(const std::string& name);

// A user's measure: its name and expression.
using UserMeasure = std::pair<std::string, std::string>;

// The user's measures and the stop condition, compiled once for a run.
// Expressions must have passed CheckExpression.
class MeasureExpressions {
 public:
  MeasureExpressions(const std::vector<UserMeasure>& measures, const std::string& stop_when);
  ~MeasureExpressions();
  MeasureExpressions(const MeasureExpressions&) = delete;
  MeasureExpressions& operator=(const MeasureExpressions&) = delete;

  // The measures' values for a sample of SampleValues, in their order.
  std::vector<double> Evaluate(const std::vector<double>& sample);
  // Whether the stop condition holds for it (a number other than 0; never
  // without a condition).
  bool Stops(const std::vector<double>& sample);

 private:
  struct Parsers;
  std::unique_ptr<Parsers> parsers_;
};

// Checks the sample interval, the measures' names and every expression;
// throws UsageError naming the option and the place in the expression.
void CheckMeasureOptions(const RunOptions& options);
