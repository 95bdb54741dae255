/*
 * Turns a simulated world, its driver's settings and the lengths of its output files into text of
 * one record per line, and back. The Describe templates hold the layout once: given a TextWriter
 * they append the records, given a TextReader they parse the same ones in the same order.
 * CheckpointText writes header, clock, things, radio queue and a checksum; ReadCheckpoint rebuilds
 * them in an empty world and throws CheckpointError at the first line that does not fit.
 * MeasureOutputFiles notes file lengths, CheckOutputFiles compares them without changing a file,
 * and CutOutputFiles then truncates or removes what was written after the checkpoint.
 */
#include "Checkpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstring>
#include <limits>
#include <set>
#include <type_traits>
#include <typeinfo>

#include "bot/LearningFiles.h"
#include "bot/Prey.h"
#include "environment/Battery.h"
#include "environment/Hunter.h"
#include "environment/PowerLine.h"
#include "stats/SensorData.h"
#include "stats/Statistics.h"
#include "base/Escape.h"
#include "base/InputFile.h"
#include "base/OutputFile.h"

namespace fs = std::filesystem;

// A line of 0 means the error belongs to no line, as when the file cannot be opened; the message
// then goes out without the "line N: " prefix.
CheckpointError::CheckpointError(int line, const std::string& message)
    : std::runtime_error(line > 0 ? "line " + std::to_string(line) + ": " + message : message),
      line_(line) {}

// Searches in stored order, so the first entry wins if a name occurs more than once. An absent
// name gives nullopt, which differs from a setting whose value is empty.
std::optional<std::string> CheckpointInfo::Setting(std::string_view name) const {
  for (const auto& [key, value] : settings)
    if (key == name) return value;
  return std::nullopt;
}

namespace {

// Above every swarm number: a world without swarm files has none to cut or
// remove.
constexpr std::int64_t kAllSwarmFilesFinal = std::int64_t{std::numeric_limits<int>::max()} + 1;

// ---- Values as words ----------------------------------------------------

constexpr const char* kHexDigits = "0123456789abcdef";

// Fills from the last digit to the first, so leading zeros stay: 0x2a becomes "000000000000002a".
// The fixed width matters, because GetDouble demands 16 digits for a NaN and ReadCheckpoint
// compares checksums as text.
std::string Hex64(std::uint64_t v) {
  std::string s(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) s[static_cast<std::size_t>(i)] = kHexDigits[v & 0xF];
  return s;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The allowed characters contain no space, quote or line end, so a name can stand in a record as
// one unquoted word. CheckpointText and the reader both apply this test.
bool IsSettingName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// One record being read: its line number, its name and the words after it.
class Line {
 public:
  // Key and words are views into text owned elsewhere, so a Line must not outlive the checkpoint
  // text or the key it was asked for.
  Line(int number, std::string_view key, std::vector<std::string_view> words)
      : number_(number), key_(key), words_(std::move(words)) {}

  // Takes the words in order; each Get calls it once per value, so the order of the Get calls is
  // the layout of the record.
  std::string_view Next() {
    if (at_ >= words_.size()) Fail("too few values");
    return words_[at_++];
  }
  // Has to follow the last value of a record, or surplus words would go unnoticed.
  void End() const {
    if (at_ < words_.size()) Fail("unexpected '" + Escaped(words_[at_]) + "' after the values");
  }
  [[noreturn]] void Fail(const std::string& what) const {
    throw CheckpointError(number_, std::string(key_) + ": " + what);
  }
  [[noreturn]] void Bad(std::string_view word, const char* expected) const {
    Fail("'" + Escaped(word) + "' is not " + expected);
  }
  int number() const { return number_; }

 private:
  int number_;
  std::string_view key_;
  std::vector<std::string_view> words_;
  std::size_t at_ = 0;
};

// Writes a double so that GetDouble restores it bit for bit: 1.0 becomes "0x1p+0", -0.5 becomes
// "-0x1p-1", and infinities become "inf" or "-inf".
void PutDouble(std::string& out, double v) {
  if (std::isnan(v)) {
    // A NaN is kept as its raw bits, since its sign and payload would be lost in a plain "nan".
    out += "nan:" + Hex64(std::bit_cast<std::uint64_t>(v));
    return;
  }
  // signbit also sees the sign of -0.0, which a comparison with 0 would miss; the digits below are
  // then written from the absolute value.
  if (std::signbit(v)) out += '-';
  if (std::isinf(v)) {
    out += "inf";
    return;
  }
  // A double in hexadecimal needs at most 13 digits after the point and an exponent such as
  // p-1022, far fewer than 64 characters, so the error code of to_chars is not consulted.
  char buffer[64];
  // Hexadecimal is exact and, unlike printf, never follows the locale.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(v), std::chars_format::hex);
  out += "0x";
  out.append(buffer, result.ptr);
}

// Inverse of PutDouble. The whole word has to be consumed, and `word` keeps the original spelling
// for messages while `w` is being shortened.
double GetDouble(Line& line) {
  const std::string_view word = line.Next();
  std::string_view w = word;
  if (w.starts_with("nan:")) {
    w.remove_prefix(4);
    std::uint64_t bits = 0;
    const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), bits, 16);
    const double v = std::bit_cast<double>(bits);
    // Besides needing exactly 16 hex digits, the bits must really be a NaN, so an ordinary number
    // cannot arrive in this second spelling.
    if (w.size() != 16 || ec != std::errc() || end != w.data() + w.size() || !std::isnan(v))
      line.Bad(word, "a NaN's bits");
    return v;
  }
  const bool negative = w.starts_with('-');
  if (negative) w.remove_prefix(1);
  double v = 0.0;
  if (w == "inf") {
    v = HUGE_VAL;
  } else {
    // from_chars would itself take a minus sign, "inf" or "nan" after the "0x"; asking for a hex
    // digit there rejects forms such as "0x-1p+0".
    if (!w.starts_with("0x") || w.size() < 3 || !IsHexDigit(w[2])) line.Bad(word, "a hexadecimal number");
    w.remove_prefix(2);
    const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v, std::chars_format::hex);
    if (ec != std::errc() || end != w.data() + w.size()) line.Bad(word, "a hexadecimal number");
  }
  // Negating also restores -0.0, because the sign was split off as text before parsing.
  return negative ? -v : v;
}

