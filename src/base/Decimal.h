#pragma once
// Whole numbers as the programs' options and files give them: decimal
// digits only, read in base 10 whatever they start with.

#include <charconv>
#include <concepts>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "Escape.h"

// Reads `text` as a count of type T from `least` to `most`. Digits only: no
// sign, no spaces, no base prefix ("0x10" is refused, "010" is ten). On
// failure `problem` says why for an option named `name`, with the range.
template <std::integral T>
std::optional<T> ParseDecimal(std::string_view text, std::string_view name, std::string& problem,
                              T least = 0, T most = std::numeric_limits<T>::max()) {
  const std::string got = ", got '" + Escaped(text) + "'";
  const std::string range =
      "a whole number from " + std::to_string(least) + " to " + std::to_string(most);
  const bool digits =
      !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  if (!digits) {
    // "-5" is a number, only not one of these; "-0" is a sign that has no place.
    const bool minus = text.size() > 1 && text.front() == '-' &&
                       text.find_first_not_of("0123456789", 1) == std::string_view::npos;
    if (minus && least > 0)
      problem = std::string(name) + " must be at least " + std::to_string(least) + got;
    else if (minus && text.find_first_not_of('0', 1) != std::string_view::npos)
      problem = std::string(name) + " must not be negative" + got;
    else
      problem = std::string(name) + " must be " + range + " in decimal digits" + got;
    return std::nullopt;
  }
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (error == std::errc::result_out_of_range || (error == std::errc() && value > most)) {
    problem = std::string(name) + " must be at most " + std::to_string(most) + got;
    return std::nullopt;
  }
  if (error != std::errc() || end != text.data() + text.size()) {
    problem = std::string(name) + " must be " + range + " in decimal digits" + got;
    return std::nullopt;
  }
  if (value < least) {
    problem = std::string(name) + " must be at least " + std::to_string(least) + got;
    return std::nullopt;
  }
  return value;
}
