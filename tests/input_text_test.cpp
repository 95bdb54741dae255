// Whole numbers as the options give them, and input text as messages show it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/Decimal.h"
#include "base/Escape.h"

// Runs each text through ParseDecimal or Escaped and compares the result, and the wording of a
// refusal, with a table or literal. ParseDecimal is told the option's name and fills a caller's
// string with the reason when it refuses. That reason quotes the text in escaped form, which ties
// it to the Escaped cases at the end.
TEST(ParseDecimal, ReadsDigitsInBaseTenAndRefusesTheRest) {
  struct Case {
    std::string text;
    std::uint64_t value;  // when read
    std::string problem;  // when refused
  };
  // An empty problem marks a text that must be read. The limit is 2^64 - 1, so the text ending in
  // 615 is read and the one ending in 616 is refused.
  const Case cases[] = {
      {"0", 0, ""},
      {"10", 10, ""},
      {"010", 10, ""},  // never octal
      {"000", 0, ""},
      {"18446744073709551615", UINT64_MAX, ""},
      {"18446744073709551616", 0,
       "--ticks must be at most 18446744073709551615, got '18446744073709551616'"},
      {"99999999999999999999999", 0, "--ticks must be at most 18446744073709551615"},
      {"0x10", 0,
       "--ticks must be a whole number from 0 to 18446744073709551615 in decimal digits, got "
       "'0x10'"},
      {"-1", 0, "--ticks must not be negative, got '-1'"},
      {"-0", 0, "in decimal digits, got '-0'"},
      {"+1", 0, "in decimal digits, got '+1'"},
      {"1e3", 0, "in decimal digits, got '1e3'"},
      {"1.0", 0, "in decimal digits"},
      {"", 0, "in decimal digits, got ''"},
      {" 1", 0, "in decimal digits, got ' 1'"},
      {"1 ", 0, "in decimal digits, got '1 '"},
      {"-", 0, "in decimal digits, got '-'"},
      {"1\x1b[2J", 0, "got '1\\x1b[2J'"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so a message left by an earlier refusal cannot satisfy the search
    // below.
    std::string problem;
    const auto value = ParseDecimal<std::uint64_t>(c.text, "--ticks", problem);
    if (c.problem.empty()) {
      // Ends the test on a refusal, since the next line dereferences the value.
      ASSERT_TRUE(value) << c.text << ": " << problem;
      EXPECT_EQ(*value, c.value) << c.text;
    } else {
      EXPECT_FALSE(value) << c.text;
      // A substring search, so a row may give only the telling part of the message.
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.text << ": " << problem;
    }
  }
}

TEST(ParseDecimal, KeepsToTheTypeAndTheLowerBound) {
  std::string problem;
  EXPECT_EQ(ParseDecimal<std::uint32_t>("4294967295", "--seed", problem), UINT32_MAX);
  EXPECT_FALSE(ParseDecimal<std::uint32_t>("4294967296", "--seed", problem));
  EXPECT_EQ(problem, "--seed must be at most 4294967295, got '4294967296'");
  EXPECT_EQ(ParseDecimal<int>("2147483647", "--runs", problem, 1), INT32_MAX);
  EXPECT_FALSE(ParseDecimal<int>("2147483648", "--runs", problem, 1));
  EXPECT_EQ(problem, "--runs must be at most 2147483647, got '2147483648'");
  // With a lower bound of 1, a minus sign no longer gets a message of its own: -0000 is reported
  // as below 1, its zeros quoted as typed.
  for (const char* low : {"0", "-1", "-0000"}) {
    EXPECT_FALSE(ParseDecimal<int>(low, "--runs", problem, 1)) << low;
    EXPECT_EQ(problem, std::string("--runs must be at least 1, got '") + low + "'");
  }
  EXPECT_EQ(ParseDecimal<int>("01", "--runs", problem, 1), 1);
}

TEST(Escaped, ShowsControlsAndBrokenUtf8AsHexAndKeepsTheRest) {
  struct Case {
    std::string text, shown;
  };
  // The NUL case passes its length, 3, because a plain literal would end at the NUL. The \x9b
  // literal is split before 2J, or the 2 would be read as another hex digit. The bytes ed a0 80
  // would decode to U+D800.
  const Case cases[] = {
      {"rock", "rock"},
      {"a b~!'\"\\", "a b~!'\"\\"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\t\r\n\x7f", "\\x09\\x0d\\x0a\\x7f"},
      {"Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x90\x9d",
       "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x90\x9d"},
      {"\xc2\x9b"
       "2J",
       "\\xc2\\x9b2J"},          // CSI of the C1 controls
      {"\xc2\xa0", "\xc2\xa0"},  // the first printable after them
      {"\xff\xfe", "\\xff\\xfe"},
      {"\xc3", "\\xc3"},                             // cut short at the end
      {"\xc3(", "\\xc3("},                           // cut short by ASCII
      {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},           // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\x80", "\\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(Escaped(c.text), c.shown) << c.shown;
}