// Escapes the space, control characters, bytes above 0x7E, the quote and the backslash, so any
// text stays a single word on a single line: "a b" is written as "a\x20b". The reader splits lines
// at spaces and depends on this.
void PutQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x21 || b > 0x7E || c == '"' || c == '\\') {
      out += "\\x";
      out += kHexDigits[b >> 4];
      out += kHexDigits[b & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

std::string GetQuoted(Line& line) {
  const std::string_view word = line.Next();
  // The size test catches a word that is one lone quote, which would otherwise pass as both the
  // opening and the closing one.
  if (word.size() < 2 || word.front() != '"' || word.back() != '"') line.Bad(word, "a quoted text");
  std::string text;
  for (std::size_t i = 1; i + 1 < word.size(); ++i) {
    if (word[i] == '"') line.Bad(word, "a quoted text");
    if (word[i] != '\\') {
      text += word[i];
      continue;
    }
    // An escape takes four characters and must end before the closing quote at size - 1. For
    // "\x41" in quotes the size is 6 and i is 1, so 5 > 5 is false and it passes; with one digit
    // fewer the size is 5, and 5 > 4 rejects it before word[i + 3] is looked at.
    if (i + 4 > word.size() - 1 || word[i + 1] != 'x' || !IsHexDigit(word[i + 2]) || !IsHexDigit(word[i + 3]))
      line.Bad(word, "a quoted text");
    unsigned value = 0;
    std::from_chars(word.data() + i + 2, word.data() + i + 4, value, 16);
    text += static_cast<char>(value);
    // Skips three of the four characters of the escape; the loop's own ++i takes the fourth.
    i += 3;
  }
  return text;
}

// bool is left out because it has its own "0" or "1" form and from_chars has no overload for it.
template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

template <Integer T>
T GetInteger(Line& line) {
  // The type T sets the range: 4294967296 fails for a 32-bit T, and a minus sign fails for an
  // unsigned one. from_chars skips no blanks and takes no '+', and the end test refuses trailing
  // characters, as in "12x".
  const std::string_view word = line.Next();
  T v{};
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (word.empty() || ec != std::errc() || end != word.data() + word.size()) line.Bad(word, "an integer in range");
  return v;
}

// Put writes " value" for each value of a record, Get reads it back.
void Put(std::string& out, double v) {
  out += ' ';
  PutDouble(out, v);
}
void Get(Line& line, double& v) { v = GetDouble(line); }

template <Integer T>
void Put(std::string& out, T v) {
  out += ' ';
  out += std::to_string(v);
}
template <Integer T>
void Get(Line& line, T& v) {
  v = GetInteger<T>(line);
}

// A bare string literal would choose this overload, since a pointer converts to bool before a
// string_view is tried; callers therefore wrap literals in std::string_view. A further overload of
// Put for a built-in or std type has to stand above TextWriter, whose templates find only those
// declared before them.
void Put(std::string& out, bool v) { out += v ? " 1" : " 0"; }
void Get(Line& line, bool& v) {
  const std::string_view word = line.Next();
  if (word != "0" && word != "1") line.Bad(word, "0 or 1");
  v = word == "1";
}

void Put(std::string& out, CVector2D v) {
  Put(out, v.x());
  Put(out, v.y());
}
void Get(Line& line, CVector2D& v) {
  // Two statements fix the order, x and then y, as Put wrote them; as two constructor arguments in
  // parentheses they could be read in either order.
  const double x = GetDouble(line);
  const double y = GetDouble(line);
  v = CVector2D(x, y);
}

void Put(std::string& out, EThingType v) { Put(out, static_cast<int>(v)); }
void Get(Line& line, EThingType& v) {
  const int n = GetInteger<int>(line);
  // Tested before the cast, so that no value outside the enumeration reaches code that switches on
  // it or uses it as an index.
  if (n < ttNone || n >= tt_MAX_ENUM) line.Fail(std::to_string(n) + " is not a kind of thing");
  v = static_cast<EThingType>(n);
}

// A fixed word of a record.
void Put(std::string& out, std::string_view word) {
  out += ' ';
  out += word;
}

void Put(std::string& out, RewardMode v) { out += v == rmClassical ? " classical" : " pattern"; }
void Get(Line& line, RewardMode& v) {
  const std::string_view word = line.Next();
  if (word != "pattern" && word != "classical") line.Bad(word, "pattern or classical");
  v = word == "classical" ? rmClassical : rmPatternBased;
}

void Put(std::string& out, Engine v) { out += v == Engine::Literal ? " literal" : " indexed"; }
void Get(Line& line, Engine& v) {
  const std::string_view word = line.Next();
  if (word != "literal" && word != "indexed") line.Bad(word, "literal or indexed");
  v = word == "literal" ? Engine::Literal : Engine::Indexed;
}

// A file's length; "-" when there is no file.
void Put(std::string& out, const std::optional<std::uint64_t>& v) {
  if (v)
    Put(out, *v);
  else
    out += " -";
}
void Get(Line& line, std::optional<std::uint64_t>& v) {
  const std::string_view word = line.Next();
  if (word == "-") {
    v.reset();
    return;
  }
  // Parsed here rather than through GetInteger because the word has already been taken from the
  // line to look for "-".
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
  if (word.empty() || ec != std::errc() || end != word.data() + word.size()) line.Bad(word, "a length or '-'");
  v = n;
}

// A count, then that many ids.
void Put(std::string& out, const std::vector<int>& ids) {
  // The ids 17 and 42 become " 2 17 42", and an empty list becomes " 0". The count lets a list be
  // followed by other values in the same record.
  Put(out, ids.size());
  for (const int id : ids) Put(out, id);
}
void Get(Line& line, std::vector<int>& ids) {
  const std::size_t count = GetInteger<std::size_t>(line);
  // Drops what the vector held before, so the result is exactly the ids on the line.
  ids.clear();
  // Never more than the line holds, whatever the count says.
  for (std::size_t i = 0; i < count; ++i) ids.push_back(GetInteger<int>(line));
}

template <class Packet, class Value>
void Fields(Packet& p, Value&& value) {
  // The one list of a packet's members, shared by Put and Get. Its order is the file layout:
  // moving, adding or removing a member makes existing checkpoints unreadable unless the version
  // tells the layouts apart.
  value(p.from_leader);
  value(p.heading);
  value(p.energy);
  value(p.energy_given);
  value(p.sender_id);
  value(p.receiver_id);
  value(p.phase);
  value(p.slot);
  value(p.message);
  value(p.sent_time);
  value(p.location);
  value(p.origin);
}
void Put(std::string& out, const packet& p) {
  Fields(p, [&](const auto& v) { Put(out, v); });
}
void Get(Line& line, packet& p) {
  Fields(p, [&](auto& v) { Get(line, v); });
}

// ---- Records ------------------------------------------------------------

class TextWriter {
 public:
  // Lets the shared Describe templates choose with `if constexpr` between reading and writing, so
  // a branch that uses Next is not compiled for the writer.
  static constexpr bool kReading = false;

  template <class... T>
  void operator()(std::string_view key, const T&... values) {
    // Each Put adds its own leading space, and the fold runs from left to right, so a key "faster"
    // with the value true gives the line "faster 1".
    text_ += key;
    (Put(text_, values), ...);
    text_ += '\n';
  }
  // A record with a count, then that many records of their own.
  template <class Item, class Each>
  void List(std::string_view key, std::vector<Item>& items, Each&& each) {
    (*this)(key, items.size());
    for (Item& item : items) each(item);
  }

  // Direct access for what the call operator cannot express: the quoted value of a setting, and
  // the final line, which needs a checksum of all the text so far.
  std::string& text() { return text_; }

 private:
  std::string text_;
};

class TextReader {
 public:
  static constexpr bool kReading = true;

  // Keeps only a view, so the text must stay alive and unchanged while the reader and the Lines it
  // returns are in use.
  explicit TextReader(std::string_view text) : text_(text) {}

  template <class... T>
  void operator()(std::string_view key, T&... values) {
    // Lines are read strictly in the expected order; a missing, extra or renamed record fails here
    // instead of being skipped.
    Line line = Next(key);
    (Get(line, values), ...);
    line.End();
  }
  template <class Item, class Each>
  void List(std::string_view key, std::vector<Item>& items, Each&& each) {
    std::size_t count = 0;
    (*this)(key, count);
    // The container may hold entries from earlier use; after this it holds the file's items alone.
    items.clear();
    // Each item is a line of its own: a false count meets the end of the file.
    for (std::size_t i = 0; i < count; ++i) each(items.emplace_back());
  }

  // The next line, which must be the record `key`.
  Line Next(std::string_view key) {
    const int number = ++line_number_;
    if (at_ >= text_.size()) throw CheckpointError(number, "the file ends here; expected '" + std::string(key) + "'");
    const std::size_t end = text_.find('\n', at_);
    // Demanding the final line end catches a file cut off in the middle of a line, where the
    // shortened last number could still look valid.
    if (end == std::string_view::npos) throw CheckpointError(number, "the last line has no line end");
    const std::string_view content = text_.substr(at_, end - at_);
    // Remembered so that ReadCheckpoint can tell where the "end" line begins and take the checksum
    // over everything before it.
    line_start_ = at_;
    at_ = end + 1;
    std::vector<std::string_view> words;
    // Splits at every single space. Two spaces in a row, a space at either end or an empty line
    // give an empty word and are refused, so a record has just one accepted spacing.
    for (std::size_t from = 0;;) {
      const std::size_t space = content.find(' ', from);
      const std::string_view word = content.substr(from, space == std::string_view::npos ? space : space - from);
      if (word.empty()) throw CheckpointError(number, "empty field (a stray space or an empty line)");
      words.push_back(word);
      if (space == std::string_view::npos) break;
      from = space + 1;
    }
    if (words.front() != key) {
      // Shows at most 40 characters of the unexpected word, since a file of another kind may have
      // no space for a very long stretch.
      std::string found(words.front().substr(0, 40));
      throw CheckpointError(number, "expected '" + std::string(key) + "', found '" + Escaped(found) + "'");
    }
    // Drops the key, so that Next on the Line starts at the first value.
    words.erase(words.begin());
    return Line(number, key, std::move(words));
  }

  // Whether the next line is the record `key`.
  bool NextIs(std::string_view key) const {
    // Looks ahead without consuming, for records that may be absent. The space after the key is
    // needed so that "model" does not match a record whose name merely begins that way.
    const std::string_view rest = text_.substr(at_);
    return rest.starts_with(key) && rest.size() > key.size() && rest[key.size()] == ' ';
  }
  // Where the line last read starts.
  std::size_t LineStart() const { return line_start_; }
  bool AtEnd() const { return at_ >= text_.size(); }
  int LineNumber() const { return line_number_; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t line_start_ = 0;
  int line_number_ = 0;
};

// An integer that only some values of make sense, such as a counter that
// must not overflow when the world goes on.
template <class IO, Integer T>
void Bounded(IO& io, std::string_view key, T& value, T lowest, T highest) {
  // Only reading is tested; the writer puts out what the world holds. Both bounds are inclusive:
  // with 0 and 999, the value 999 passes and 1000 fails.
  if constexpr (IO::kReading) {
    Line line = io.Next(key);
    Get(line, value);
    line.End();
    if (value < lowest || value > highest)
      line.Fail(std::to_string(value) + " is outside " + std::to_string(lowest) + " … " + std::to_string(highest));
  } else {
    io(key, value);
  }
}

// A record whose values must all pass `ok`: the running world never makes
// one that does not, so such a file was edited or damaged. `what` says what
// the values must be.
template <class IO, class Ok, class... T>
void Checked(IO& io, std::string_view key, const char* what, Ok ok, T&... values) {
  // When reading, the values are stored first and tested afterwards, so the object already holds
  // the rejected value when the exception leaves.
  io(key, values...);
  if constexpr (IO::kReading) {
    if (!(ok(values) && ...))
      throw CheckpointError(io.LineNumber(), std::string(key) + ": " + what + ", which no run makes");
  }
}

// The doubles of a record are finite numbers (its integers are not tested).
constexpr auto kFinite = [](const auto& v) {
  if constexpr (std::is_floating_point_v<std::remove_cvref_t<decltype(v)>>)
    return std::isfinite(v);
  else
    return true;
};
constexpr const char* kFiniteText = "a value that is not a finite number";

// Parameters and sizes are only ever set from finite numbers and copied.
template <class IO, class... T>
void Finite(IO& io, std::string_view key, T&... values) {
  Checked(io, key, kFiniteText, kFinite, values...);
}

// The same, and not below 0.
template <class IO>
void FiniteSize(IO& io, std::string_view key, double& value) {
  // -0.0 passes, as it compares equal to 0. A NaN or an infinity fails at isfinite.
  Checked(io, key, "a value that is negative or not a finite number",
          [](double v) { return std::isfinite(v) && v >= 0.0; }, value);
}

template <class IO>
void DescribeMotion(IO& io, std::string_view key, MotionParams& m) {
  Finite(io, key, m.move_forward, m.move_backward, m.rotate_right, m.rotate_left);
}

template <class IO>
void DescribePrototype(IO& io, std::string_view key, KindPrototype& k) {
  Finite(io, key, k.range_centre, k.range_spread, k.radius_centre, k.radius_spread, k.temperature_centre,
         k.temperature_spread, k.color);
}

template <class IO>
void DescribeReading(IO& io, std::string_view key, SensorReading& r) {
  io(key, r.detected, r.distance, r.bearing, r.location);
}

template <class IO>
void DescribeSensors(IO& io, CSensorArray& array) {
  DescribeReading(io, "energy_reading", array.energy_reading);
  DescribeReading(io, "bot_reading", array.bot_reading);
  DescribeReading(io, "adversary_reading", array.adversary_reading);
  // The array already has its size when it gets here, so the count does not resize anything; it
  // only lets a file with a different number of fans fail with a clear message.
  std::size_t fans = array.sensors.size();
  if constexpr (IO::kReading) {
    Line line = io.Next("fans");
    Get(line, fans);
    line.End();
    if (fans != array.sensors.size())
      line.Fail(std::to_string(fans) + " fans, a sensor array has " + std::to_string(array.sensors.size()));
  } else {
    io("fans", fans);
  }
  for (auto& fan : array.sensors)
    io("fan", fan.offset_angle, fan.hit_distance, fan.hit_radius, fan.hit_temperature, fan.hit_type,
       fan.hit_color);
}

// Every member of a thing but its serial (on the "thing" line) and the
// pointers its constructor makes: `world`, `pose`, `parameters` (the 48
// values live in the records below) and the sensors' owner pointers.
template <class IO>
void DescribeThing(IO& io, CThing& t) {
  // The location goes through a local copy: writing fills it from Location(), while reading
  // overwrites it and hands the result to PlaceAt.
  CVector2D at = t.Location();
  io("location", at);
  if constexpr (IO::kReading) t.PlaceAt(at);
  // Costs may overflow to -inf (a loaded best bot's parameters may be huge);
  // nothing adds to an energy without bound, and no cost is ever NaN.
  Checked(io, "energy", "a value that is not a number or +inf",
          [](double v) { return !std::isnan(v) && v != HUGE_VAL; }, t.energy);
  // Huge parameters may carry a location or a heading past every finite
  // number too: these two are not tested.
  io("heading", t.heading);
  io("heading_degrees", t.heading_degrees);
  Finite(io, "move_dist", t.move_dist);
  Finite(io, "low_energy_level", t.low_energy_level);
  FiniteSize(io, "radius", t.radius);
  Finite(io, "rotate_angle", t.rotate_angle);
  // Either may be negative in a best_prey.txt (and the costs take them as
  // they are), never other than finite.
  Finite(io, "sensor_combined_spread_angle", t.sensor_combined_spread_angle);
  Finite(io, "sensor_range", t.sensor_range);
  Finite(io, "temperature", t.temperature);
  io("behavior_code", t.behavior_code);
  io("recognition_errors", t.recognition_errors);
  // The same range as next_thing_id in DescribeHeader, where ids wrap at 1000.
  Bounded(io, "id", t.id, 0, 999);
  Bounded(io, "num_times_reproduced", t.num_times_reproduced, 0, std::numeric_limits<int>::max());
  // The enumerators are cast to int because Bounded deduces one type from the value and both
  // bounds.
  Bounded(io, "swarm_state", t.swarm_state, static_cast<int>(ssInvite), static_cast<int>(ssInSwarm));
  io("recognitions", t.recognitions);
  // A time on the world's clock, which never runs before 0.
  Bounded(io, "birth_time", t.birth_time, std::int64_t{0}, std::numeric_limits<std::int64_t>::max());
  io("color", t.color);
  io("on_sky_wire", t.on_sky_wire);
  io("standby", t.standby);
  DescribeMotion(io, "spare_motion", t.spare_motion);
  DescribeMotion(io, "go_to_energy", t.go_to_energy);
  DescribeMotion(io, "run_away", t.run_away);
  DescribeMotion(io, "go_to_bot", t.go_to_bot);
  DescribeMotion(io, "wander", t.wander);
  DescribePrototype(io, "green_prototype", t.green_prototype);
  DescribePrototype(io, "energy_prototype", t.energy_prototype);
  DescribePrototype(io, "adversary_prototype", t.adversary_prototype);
  DescribePrototype(io, "bot_prototype", t.bot_prototype);
  WireFixtures& f = t.fixtures;
  io("fixtures", f.fixture_count, f.damper1_y, f.damper2_y, f.damper_step, f.damper_half_width, f.corner,
     f.clamp_y, f.clamp_half_size);
  BehaviorState& b = t.behavior;
  io("alerted", b.alerted);
  FiniteSize(io, "body_radius", b.body_radius);
  Finite(io, "energy_threshold", b.energy_threshold);
  io("swarm_energy", b.swarm_energy);
  Finite(io, "reward_step", b.reward_step);
  io("reference_reward", b.reference_reward);
  Finite(io, "preference_rate", b.preference_rate);
  Finite(io, "reference_rate", b.reference_rate);
  io("next_behavior", b.next_behavior);
  io("perception", b.perception);
  // The row learnt from; the table has no other.
  Bounded(io, "action", b.action, 0, kTableRows - 1);
  Bounded(io, "row_count", b.row_count, 0, kTableRows);
  Bounded(io, "column_count", b.column_count, 0, 4);
  io("success", b.success);
  io("camouflage_color", b.camouflage_color);
  // No count stands before the rows: the reader expects as many as the table of the newly made
  // thing has, so changing the table's size changes the format.
  for (TableRow& row : b.table) io("row", row.prob, row.reward, row.decided, row.preference);
  io("swarm_members", t.swarm_members);
  if constexpr (IO::kReading) {
    // Ids of bots that answered, at most four (three, and one more that
    // accepts in the step another confirms).
    const auto& m = t.swarm_members;
    if (m.size() > 4 || std::any_of(m.begin(), m.end(), [](int id) { return id < 0 || id > 999; }))
      throw CheckpointError(io.LineNumber(), "swarm_members: more than 4 or an id outside 0 … 999, which no run makes");
  }
  io.List("inbox", t.inbox, [&](packet& p) { io("packet", p); });

  // The branch follows the object's real class. When reading, NewThing has just made it from the
  // kind word, so the same extra records are expected as were written. The bound on swarm_number
  // uses the world's swarm_counter, which is why the header must be read before any thing.
  if (auto* bot = dynamic_cast<CPrey*>(&t)) {
    // Numbers are handed out by the world's counter, from 1.
    Bounded(io, "swarm_number", bot->swarm_number, 0, t.world->swarm_counter);
    io("leader", bot->leader);
    if constexpr (IO::kReading) {
      // 0 stands for no swarm, so it cannot go with the leader flag.
      if (bot->leader && bot->swarm_number == 0)
        throw CheckpointError(io.LineNumber(), "leader: a leader without a swarm number, which no run makes");
    }
    io("leader_heading", bot->leader_heading);
    io("formation_slot", bot->formation_slot);
    io("leader_location", bot->leader_location);
    DescribeSensors(io, *bot->sensor_array);
  } else if (auto* adversary = dynamic_cast<CHunter*>(&t)) {
    io("roam_height", adversary->roam_height);
    io("roam_width", adversary->roam_width);
    DescribeSensors(io, *adversary->sensor_array);
  }
}

// Compares the exact class rather than using dynamic_cast. An object of some further derived class
// thus gives null, and CheckpointText throws instead of saving it as its base class and dropping
// its own members.
const char* KindWord(const CThing& t) {
  const std::type_info& type = typeid(t);
  if (type == typeid(CPrey)) return "bot";
  if (type == typeid(CHunter)) return "adversary";
  if (type == typeid(CBattery)) return "nrg";
  if (type == typeid(CPowerLine)) return "wire";
  if (type == typeid(CThing)) return "thing";
  return nullptr;
}

// A new thing of the kind named, in `world`; null for an unknown word.
CThing* NewThing(World& world, std::string_view kind) {
  // The arguments are only a starting state: DescribeThing afterwards reads location, heading,
  // radius and the other recorded members over it. The words must match those of KindWord.
  const CVector2D origin;
  if (kind == "bot") return world.Emplace<CPrey>(origin, kBotRadius, 0.0);
  if (kind == "adversary") return world.Emplace<CHunter>(origin, kHunterRadius, 0.0);
  if (kind == "nrg") return world.Emplace<CBattery>(origin, 10.0, 0.0);
  if (kind == "wire") return world.Emplace<CPowerLine>(origin, 16.0, 0.0);
  if (kind == "thing") return world.Emplace<CThing>(origin, 0.0, 0.0);
  return nullptr;
}

// The model's parameters: a count, then a line per parameter. Written only
// when some differ from the defaults, so that a default world's checkpoint
// stays as it always was; a checkpoint without them holds the defaults.
template <class IO>
void DescribeModel(IO& io, ModelParameters& model) {
  if constexpr (IO::kReading) {
    // Starting from the defaults means that a parameter without a line of its own keeps its
    // default, as does the whole model when the record is absent.
    model = ModelParameters{};
    if (!io.NextIs("model")) return;
    std::size_t count = 0;
    io("model", count);
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < count; ++i) {
      Line line = io.Next("parameter");
      const std::string_view name = line.Next();
      const ModelParameter* parameter = FindModelParameter(name);
      if (parameter == nullptr) line.Bad(name, "a model parameter");
      // Parameters may come in any order and need not be complete, but a repeated one is refused,
      // since otherwise the later line would silently win.
      if (!seen.insert(parameter->name).second) line.Fail(std::string(parameter->name) + " is given twice");
      const double value = GetDouble(line);
      line.End();
      // Check returns a description of the problem, if there is one, and runs before Set so that a
      // refused value does not reach the model.
      if (const auto problem = parameter->Check(value)) line.Fail(*problem);
      parameter->Set(model, value);
    }
  } else {
    // Once a single value differs, every parameter in the table is written, including those still
    // at their defaults, so such a file does not depend on what the defaults are later.
    if (model == ModelParameters{}) return;
    const auto& table = ModelParameterTable();
    io("model", table.size());
    for (const ModelParameter& parameter : table)
      io("parameter", std::string_view(parameter.name), parameter.Get(model));
  }
}

// The world's counters and switches, the driver's and the files'.
template <class IO>
void DescribeHeader(IO& io, int version, World& w, CheckpointInfo& info, std::uint64_t& last_serial) {
  constexpr int kMaxInt = std::numeric_limits<int>::max();
  // The sequence of calls in this function is the header's layout for both directions. `version`
  // is the file's version when reading and the current one when writing, and it decides which
  // records are expected.
  io("tick", w.tick);
  // Counters that only ever count up from 0.
  Bounded(io, "step_count", w.step_count, 0, kMaxInt);
  // Ids wrap at 1000.
  Bounded(io, "next_thing_id", w.next_thing_id, 0, 999);
  io("last_serial", last_serial);
  Bounded(io, "swarm_counter", w.swarm_counter, 0, kMaxInt);
  Bounded(io, "swarm_row_counter", w.swarm_row_counter, 0, kMaxInt);
  PopulationCounters& counters = w.counters;
  Bounded(io, "reproductions", counters.reproductions, 0, kMaxInt);
  // Versions 1 and 2 have no such records; reading them leaves these counters as the given world
  // has them.
  if (version >= 3) {
    Bounded(io, "bots_auto_populated", counters.bots_auto_populated, 0, kMaxInt);
    Bounded(io, "bot_deaths", counters.bot_deaths, 0, kMaxInt);
    Bounded(io, "adversary_deaths", counters.adversary_deaths, 0, kMaxInt);
    // Widened to 64 bits because the form with "-" for an absent value exists for that type only.
    // A number past 32 bits, such as 4294967296, is then refused below instead of being cut down
    // by the cast.
    std::optional<std::uint64_t> last_death = counters.last_bot_death_tick;
    io("last_bot_death_tick", last_death);
    if constexpr (IO::kReading) {
      if (last_death && *last_death > std::numeric_limits<std::uint32_t>::max())
        throw CheckpointError(io.LineNumber(), "last_bot_death_tick: " + std::to_string(*last_death) +
                                                   " is not a tick");
      counters.last_bot_death_tick = last_death ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*last_death))
                                                : std::nullopt;
    }
  }
  // The generator's state travels through a copy, and reading builds a new Random from it.
  std::uint32_t random_state = w.rng.State();
  io("random_state", random_state);
  if constexpr (IO::kReading) w.rng = Random(random_state);
  io("field", w.field_width, w.field_height);
  io("reward_mode", w.reward_mode);
  io("learning_files", w.learning_files);
  io("draw_sonar", w.draw_sonar);
  io("sense_fans", w.sense_fans);
  // Goes through the accessors rather than a member. When reading, both engines are set while the
  // world and the radio queue are still empty, before a thing or packet is added.
  Engine engine = w.EngineKind();
  io("engine", engine);
  if constexpr (IO::kReading) w.SetEngine(engine);
  Engine radio_engine = w.radio.EngineKind();
  io("radio_engine", radio_engine);
  if constexpr (IO::kReading) w.radio.SetEngine(radio_engine);
  io("statistics_header_written", w.statistics_header_written);
  DescribeModel(io, w.model);
  DriverControls& c = info.controls;
  io("run", c.run);
  io("faster", c.faster);
  io("auto_pop_nrg", c.auto_pop_nrg);
  io("auto_pop_bots", c.auto_pop_bots);
  io("auto_pop_adversaries", c.auto_pop_adversaries);
  io("window", info.window_width, info.window_field_height);
  // The value needs quoting because it may contain spaces or line ends, and the plain string_view
  // form of Put does not escape. Hence both directions handle this record by hand.
  io.List("settings", info.settings, [&](std::pair<std::string, std::string>& s) {
    if constexpr (IO::kReading) {
      Line line = io.Next("setting");
      s.first = std::string(line.Next());
      if (!IsSettingName(s.first)) line.Bad(s.first, "a setting name");
      s.second = GetQuoted(line);
      line.End();
    } else {
      std::string& text = io.text();
      text += "setting ";
      text += s.first;
      text += ' ';
      PutQuoted(text, s.second);
      text += '\n';
    }
  });
  // The file names themselves serve as record names, so renaming one of these output files also
  // changes the checkpoint format.
  io(kStatisticsFileName, info.files.statistics);
  io(kSensorDataFileName, info.files.sensor_data);
  // Swarm files numbered below this and not listed are final, and CutOutputFiles leaves them
  // alone. With 0, as for version 1, no file counts as final, so each unlisted one is taken to be
  // newer than the checkpoint.
  std::int64_t& final_below = info.files.swarm_files_final_below;
  if (version >= 2)
    Bounded(io, "swarm_files_final_below", final_below, std::int64_t{0}, kAllSwarmFilesFinal);
  else
    final_below = 0;  // version 1 lists every file
  auto& swarm_files = info.files.swarm_files;
  io.List("swarm_files", swarm_files, [&](std::pair<int, std::optional<std::uint64_t>>& f) {
    if constexpr (IO::kReading) {
      // The checks below make the numbers strictly ascending, which the binary search in
      // CutOutputFiles relies on.
      Line line = io.Next("swarm_file");
      Get(line, f.first);
      Get(line, f.second);
      line.End();
      if (f.first < 0) line.Fail("negative swarm number");
      // The item being read is the last one so far.
      if (swarm_files.size() > 1 && swarm_files[swarm_files.size() - 2].first >= f.first)
        line.Fail("swarm numbers out of order or repeated");
    } else {
      io("swarm_file", f.first, f.second);
    }
  });
  // Only where there is a database: the files' checkpoints stay as they were.
  std::optional<LearningDatabaseMark>& database = info.files.learning_database;
  if constexpr (IO::kReading) {
    // Clears a mark left in `info` from earlier use, so that an absent record really means no
    // database.
    database.reset();
    if (io.NextIs("learning_database")) {
      LearningDatabaseMark mark;
      Checked(io, "learning_database", "a negative row or leadership", [](std::int64_t v) { return v >= 0; },
              mark.last_row, mark.last_leadership);
      database = mark;
    }
  } else if (database) {
    io("learning_database", database->last_row, database->last_leadership);
  }
}

