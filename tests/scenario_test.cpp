// Scenario files written from a world and read back into an empty one,
// parsed as ever, and read within their limits.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <locale>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "Locales.h"
#include "TempDir.h"
#include "TestWorld.h"
#include "bot/Prey.h"
#include "environment/Battery.h"
#include "environment/EnergySupply.h"
#include "environment/Hunter.h"
#include "environment/PowerLine.h"
#include "sim/Driver.h"
#include "base/Escape.h"
#include "base/InputFile.h"
#include "sim/Scenario.h"

namespace fs = std::filesystem;

namespace {

// A world whose things have left their whole-pixel starting points: moved,
// turned and drained by a few dozen steps.
void Populate(World& world) {
  // The round-trip test counts on this order: it takes index 1 for a prey and index 2 for the
  // hunter. Anything added ahead of them shifts both.
  world.Emplace<CPrey>({120.25, 80.5}, kBotRadius, 0.3);
  world.Emplace<CPrey>({125.0, 90.0}, kBotRadius, 4.0);
  world.Emplace<CHunter>({400.0, 300.0}, kHunterRadius, 1.1);
  world.Emplace<CBattery>({130.0, 85.0}, kBatteryRadius, kPi * 0.5);
  world.Emplace<CPowerLine>({300.0, 479.0}, kPowerLineRadius, kPi * 0.5);
  world.Emplace<CPowerLine>({310.0, 20.0}, kPowerLineRadius, 2.0);
  for (int i = 0; i < 40; ++i) world.SingleStep();
}

// Seventeen significant digits are enough for a double to read back as the same double. The
// longest result, such as a negative number with a three-digit exponent, takes 24 characters and
// the closing zero, so 40 bytes hold it.
std::string Digits(double v) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

// A directory iterator gives names in no fixed order, so they are sorted to compare with a
// written-out list. Folders are listed by name too, but not entered.
std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// The path is world, WriteScenario, ReadScenario, then PlaceScenarioEntry through a Driver into a
// second world. Things are matched by index, so the file must keep their order as well as their
// values.
TEST(ScenarioFile, SavedWorldReopensIntoTheSameThings) {
  TempDir dir;
  auto original = MakeTestWorld();
  Populate(*original);
  // An adversary off the pixel grid, which the reader would otherwise truncate.
  ASSERT_NE(original->Things()[2]->Type(), ttBot);
  // Both fractions are exact in binary. Read back without the exact mark, this adversary would
  // stand at 401, 299.
  original->Things()[2]->PlaceAt({401.75, 299.125});
  original->Things()[1]->energy = -0.25;  // dead but still listed
  WriteScenario(dir / "saved.scn", *original);

  auto reopened = MakeTestWorld(7);
  // The Driver works in the folder that holds the saved file, so the listing at the end would also
  // show anything it left there.
  Driver driver(*reopened, dir.path(), 942, 479);
  for (const ScenarioEntry& e : ReadScenario(dir / "saved.scn")) PlaceScenarioEntry(driver, e);

  // The loop below indexes both lists by the length of the first, so a difference in size has to
  // end the test here.
  ASSERT_EQ(reopened->Things().size(), original->Things().size());
  for (std::size_t i = 0; i < original->Things().size(); ++i) {
    const CThing& a = *original->Things()[i];
    const CThing& b = *reopened->Things()[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(b.Type(), a.Type());
    // These comparisons are exact on purpose: a tolerance would hide a digit lost in the text.
    EXPECT_EQ(b.Location().x(), a.Location().x());
    EXPECT_EQ(b.Location().y(), a.Location().y());
    EXPECT_EQ(b.heading, a.heading);
    EXPECT_EQ(b.energy, a.energy);
    EXPECT_EQ(b.radius, a.radius);
  }
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"saved.scn"}) << "no temporary left";
}

