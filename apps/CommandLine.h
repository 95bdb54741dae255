#pragma once
// Command-line options both programs read the same way. Only a program's
// main.cpp includes this: CLI11's header is costly to compile.

#include <CLI/CLI.hpp>
#include <concepts>
#include <limits>
#include <string>

#include "base/Decimal.h"

// An option whose value is a decimal whole number from `least` to the
// type's largest, read by ParseDecimal; CLI11's own reading would take
// "010" as octal, "0x10" as hexadecimal, and clamp what does not fit.
template <std::integral T>
CLI::Option* AddCountOption(CLI::App& app, const std::string& name, T& target,
                            const std::string& help, T least = 0) {
  CLI::Option* option = app.add_option_function<std::string>(
      name,
      [name, &target, least](const std::string& text) {
        std::string problem;
        const auto value = ParseDecimal<T>(text, name, problem, least);
        if (!value) throw CLI::ValidationError(problem);
        target = *value;
      },
      help);
  option->type_name("N");
  return option;
}

// An option naming a file or folder, which an empty text does not.
inline CLI::Option* AddPathOption(CLI::App& app, const std::string& name, std::string& target,
                                  const std::string& help) {
  CLI::Option* option = app.add_option_function<std::string>(
      name,
      [name, &target](const std::string& text) {
        if (text.empty()) throw CLI::ValidationError(name + " must name a file or folder, got ''");
        target = text;
      },
      help);
  option->type_name("PATH");
  return option;
}