// The 64-bit FNV-1a hash: xor in a byte, then multiply, with unsigned overflow wrapping modulo
// 2^64 as intended. It serves to notice changed or damaged text.
std::uint64_t Fnv1a(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    // Without the cast a char above 0x7F could be negative, and its sign extension would alter the
    // upper bits of the hash on platforms where char is signed.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace

// Throws std::invalid_argument for a setting name, a clock or a kind of thing that the reader
// could not accept, so a checkpoint is either complete or not produced.
std::string CheckpointText(const World& const_world, const CheckpointInfo& const_info) {
  // The writer only reads; the same descriptions serve reading and writing.
  World& world = const_cast<World&>(const_world);
  CheckpointInfo& info = const_cast<CheckpointInfo&>(const_info);
  for (const auto& [name, value] : info.settings)
    if (!IsSettingName(name)) throw std::invalid_argument("checkpoint setting name '" + name + "'");
  TextWriter io;
  io(kCheckpointMagic, kCheckpointVersion);
  std::uint64_t last_serial = world.LastSerial();
  DescribeHeader(io, kCheckpointVersion, world, info, last_serial);
  // Only the two known clocks can be recorded: the simulated one with its iteration count, the
  // wall clock with no value of its own.
  const Clock* clock = world.clock.get();
  if (const auto* sim = dynamic_cast<const SimulatedClock*>(clock))
    io("clock", std::string_view("sim"), sim->Iterations());
  else if (dynamic_cast<const WallClock*>(clock) != nullptr)
    io("clock", std::string_view("wall"));
  else
    throw std::invalid_argument("checkpoint of a world on a clock of its own");

  io("things", world.Things().size());
  for (const auto& owned : world.Things()) {
    CThing& thing = *owned;
    const char* kind = KindWord(thing);
    if (kind == nullptr)
      throw std::invalid_argument(std::string("checkpoint of a thing of kind ") + typeid(thing).name());
    // The serial stands on this first line because the reader needs it before it constructs the
    // thing.
    io("thing", std::string_view(kind), thing.Serial());
    DescribeThing(io, thing);
  }
  io("radio", world.radio.Queue().size());
  for (const packet& p : world.radio.Queue()) io("packet", p);
  std::string& text = io.text();
  // The right-hand side is evaluated before the append, so the checksum covers everything up to
  // and including the line end before "end ", the same stretch that ReadCheckpoint takes up to
  // LineStart().
  text += "end " + Hex64(Fnv1a(text)) + "\n";
  return text;
}

// Parses straight into `into` and `info`. If it throws, both may be partly filled, so the caller
// should discard them rather than run the world.
void ReadCheckpoint(std::string_view text, World& into, CheckpointInfo& info) {
  // Things are added to what is there and the serial counter is set back for each one, so existing
  // things could end up sharing serials with the new ones.
  if (!into.Things().empty() || !into.radio.Queue().empty())
    throw std::logic_error("ReadCheckpoint needs an empty world");
  TextReader io(text);
  int version = 0;
  {
    // Tested ahead of the normal parsing so that a file of some other kind gets a plain message
    // instead of a complaint about its first word.
    if (!text.starts_with(std::string(kCheckpointMagic) + " "))
      throw CheckpointError(1, "not a swarmfield checkpoint");
    Line line = io.Next(kCheckpointMagic);
    version = GetInteger<int>(line);
    line.End();
    // Older versions are accepted, and DescribeHeader bridges the differences; a newer one is
    // refused, because its layout is not known here.
    if (version < 1 || version > kCheckpointVersion)
      line.Fail("version " + std::to_string(version) + "; this program reads versions 1 to " +
                std::to_string(kCheckpointVersion));
  }
  std::uint64_t last_serial = 0;
  DescribeHeader(io, version, into, info, last_serial);
  {
    Line line = io.Next("clock");
    const std::string_view kind = line.Next();
    if (kind == "sim")
      into.UseClock(std::make_unique<SimulatedClock>(GetInteger<std::uint64_t>(line)));
    else if (kind == "wall")
      into.UseClock(std::make_unique<WallClock>());
    else
      line.Bad(kind, "sim or wall");
    line.End();
  }

  // Constructing the things counts ids and serials; the recorded counters
  // are set once they are all made.
  const int next_thing_id = into.next_thing_id;
  std::size_t count = 0;
  io("things", count);
  std::set<std::uint64_t> serials;
  for (std::size_t i = 0; i < count; ++i) {
    Line line = io.Next("thing");
    const std::string_view kind = line.Next();
    const std::uint64_t serial = GetInteger<std::uint64_t>(line);
    line.End();
    // 0 has to be refused before the subtraction below, where the unsigned value would wrap. A
    // serial above last_serial could be handed out again once the counter is restored.
    if (serial == 0 || serial > last_serial)
      line.Fail("serial " + std::to_string(serial) + " is outside 1 … last_serial " + std::to_string(last_serial));
    if (!serials.insert(serial).second) line.Fail("serial " + std::to_string(serial) + " is used twice");
    // The next thing made takes the counter's following value: for a recorded serial of 7 the
    // counter is set to 6 and the constructor takes 7. Things thus keep their serials even where
    // removed ones left gaps.
    into.SetLastSerial(serial - 1);
    CThing* thing = NewThing(into, kind);
    if (thing == nullptr) line.Bad(kind, "a kind of thing (bot, adversary, nrg, wire, thing)");
    DescribeThing(io, *thing);
  }
  // Restoring both counters lets things made later get the ids and serials they would have had
  // without the interruption.
  into.next_thing_id = next_thing_id;
  into.SetLastSerial(last_serial);

  io("radio", count);
  for (std::size_t i = 0; i < count; ++i) {
    // Packets are sent in file order, which is the order in which CheckpointText found them in the
    // queue.
    packet p;
    io("packet", p);
    into.radio.Send(p);
  }

  Line end = io.Next("end");
  const std::string_view sum = end.Next();
  end.End();
  // Compared last, so a damaged file often fails earlier at the exact line that does not parse;
  // this catches changes that still read as valid records. Since "end" was the line last read,
  // LineStart() is where the checked text stops.
  if (sum != Hex64(Fnv1a(text.substr(0, io.LineStart()))))
    end.Fail("the checksum does not match the text before it (the file was changed or damaged)");
  if (!io.AtEnd()) throw CheckpointError(io.LineNumber() + 1, "text after the end of the checkpoint");
}

// ---- Output files -------------------------------------------------------

namespace {

// An empty path cannot be opened, so it is turned into the current folder.
fs::path Folder(const fs::path& output_dir) { return output_dir.empty() ? fs::path(".") : output_dir; }

std::string Reason(const fs::path& file, int error) { return FailureFromErrno(file.string(), error).Message(); }

// The length of a regular file that is no link; empty otherwise.
std::optional<std::uint64_t> RegularLength(int dir, const char* name) {
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// The swarm number of "SwarmFile_<n>.txt", written as SwarmFileName writes it.
std::optional<int> SwarmNumber(std::string_view name) {
  constexpr std::string_view prefix = "SwarmFile_", suffix = ".txt";
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  // The prefix contains no '.', so it cannot overlap the suffix and the length cannot drop below
  // 0. "SwarmFile_.txt" leaves no digits, which from_chars refuses.
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  int n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Spelling the number back and comparing refuses other spellings of the same number, so each
  // number stands for a single file name.
  if (ec != std::errc() || end != digits.data() + digits.size() || SwarmFileName(n) != name) return std::nullopt;
  return n;
}

// The swarm files in the folder that `wanted(number)` asks for, by number.
// The folder of a long run holds very many final files: only the few wanted
// are kept while it is listed.
template <class Wanted>
std::vector<std::pair<int, std::string>> SwarmFilesIn(int dir, Wanted wanted) {
  std::vector<std::pair<int, std::string>> files;
  ForEachNameInFolder(dir, [&](std::string_view name) {
    if (const auto n = SwarmNumber(name); n && wanted(*n)) files.emplace_back(*n, std::string(name));
  });
  // A folder is listed in no particular order; sorting makes the cutting order, and with it the
  // first reported problem, predictable.
  std::sort(files.begin(), files.end());
  return files;
}

std::optional<std::string> CutTo(int dir, const fs::path& shown, const char* name, std::uint64_t length) {
  // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from waiting if the name
  // belongs to a pipe.
  const FileDescriptor file(::openat(dir, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!file) return Reason(shown, errno);
  // Asks the open descriptor rather than the name, so the file that is tested is the same one that
  // gets cut.
  if (::fstat(file.get(), &st) != 0) return Reason(shown, errno);
  if (!S_ISREG(st.st_mode)) return shown.string() + ": not a regular file";
  // ftruncate would also lengthen a shorter file with zero bytes, which is why CheckOutputFiles
  // has to pass first.
  if (::ftruncate(file.get(), static_cast<off_t>(length)) != 0) return Reason(shown, errno);
  return std::nullopt;
}

}  // namespace

OutputFileLengths MeasureOutputFiles(World& world) {
  OutputFileLengths lengths;
  const FileDescriptor folder(::open(Folder(world.output_dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that cannot be opened counts as holding no output, so the file lengths stay empty.
  if (!folder) return lengths;
  lengths.statistics = RegularLength(folder.get(), kStatisticsFileName);
  lengths.sensor_data = RegularLength(folder.get(), kSensorDataFileName);
  if (!world.learning_files) {
    // Swarm numbers are ints and thus lie below this value, so with nothing listed CutOutputFiles
    // selects no swarm file at all.
    lengths.swarm_files_final_below = kAllSwarmFilesFinal;
    return lengths;
  }
  if (LearningDatabase* database = LearningDatabaseOf(world)) {
    // No swarm file is written: the database is the run's learning output.
    lengths.swarm_files_final_below = kAllSwarmFilesFinal;
    // Flushes first, so that the mark stands for rows already handed to the database; without a
    // mark from Flush an empty one is recorded.
    lengths.learning_database = database->Flush(world).value_or(LearningDatabaseMark{});
    return lengths;
  }
  // Only swarms that still have a leader may see their file grow. With swarm_counter 12 and one
  // leader in swarm 9, this is 13 and only 9 is listed: a later cut shortens file 9, leaves 1 to 8
  // and 10 to 12 alone, and removes 13 and above.
  lengths.swarm_files_final_below = std::int64_t{world.swarm_counter} + 1;
  std::vector<int> leading;
  for (const auto& thing : world.Things())
    if (const auto* bot = dynamic_cast<const CPrey*>(thing.get()); bot != nullptr && bot->leader)
      leading.push_back(bot->swarm_number);
  // Sorted and without repeats, because the reader refuses swarm numbers that are not strictly
  // ascending.
  std::sort(leading.begin(), leading.end());
  leading.erase(std::unique(leading.begin(), leading.end()), leading.end());
  const FileDescriptor learning = OpenLearningFolder(world.output_dir);
  // A leader whose file does not exist yet is listed without a length, which tells CutOutputFiles
  // to remove a file that appears later.
  for (const int number : leading)
    lengths.swarm_files.emplace_back(
        number, learning ? RegularLength(learning.get(), SwarmFileName(number).c_str()) : std::nullopt);
  return lengths;
}

// Returns the first problem found, or nullopt if the files can be cut back. Call it before
// CutOutputFiles, so that a missing or short file is noticed while nothing has been changed.
std::optional<std::string> CheckOutputFiles(const fs::path& output_dir, const OutputFileLengths& lengths) {
  const fs::path folder = Folder(output_dir);
  auto check = [](int dir, const fs::path& shown, const char* name, std::uint64_t length) -> std::optional<std::string> {
    struct stat st {};
    if (dir < 0 || ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      return shown.string() + ": missing (the checkpoint has " + std::to_string(length) + " bytes of it)";
    if (!S_ISREG(st.st_mode)) return shown.string() + ": not a regular file";
    // Only a shorter file is a problem; extra bytes are what the run wrote after the checkpoint,
    // and CutOutputFiles takes them off.
    if (static_cast<std::uint64_t>(st.st_size) < length)
      return shown.string() + ": " + std::to_string(st.st_size) + " bytes, shorter than the checkpoint's " +
             std::to_string(length);
    return std::nullopt;
  };
  // Not tested at once: a folder that does not open matters only if some length was recorded, and
  // then `check` reports the file as missing.
  const FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (lengths.statistics)
    if (auto problem = check(dir.get(), folder / kStatisticsFileName, kStatisticsFileName, *lengths.statistics))
      return problem;
  if (lengths.sensor_data)
    if (auto problem = check(dir.get(), folder / kSensorDataFileName, kSensorDataFileName, *lengths.sensor_data))
      return problem;
  if (lengths.learning_database)
    if (auto problem = CheckLearningDatabase(output_dir, *lengths.learning_database)) return problem;
  // Without recorded swarm files the learning folder may be absent, so it is not opened.
  if (lengths.swarm_files.empty()) return std::nullopt;
  const FileDescriptor learning = OpenLearningFolder(output_dir);
  for (const auto& [number, length] : lengths.swarm_files) {
    if (!length) continue;  // none at the checkpoint: whatever is there goes
    const std::string name = SwarmFileName(number);
    if (auto problem = check(learning.get(), folder / kLearningFolderName / name, name.c_str(), *length))
      return problem;
  }
  return std::nullopt;
}

// Stops at the first problem, with the files before it already cut. Calling it again with the same
// lengths cuts those to the same size once more.
std::optional<std::string> CutOutputFiles(const fs::path& output_dir, const OutputFileLengths& lengths) {
  const fs::path folder = Folder(output_dir);
  const FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return Reason(folder, errno);
  if (lengths.statistics)
    if (auto problem = CutTo(dir.get(), folder / kStatisticsFileName, kStatisticsFileName, *lengths.statistics))
      return problem;
  if (lengths.sensor_data)
    if (auto problem = CutTo(dir.get(), folder / kSensorDataFileName, kSensorDataFileName, *lengths.sensor_data))
      return problem;
  if (lengths.learning_database)
    if (auto problem = CutLearningDatabase(output_dir, *lengths.learning_database)) return problem;
  const FileDescriptor learning = OpenLearningFolder(output_dir);
  // A learning folder that cannot be opened is accepted only if the checkpoint lists no swarm
  // files.
  if (!learning) {
    if (lengths.swarm_files.empty()) return std::nullopt;
    return Reason(folder / kLearningFolderName, errno);
  }
  // Numbers ascending, as the reader checks.
  const auto listed = [&](int number) {
    // Finds the recorded entry by binary search and returns a pointer into `lengths`, or null for
    // a number that is not listed.
    const auto f = std::lower_bound(lengths.swarm_files.begin(), lengths.swarm_files.end(), number,
                                    [](const auto& file, int n) { return file.first < n; });
    return f != lengths.swarm_files.end() && f->first == number ? &*f : nullptr;
  };
  // Selects listed files and those of swarms begun after the checkpoint; the rest are final and
  // are not touched.
  const auto wanted = [&](int number) {
    return number >= lengths.swarm_files_final_below || listed(number) != nullptr;
  };
  // The names are collected in full before the loop starts, so removing files does not disturb the
  // listing of the folder.
  for (const auto& [number, name] : SwarmFilesIn(learning.get(), wanted)) {
    const auto* kept = listed(number);
    const fs::path shown = folder / kLearningFolderName / name;
    // A recorded length means cut back to it. A file listed without a length, or one of a later
    // swarm, did not exist at the checkpoint and is removed, but only if it is a regular file:
    // links and folders of that name stay.
    if (kept != nullptr && kept->second) {
      if (auto problem = CutTo(learning.get(), shown, name.c_str(), *kept->second)) return problem;
    } else if (RegularLength(learning.get(), name.c_str()) &&
               ::unlinkat(learning.get(), name.c_str(), 0) != 0) {
      return Reason(shown, errno);
    }
  }
  return std::nullopt;
}

std::string ReadCheckpointFile(const fs::path& file) {
  // O_NONBLOCK lets the open of a pipe return without waiting for a writer, so that the
  // regular-file test below can refuse it.
  const FileDescriptor in(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!in || ::fstat(in.get(), &st) != 0) throw CheckpointError(0, Reason(file, errno));
  if (!S_ISREG(st.st_mode)) throw CheckpointError(0, file.string() + ": not a regular file");
  // A world of millions of things makes a long file: no bound but memory.
  try {
    return ReadInputDescriptor(in.get(), file, std::numeric_limits<std::uint64_t>::max());
  } catch (const InputError& e) {
    // Rethrown as CheckpointError so that callers meet one type of exception for a file that
    // cannot be read and for one that cannot be parsed.
    throw CheckpointError(0, e.what());
  }
}