TEST(ScenarioFile, LinesCarrySeventeenDigitsAndMarkExactAdversaries) {
  auto world = MakeTestWorld();
  // Neither 0.1 nor a third has an exact double, so their seventeen digits show the rounding:
  // 0.10000000000000001 and 0.33333333333333331. Whole values such as y = 2 come out without a
  // point or trailing zeros.
  world->Emplace<CBattery>({0.1, 2.0}, kBatteryRadius, kPi * 0.5)->energy = 1.0 / 3.0;
  // The adversary gets the exact mark even at whole coordinates. Its energy is not set here, so
  // the expected line takes the digits from the thing itself.
  world->Emplace<CHunter>({10.0, 20.0}, kHunterRadius, -0.5);
  EXPECT_EQ(ScenarioText(*world),
            "# KIND X Y HEADING energy=E [exact]\n"
            "nrg 0.10000000000000001 2 1.570796327 energy=0.33333333333333331\n"
            "adversary 10 20 -0.5 energy=" + Digits(world->Things()[1]->energy) + " exact\n");
}

// The desktop program runs in the user's locale (Qt takes it at start):
// a decimal comma there must not reach the file, which could not be read.
TEST(ScenarioFile, LinesKeepTheDecimalPointInACommaLocale) {
  TempDir dir;
  const fs::path locales = MakeCommaLocale(dir.path());
  if (locales.empty()) GTEST_SKIP() << "localedef cannot build " << kCommaLocale;
  ::setenv("LOCPATH", locales.c_str(), 1);
  // With a null pointer setlocale only reports the present locale. The name is copied into a
  // string because the next setlocale call may overwrite the buffer it points to.
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  ASSERT_NE(std::setlocale(LC_NUMERIC, kCommaLocale), nullptr);
  char comma[16];
  // A probe that the locale is really in force: 0.5 must print as 0,5, or the check of the
  // scenario text would prove nothing.
  std::snprintf(comma, sizeof comma, "%.1f", 0.5);
  auto world = MakeTestWorld();
  world->Emplace<CBattery>({0.1, 2.5}, kBatteryRadius, kPi * 0.5)->energy = 0.25;
  const std::string text = ScenarioText(*world);
  // The old locale comes back before the assertions on the text, since a failed ASSERT leaves the
  // test at once and later tests would inherit the decimal comma.
  std::setlocale(LC_NUMERIC, before.c_str());
  ::unsetenv("LOCPATH");
  ASSERT_EQ(std::string(comma), "0,5") << "the locale has a decimal comma";
  EXPECT_EQ(text,
            "# KIND X Y HEADING energy=E [exact]\n"
            "nrg 0.10000000000000001 2.5 1.570796327 energy=0.25\n");
  EXPECT_NO_THROW(ParseScenario(text, "saved.scn"));
}

// Without the mark an adversary at 300.7, 200.2 is placed at 300, 200; with it the fractions stay.
// The third case leaves out the heading, and the last shows that a bot may carry the mark too.
TEST(ScenarioFile, ExactKeepsAnAdversarysCoordinatesAndNothingElseChanges) {
  struct Case {
    const char* text;
    double x, y;
  } cases[] = {
      {"adversary 300.7 200.2 1.5", 300.0, 200.0},
      {"adversary 300.7 200.2 1.5 exact", 300.7, 200.2},
      {"adversary 300.7 200.2 energy=3 exact", 300.7, 200.2},
      {"bot 300.7 200.2 exact", 300.7, 200.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    auto world = MakeTestWorld();
    Driver driver(*world, dir.path(), 942, 479);
    for (const ScenarioEntry& e : ParseScenario(c.text, "t.scn")) PlaceScenarioEntry(driver, e);
    ASSERT_EQ(world->Things().size(), 1u);
    EXPECT_EQ(world->Things()[0]->Location().x(), c.x);
    EXPECT_EQ(world->Things()[0]->Location().y(), c.y);
  }
  // The mark must be the last word of its line, so a number, an energy or a second mark after it
  // is refused.
  for (const char* bad : {"adversary 1 2 exact 3", "adversary 1 2 exact energy=3",
                          "adversary 1 2 exact exact"})
    EXPECT_THROW(ParseScenario(bad, "t.scn"), ScenarioError) << bad;
}

TEST(ScenarioFile, AFailedSaveLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  auto world = MakeTestWorld();
  world->Emplace<CPrey>({1.0, 2.0}, kBotRadius, 0.0);
  WriteFile(dir / "keep.scn", "nrg 5 5\n");
  // Under the common umask 022 a new file would get 0644, so finding 0640 after the save means the
  // old file's mode was carried over.
  fs::permissions(dir / "keep.scn", fs::perms(0640));
  WriteScenario(dir / "keep.scn", *world);
  EXPECT_EQ(ReadScenario(dir / "keep.scn").size(), 1u);
  EXPECT_EQ(fs::status(dir / "keep.scn").permissions(), fs::perms(0640)) << "mode kept";

  // A folder in the way: the rename fails, the folder stays, nothing is left.
  fs::create_directory(dir / "in-the-way");
  // With a file inside, the folder cannot be cleared away by a plain remove either, so the save
  // has no way to put its file there.
  WriteFile(dir / "in-the-way" / "x", "");
  try {
    WriteScenario(dir / "in-the-way", *world);
    ADD_FAILURE() << "saved over a folder";
  } catch (const ScenarioError& e) {
    EXPECT_NE(std::string(e.what()).find("in-the-way"), std::string::npos) << e.what();
  }
  // A temporary left by the failed save would appear here as a third name.
  EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"in-the-way", "keep.scn"}));
  EXPECT_THROW(WriteScenario(dir / "no-such-folder" / "a.scn", *world), ScenarioError);
}

