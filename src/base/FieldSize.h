#pragma once
// The --field text both programs take: "WIDTHxHEIGHT", 1 to 6 digits each.

#include <optional>
#include <regex>
#include <string>
#include <utility>

#include "Escape.h"

// The width and height `text` gives, or nothing when it is not of that form.
inline std::optional<std::pair<int, int>> ParseFieldText(const std::string& text) {
  static const std::regex pattern(R"(([0-9]{1,6})x([0-9]{1,6}))");
  std::smatch m;
  if (!std::regex_match(text, m, pattern)) return std::nullopt;
  return std::pair<int, int>{std::stoi(m[1]), std::stoi(m[2])};
}

// Why `text` is no --field.
inline std::string FieldTextProblem(const std::string& text) {
  return "--field: expected WIDTHxHEIGHT, got '" + Escaped(text) + "'";
}