namespace {

// The reader as it was when every line went through its own string stream,
// with numbers read as best_prey.txt's reader reads them:
// the entries, or the message of the first problem. The parser over views of
// the text must accept the same lines, read the same numbers and say the
// same, the quoted words escaped.
struct LegacyEntry {
  std::string kind;
  double x, y, heading;
  // Empty when the line has no energy word, which is different from an energy of zero; it is
  // compared with has_energy in the new entries.
  std::optional<double> energy;
  int line;
  bool exact;
};

// Returns the entries as the first alternative or, at the first bad line, only the message as the
// second. Entries read before that line are dropped.
std::variant<std::vector<LegacyEntry>, std::string> LegacyParse(const std::string& text, const std::string& file) {
  // The number beside each kind is the heading used when the line gives none: a quarter turn for
  // nrg and wire, zero for the others.
  const std::pair<const char*, double> kinds[] = {
      {"bot", 0.0}, {"best-bot", 0.0}, {"adversary", 0.0}, {"nrg", kPi * 0.5}, {"wire", kPi * 0.5}};
  std::vector<LegacyEntry> entries;
  std::istringstream lines(text);
  std::string raw;
  int line_number = 0;
  // Blank and comment lines are counted as well, so the numbers in messages match the file. A last
  // line without a newline is still read, and a final newline adds no extra line.
  while (std::getline(lines, raw)) {
    ++line_number;
    const auto fail = [&](const std::string& problem) {
      return file + ":" + std::to_string(line_number) + ": " + problem;
    };
    // The cut is made at the first # even inside a word: "nrg 1#2 3" becomes "nrg 1", which is
    // then too short.
    if (auto hash = raw.find('#'); hash != std::string::npos) raw.erase(hash);
    std::istringstream words(raw);
    std::vector<std::string> w;
    // Extraction splits at tabs, vertical tabs, form feeds and carriage returns as well as spaces,
    // so CRLF files read the same. A NUL byte is not blank and stays in its word.
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty()) continue;
    const std::pair<const char*, double>* kind = nullptr;
    for (const auto& k : kinds)
      if (w[0] == k.first) kind = &k;
    // The kind is checked before the number of words, so a lone "rock" is reported as an unknown
    // kind and not as a short line.
    if (!kind) return fail("unknown kind '" + Escaped(w[0]) + "' (expected bot, best-bot, adversary, nrg or wire)");
    if (w.size() < 3) return fail("expected KIND X Y [HEADING] [energy=E] [exact]");
    std::optional<std::string> problem;
    // A number as best_prey.txt's reader takes it: a C-locale stream,
    // which must use up the whole word.
    auto number = [&](const std::string& word, const char* what) {
      double value = 0.0;
      std::istringstream in(word);
      in.imbue(std::locale::classic());
      in >> value;
      // An empty word or an overflow such as 1e999 sets the fail state. The peek catches a tail,
      // as in 0x10, where reading leaves something behind. Only the first problem is kept, so with
      // x and y both bad the message names x.
      if (in.fail() || in.peek() != std::char_traits<char>::eof() || !std::isfinite(value)) {
        if (!problem) problem = fail(std::string("bad ") + what + " '" + Escaped(word) + "'");
      }
      return value;
    };
    LegacyEntry e{kind->first, number(w[1], "x"), 0.0, kind->second, std::nullopt, line_number, false};
    e.y = number(w[2], "y");
    if (problem) return *problem;
    std::size_t next = 3;
    // The fourth word is a heading unless it starts with energy= or is exactly the mark, so a
    // stray word there, as in "bot 1 2 q", is reported as a bad heading.
    if (next < w.size() && w[next].rfind("energy=", 0) != 0 && w[next] != "exact") {
      e.heading = number(w[next++], "heading");
      if (problem) return *problem;
    }
    if (next < w.size() && w[next].rfind("energy=", 0) == 0) {
      // Seven is the length of "energy=". With nothing after it the word is empty and the message
      // reads bad energy ''.
      e.energy = number(w[next].substr(7), "energy");
      if (problem) return *problem;
      ++next;
    }
    if (next < w.size() && w[next] == "exact") {
      e.exact = true;
      ++next;
    }
    // The optional words have one fixed order, and whatever is left over lands here. In "bot 1 2 3
    // 4" the 3 is the heading and the 4 is unexpected; in "nrg 1 2 exact energy=3" it is the
    // energy.
    if (next < w.size()) return fail("unexpected '" + Escaped(w[next]) + "'");
    entries.push_back(e);
  }
  return entries;
}

// With no default label, compilers can warn when a new kind lacks a case here. The empty name
// after the switch equals no kind in the table of LegacyParse.
const char* KindName(ScenarioKind kind) {
  switch (kind) {
    case ScenarioKind::Bot: return "bot";
    case ScenarioKind::BestBot: return "best-bot";
    case ScenarioKind::Adversary: return "adversary";
    case ScenarioKind::Nrg: return "nrg";
    case ScenarioKind::Wire: return "wire";
  }
  return "";
}

// Compares bytes because == calls 0.0 and -0.0 equal, and a lost minus sign should count as a
// difference.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Gives the same text and file name to both readers. If LegacyParse refuses the text, the messages
// must be equal; an accepted text leaves the message empty and so fails that check. Otherwise the
// entries must agree field by field, numbers to the bit.
void ExpectParsedAsBefore(const std::string& text) {
  const auto legacy = LegacyParse(text, "t.scn");
  std::string message;
  ScenarioEntries entries;
  try {
    entries = ParseScenario(text, "t.scn");
  } catch (const ScenarioError& e) {
    message = e.what();
  }
  if (const auto* expected = std::get_if<std::string>(&legacy)) {
    EXPECT_EQ(message, *expected);
    return;
  }
  // A failed ASSERT returns from this helper only, not from the test that called it, which is why
  // the random loop asks HasFailure.
  ASSERT_EQ(message, "");
  const auto& expected = std::get<0>(legacy);
  ASSERT_EQ(entries.size(), expected.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ScenarioEntry& a = entries[i];
    const LegacyEntry& b = expected[i];
    EXPECT_EQ(KindName(a.kind), b.kind);
    EXPECT_TRUE(SameBits(a.location.x(), b.x) && SameBits(a.location.y(), b.y) && SameBits(a.heading, b.heading));
    EXPECT_EQ(a.has_energy, b.energy.has_value());
    if (b.energy) {
      EXPECT_TRUE(SameBits(a.energy, *b.energy));
    }
    EXPECT_EQ(a.line, b.line);
    EXPECT_EQ(a.exact, b.exact);
  }
}

}  // namespace

TEST(ScenarioFile, ParsesEveryTextAsTheStreamReaderDid) {
  const char* const texts[] = {
      "", "\n", "\n\n\n", "nrg 1 2", "nrg 1 2\n", "  nrg\t1\v2\f\r\n", "nrg 1 2 # c\n# only\nbot 3 4 5",
      "nrg 1#2 3", "nrg 1 2 energy=", "nrg 1 2 energy=x", "nrg 1 2 energy=3 exact", "nrg 1 2 exact energy=3",
      "bot 1 2 3 4", "bot +1 2", "bot 1 2 nan", "bot 1e999 2", "bot -0 .5 5.", "bot 0x10 2", "bot 1 2 inf",
      "bot +1e-400 -1e-400 +2", "nrg 1 2 energy=+3", "bot 2e-310 1", "bot ++1 2", "bot +-1 2", "bot -+1 2",
      "bot + 2", "bot 1 +inf", "bot 1 +nan", "bot 1 -1e999", "bot 1 2 0x1p3", "bot 1 2 1e", "bot 1,5 2",
      "rock", "bot", "bot 1", "best-bot 1 2 energy=-4", "adversary 1 2 1.5 energy=1e-320 exact",
      "wire 1 2 0.5 energy=3 more", "wire 1 2 0.5 energy=3 exact a b c d e f",
      "energy=1 1 2", "exact 1 2", "NRG 1 2", "nrg 1 2 energy=1 energy=2", "nrg 1 2\r\nbot 3 4\r\n",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    ExpectParsedAsBefore(text);
  }
  // The explicit length carries the text past its NUL bytes; without it the string would end at
  // the first one. That NUL belongs to the y word, so the first line is refused.
  ExpectParsedAsBefore(std::string("nrg 1 2\0 3\nbot\0 1 2\n", 20));

  // Lines put together from the pieces the grammar is made of: mostly a
  // kind and numbers, now and then a piece out of place.
  const std::string kinds[] = {"bot", "best-bot", "adversary", "nrg", "wire", "bot", "nrg", "wire", "rock", "exact"};
  const std::string numbers[] = {"1", "-2.5", "3e2", ".5", "-0", "7"};
  const std::string words[] = {"1e400",    "nan",     "+4",    "0x1", "q",     "energy=7", "energy=-1",
                               "energy=",  "energy=q", "exact", "exact", "#",   "# 1 2",    std::string("1\0", 2),
                               "1e-400",   "+1e-999", "+",     "+-3", "energy=+2", "energy=1e-330"};
  // The empty blank joins neighbours, as in bot1 or 7-2.5, so wrongly joined words are tried too.
  // Pieces listed more than once are drawn more often.
  const std::string blanks[] = {" ", " ", " ", "  ", "\t", "\r", "\v", "\f", ""};
  // The fixed seed makes a failing text come up again on the next run.
  std::mt19937 random(16);
  // Taking the array by reference keeps its length for std::size.
  const auto pick = [&random](const auto& from) { return from[random() % std::size(from)]; };
  for (int t = 0; t < 20000; ++t) {
    std::string text;
    // Counting down from 0 to 3 through zero gives one to four lines.
    for (int line = static_cast<int>(random() % 4); line >= 0; --line) {
      text += pick(blanks) + pick(kinds);
      // Two to five words follow the kind, enough for x, y, heading, energy and the mark. About
      // one in six comes from the odd words.
      for (int n = 2 + static_cast<int>(random() % 4); n > 0; --n)
        text += pick(blanks) + (random() % 6 != 0 ? pick(numbers) : pick(words));
      // About one line in eight gets no newline, so the next kind runs on in the same line, or the
      // text ends without one.
      text += random() % 8 != 0 ? "\n" : "";
    }
    SCOPED_TRACE(text);
    ExpectParsedAsBefore(text);
    // One failing text is enough to work from; going on could print thousands more.
    if (HasFailure()) break;
  }
}

TEST(ScenarioFile, NumbersTakeAPlusSignAndUnderflowButNoInfinityNaNHexOrTail) {
  // The smallest positive double, about 4.94e-324. 3e-324 is more than half of it and rounds up to
  // it, while 1e-400 rounds to zero and keeps its sign.
  const double smallest = std::numeric_limits<double>::denorm_min();
  const struct {
    const char* word;
    double value;
  } accepted[] = {
      {"+2", 2.0},          {"+.5", 0.5},         {"+0", 0.0},          {"-0", -0.0},
      {"1e-400", 0.0},      {"-1e-400", -0.0},    {"+1e-400", 0.0},     {"4.9406564584124654e-324", smallest},
      {"3e-324", smallest}, {"1e-320", 1e-320},   {"+1.5e+2", 150.0},   {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.word);
    // The same word stands as x, y, heading and energy, so all four places must accept it and read
    // the same bits.
    const std::string text = std::string("bot ") + c.word + " " + c.word + " " + c.word + " energy=" + c.word;
    ScenarioEntries entries;
    ASSERT_NO_THROW(entries = ParseScenario(text, "t.scn"));
    ASSERT_EQ(entries.size(), 1u);
    for (const double v : {entries[0].location.x(), entries[0].location.y(), entries[0].heading, entries[0].energy})
      EXPECT_TRUE(SameBits(v, c.value)) << Digits(v);
  }
  const char* const refused[] = {"inf",   "+inf",  "-inf", "infinity", "nan",  "+nan",  "-nan", "nan(1)",
                                 "1e999", "+1e999", "-1e400", "0x10",  "+0x1", "0x1p3", "++1",  "+-1",
                                 "-+1",   "+",     "1e",    "1,5",      "2x",   "+ 1",   ".",    "1.5.2"};
  for (const char* word : refused) {
    SCOPED_TRACE(word);
    try {
      ParseScenario(std::string("nrg ") + word + " 2", "t.scn");
      ADD_FAILURE() << "accepted";
    } catch (const ScenarioError& e) {
      // "+ 1" is two words to the parser, so x is only the plus sign and the message quotes just
      // that. For words without a space, find returns npos and substr keeps the whole word.
      const std::string first = std::string(word).substr(0, std::string(word).find(' '));
      EXPECT_EQ(std::string(e.what()), "t.scn:1: bad x '" + first + "'");
    }
  }
}

TEST(ScenarioFile, MoreThingsThanTheLimitAreRefusedBeforeTheRestIsRead) {
  const std::string three = "nrg 1 2\n# note\nbot 3 4\n\nwire 5 6\n";
  EXPECT_EQ(ParseScenario(three, "t.scn", 3).size(), 3u);
  try {
    // The wire is the third thing and breaks the limit of two, so the bad rock line after it is
    // not reached and the message is about the limit.
    ParseScenario(three + "rock 1 2\n", "t.scn", 2);
    ADD_FAILURE() << "three things taken under a limit of two";
  } catch (const ScenarioError& e) {
    EXPECT_STREQ(e.what(), "t.scn: holds more than 2 things (--max-things)");
  }
  // Lines before the limit is reached are checked as ever.
  EXPECT_THROW(ParseScenario("rock 1 2\n" + three, "t.scn", 2), ScenarioError);
  // A limit of zero still accepts a text without things; the first thing is already too many.
  EXPECT_EQ(ParseScenario("", "t.scn", 0).size(), 0u);
  EXPECT_THROW(ParseScenario("nrg 1 2", "t.scn", 0), ScenarioError);
}

// The limit is inclusive: a file or pipe of exactly that many bytes is read.
TEST(InputFile, AFileOrPipeMayBeAsLongAsTheLimitAndNoLonger) {
  TempDir dir;
  const std::string text = "nrg 1 2\nnrg 3 4\n";
  WriteFile(dir / "two.scn", text);
  EXPECT_EQ(ReadInputFile(dir / "two.scn", text.size()), text);
  EXPECT_EQ(ReadScenario(dir / "two.scn", {text.size(), 2}).size(), 2u);
  EXPECT_THROW(ReadInputFile(dir / "two.scn", text.size() - 1), InputError);
  // The text is 16 bytes long, so the passes use limits of 16 and 15: the first must return the
  // text and the second must throw.
  for (const std::size_t limit : {text.size(), text.size() - 1}) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // Sixteen bytes fit in the pipe's buffer, so this write does not wait for a reader. The
    // writing end must then be closed, or the reader would never see the end of the input.
    ASSERT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(ends[1]);
    try {
      EXPECT_EQ(ReadInputDescriptor(ends[0], "pipe", limit), text) << limit;
      // Together with the check in the handler this ties each outcome to its limit: returning is
      // right only for 16 and throwing only for 15.
      EXPECT_EQ(limit, text.size());
    } catch (const InputError& e) {
      EXPECT_EQ(limit, text.size() - 1);
      EXPECT_EQ(std::string(e.what()), "pipe: is larger than " + std::to_string(limit) + " bytes (--max-input-bytes)");
    }
    ::close(ends[0]);
  }
}
