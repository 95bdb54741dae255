// Checkpoints of whole worlds: exact round trips, a restored world that goes
// on exactly as the original, damaged text refused with its line, and the
// output files cut back to a checkpoint.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <bit>
#include <clocale>
#include <cstdio>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <regex>
#include <string>

#include "Locales.h"
#include "TempDir.h"
#include "TestWorld.h"
#include "bot/LearningFiles.h"
#include "bot/Prey.h"
#include "environment/Battery.h"
#include "environment/EnergySupply.h"
#include "environment/Hunter.h"
#include "environment/PowerLine.h"
#include "sim/Checkpoint.h"
#include "base/Colors.h"
#include "sim/Driver.h"

namespace fs = std::filesystem;

namespace {

// The complete state of a world, as a checkpoint writes it.
std::string State(const World& world) { return CheckpointText(world, CheckpointInfo{}); }

// Where two texts first differ, for a readable failure.
std::string FirstDifference(const std::string& a, const std::string& b) {
  std::size_t line = 1, start = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) {
      auto until_end = [&](const std::string& s) { return s.substr(start, s.find('\n', start) - start); };
      return "line " + std::to_string(line) + ": '" + until_end(a) + "' vs '" + until_end(b) + "'";
    }
    if (a[i] == '\n') ++line, start = i + 1;
  }
  return a.size() == b.size() ? "" : "one ends at line " + std::to_string(line);
}

std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

SimulatedClock& SimClock(World& world) { return dynamic_cast<SimulatedClock&>(*world.clock); }

// A world run by its driver as the runner does, with every auto-population
// on and two wires across the field.
struct BusyRun {
  TempDir dir;
  std::unique_ptr<World> world = MakeTestWorld(7);
  Driver driver{*world, dir.path(), 942, 479};

  BusyRun() {
    world->field_width = 942;
    world->field_height = 479;
    driver.controls.auto_pop_bots = true;
    driver.controls.auto_pop_adversaries = true;
    driver.Construct();
    world->Emplace<CPowerLine>(CVector2D(300, 0), kPowerLineRadius, kPi * 0.5);
    world->Emplace<CPowerLine>(CVector2D(700, 0), kPowerLineRadius, kPi * 0.5);
  }
  void Iterate(int n) {
    for (int i = 0; i < n; ++i) {
      driver.Iteration();
      SimClock(*world).IterationCompleted();
    }
  }
};

}  // namespace

TEST(Checkpoint, DoublesAndTextsRoundTripExactly) {
  const double values[] = {0.0,
                           -0.0,
                           1.0,
                           -1.5,
                           kPi,
                           0.1,
                           DBL_MIN,
                           std::numeric_limits<double>::denorm_min(),
                           -std::numeric_limits<double>::denorm_min(),
                           DBL_MAX,
                           -DBL_MAX,
                           HUGE_VAL,
                           -HUGE_VAL,
                           std::numeric_limits<double>::quiet_NaN(),
                           std::bit_cast<double>(0xfff8000000000abcull),  // negative, with a payload
                           std::bit_cast<double>(0x7ff0000000000001ull)};  // signalling
  for (const double v : values) {
    SCOPED_TRACE(Bits(v));
    auto world = MakeTestWorld();
    CPrey* bot = world->Emplace<CPrey>(CVector2D(v, 5.0), kBotRadius, v);
    // An energy may overflow to -inf, never to NaN or +inf (refused below).
    const bool an_energy = !std::isnan(v) && v != HUGE_VAL;
    bot->energy = an_energy ? v : 1.0;
    bot->behavior.swarm_energy = v;
    bot->leader_location = CVector2D(1.0, v);
    bot->sensor_array->sensors[3].hit_distance = v;
    bot->behavior.table[11].preference = v;
    packet p;
    p.energy = v;
    p.sender_id = bot->id;
    bot->inbox.push_back(p);
    world->radio.Send(p);
    CheckpointInfo info;
    info.settings = {{"out", "a b\n\"\\\x01\xc3\xa9"}, {"scenario", ""}};

    const std::string text = CheckpointText(*world, info);
    World restored;
    CheckpointInfo read;
    ReadCheckpoint(text, restored, read);
    ASSERT_EQ(restored.Things().size(), 1u);
    const auto& back = dynamic_cast<const CPrey&>(*restored.Things()[0]);
    EXPECT_EQ(Bits(back.energy), Bits(an_energy ? v : 1.0));
    EXPECT_EQ(Bits(back.behavior.swarm_energy), Bits(v));
    EXPECT_EQ(Bits(back.heading), Bits(v));
    EXPECT_EQ(Bits(back.Location().x()), Bits(v));
    EXPECT_EQ(Bits(back.leader_location.y()), Bits(v));
    EXPECT_EQ(Bits(back.sensor_array->sensors[3].hit_distance), Bits(v));
    EXPECT_EQ(Bits(back.behavior.table[11].preference), Bits(v));
    ASSERT_EQ(back.inbox.size(), 1u);
    EXPECT_EQ(Bits(back.inbox[0].energy), Bits(v));
    ASSERT_EQ(restored.radio.Queue().size(), 1u);
    EXPECT_EQ(Bits(restored.radio.Queue()[0].energy), Bits(v));
    EXPECT_EQ(read.settings, info.settings);
    EXPECT_EQ(CheckpointText(restored, read), text);
  }
}

TEST(Checkpoint, BusyWorldRestoresAndStepsAlike) {
  BusyRun run;
  run.Iterate(1500);
  World& world = *run.world;

  bool leader = false, mates = false, adversary = false, wire = false;
  for (const auto& t : world.Things()) {
    if (const auto* bot = dynamic_cast<const CPrey*>(t.get())) leader |= bot->leader;
    mates |= !t->swarm_members.empty();
    adversary |= t->Type() == ttAdversary;
    wire |= t->Type() == ttPLine;
  }
  ASSERT_TRUE(leader && mates && adversary && wire);
  ASSERT_FALSE(world.radio.Queue().empty());
  // Offspring right after the checkpoint, and an adversary that has a bot in
  // front of it, close enough to chase.
  CThing* rich = nullptr;
  for (const auto& t : world.Things())
    if (t->Type() == ttBot) rich = t.get();
  rich->energy = 60.0;
  CHunter* hunter = world.Emplace<CHunter>(rich->Location() - CVector2D(60, 0), kHunterRadius, 0.0);
  hunter->heading_degrees = 0.0;

  CheckpointInfo info;
  info.controls = run.driver.controls;
  info.window_width = run.driver.window_width;
  info.window_field_height = run.driver.window_field_height;
  const std::string text = CheckpointText(world, info);

  // Another seed and the wall clock: everything must come from the text.
  auto restored = std::make_unique<World>(99);
  CheckpointInfo read;
  ReadCheckpoint(text, *restored, read);
  ASSERT_EQ(FirstDifference(CheckpointText(*restored, read), text), "");
  ASSERT_NE(dynamic_cast<SimulatedClock*>(restored->clock.get()), nullptr);
  // Each thing is found again by the serial the file names it by, and its
  // handle in the restored world resolves, through steps as long as it lives.
  std::vector<std::pair<std::uint64_t, ThingHandle>> handles;
  for (const auto& t : world.Things()) {
    CThing* back = restored->FindSerial(t->Serial());
    ASSERT_NE(back, nullptr) << "serial " << t->Serial();
    handles.emplace_back(t->Serial(), ThingHandle(back));
    EXPECT_EQ(restored->Find(handles.back().second), back);
  }
  // Whether a leader's rows are counted depends on its folder being there.
  TempDir other;
  PrepareLearningFolder(other.path());
  Driver driver(*restored, other.path(), read.window_width, read.window_field_height);
  driver.controls = read.controls;
  driver.Resume();

  bool chased = false, reproduced = false;
  for (int i = 1; i <= 300; ++i) {
    run.Iterate(1);
    driver.Iteration();
    SimClock(*restored).IterationCompleted();
    for (const auto& t : restored->Things()) {
      chased |= t->Type() == ttAdversary && t->Color() == colors::clSilver;
      reproduced |= t->num_times_reproduced > 0;
    }
    if (i % 25 == 0 || i < 5) {
      ASSERT_EQ(FirstDifference(State(world), State(*restored)), "") << "iteration " << i;
    }
  }
  EXPECT_TRUE(chased);
  EXPECT_TRUE(reproduced);
  EXPECT_EQ(restored->LastSerial(), world.LastSerial());
  for (const auto& [serial, handle] : handles) EXPECT_EQ(restored->Find(handle), restored->FindSerial(serial));
}

TEST(Checkpoint, DamagedOrForeignTextIsRefusedWithItsLine) {
  auto world = MakeTestWorld();
  world->Emplace<CPrey>(CVector2D(100, 100), kBotRadius, 0.0);
  world->Emplace<CHunter>(CVector2D(200, 100), kHunterRadius, 0.0);
  world->Emplace<CPowerLine>(CVector2D(400, 0), kPowerLineRadius, kPi * 0.5);
  world->Emplace<CBattery>(CVector2D(120, 100), kBatteryRadius, kPi * 0.5);
  for (int i = 0; i < 3; ++i) world->SingleStep();
  CheckpointInfo info;
  info.files.swarm_files_final_below = 5;
  info.files.swarm_files = {{1, 10}, {4, 20}};
  const std::string text = CheckpointText(*world, info);
  ASSERT_FALSE(world->radio.Queue().empty());

  // 1-based line of the first line that starts with `prefix`, and that line.
  auto line_of = [&](const std::string& prefix, int nth = 1) {
    int line = 1;
    for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1, ++line)
      if (text.compare(at, prefix.size(), prefix) == 0 && --nth == 0) return line;
    return -1;
  };
  auto replace_line = [&](int line, const std::string& with) {
    std::size_t at = 0;
    for (int i = 1; i < line; ++i) at = text.find('\n', at) + 1;
    return text.substr(0, at) + with + text.substr(text.find('\n', at));
  };
  // The text with its checksum made again, as by someone who edits values
  // on purpose: only the values themselves can be refused.
  auto reseal = [](std::string edited) {
    const std::size_t end = edited.rfind("end ");
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < end; ++i) h = (h ^ static_cast<unsigned char>(edited[i])) * 0x100000001b3ull;
    char sum[17];
    std::snprintf(sum, sizeof sum, "%016llx", static_cast<unsigned long long>(h));
    return edited.substr(0, end) + "end " + sum + "\n";
  };
  auto resealed = [&](const std::string& prefix, const std::string& with) {
    return reseal(replace_line(line_of(prefix), with));
  };
  const int lines = line_of("end ");
  const std::string cut = text.substr(0, text.size() / 2);
  const int cut_line = static_cast<int>(std::count(cut.begin(), cut.end(), '\n')) + 1;

  struct Case {
    const char* name;
    std::string text;
    int line;
    const char* message;
  };
  const Case cases[] = {
      {"empty", "", 1, "not a swarmfield checkpoint"},
      {"foreign", "index\tid\ttype\n0\t1\tttBot\n", 1, "not a swarmfield checkpoint"},
      {"newer", replace_line(1, "swarmfield-checkpoint 4"), 1, "version 4; this program reads versions 1 to 3"},
      {"before the first", replace_line(1, "swarmfield-checkpoint 0"), 1, "version 0;"},
      {"line ends of another system", std::regex_replace(text, std::regex("\n"), "\r\n"), 1, "\\x0d' is not"},
      {"misspelt", replace_line(line_of("energy "), "enrgy 0x1p+0"), line_of("energy "), "expected 'energy'"},
      {"bad number", replace_line(line_of("energy "), "energy 0x1.zzp+0"), line_of("energy "),
       "'0x1.zzp+0' is not a hexadecimal number"},
      {"decimal number", replace_line(line_of("heading "), "heading 1.5"), line_of("heading "), "is not"},
      {"bad switch", replace_line(line_of("draw_sonar "), "draw_sonar 2"), line_of("draw_sonar "), "0 or 1"},
      {"extra value", replace_line(2, "tick 2 3"), 2, "unexpected '3'"},
      {"stray space", replace_line(2, "tick  2"), 2, "empty field"},
      {"too large", replace_line(2, "tick 4294967296"), 2, "not an integer in range"},
      {"id beyond the wrap", replace_line(line_of("next_thing_id "), "next_thing_id 1000"),
       line_of("next_thing_id "), "1000 is outside 0 … 999"},
      {"born before the clock", replace_line(line_of("birth_time "), "birth_time -1"), line_of("birth_time "),
       "outside"},
      {"unknown kind", replace_line(line_of("thing "), "thing robot 1"), line_of("thing "), "'robot' is not a kind"},
      // What the file holds is shown escaped, never sent to the terminal as it is.
      {"escape in a word", replace_line(line_of("thing "), "thing \x1b[2Jbot 1"), line_of("thing "),
       "'\\x1b[2Jbot' is not a kind"},
      {"escape in a name", replace_line(2, "\x1b]0;x\x07 2"), 2, "found '\\x1b]0;x\\x07'"},
      {"escape after the values", replace_line(2, "tick 2 \x9b"), 2, "unexpected '\\x9b'"},
      {"serial twice", replace_line(line_of("thing ", 2), "thing adversary 1"), line_of("thing ", 2),
       "serial 1 is used twice"},
      {"serial beyond", replace_line(line_of("thing "), "thing bot 99"), line_of("thing "), "outside"},
      {"fewer fans", replace_line(line_of("fans "), "fans 7"), line_of("fans "), "7 fans"},
      {"swarm files out of order", replace_line(line_of("swarm_file ", 2), "swarm_file 1 5"),
       line_of("swarm_file ", 2), "out of order"},
      {"bad quoted text", replace_line(line_of("settings "), "settings 1\nsetting out \"a\\x4\""),
       line_of("settings ") + 1, "not a quoted text"},
      {"cut short", cut, cut_line, ""},
      // Values no run makes, in files whose checksum was made again.
      {"range not a number", resealed("sensor_range ", "sensor_range nan:7ff8000000000000"), line_of("sensor_range "),
       "sensor_range: a value that is not a finite number"},
      {"spread infinite", resealed("sensor_combined_spread_angle ", "sensor_combined_spread_angle inf"),
       line_of("sensor_combined_spread_angle "), "not a finite number"},
      {"energy not a number", resealed("energy ", "energy nan:fff8000000000000"), line_of("energy "),
       "energy: a value that is not a number or +inf, which no run makes"},
      {"energy +inf", resealed("energy ", "energy inf"), line_of("energy "), "not a number or +inf"},
      {"motion infinite", resealed("wander ", "wander 0x1p+0 0x1p+0 0x1p+0 -inf"), line_of("wander "),
       "wander: a value that is not a finite number"},
      {"prototype not a number", resealed("bot_prototype ", "bot_prototype 0x1p+0 0x1p+0 0x1p+0 0x1p+0 0x1p+0 nan:7ff8000000000000 0"),
       line_of("bot_prototype "), "not a finite number"},
      {"negative radius", resealed("radius ", "radius -0x1p+0"), line_of("radius "), "radius: a value that is negative"},
      {"negative id", resealed("id ", "id -1"), line_of("id "), "-1 is outside 0 … 999"},
      {"id beyond the wrap", resealed("id ", "id 1000"), line_of("id "), "1000 is outside 0 … 999"},
      {"no swarm state", resealed("swarm_state ", "swarm_state 5"), line_of("swarm_state "), "outside 0 … 4"},
      {"no table row", resealed("action ", "action 12"), line_of("action "), "12 is outside 0 … 11"},
      {"mate not an id", resealed("swarm_members ", "swarm_members 1 1000"), line_of("swarm_members "),
       "swarm_members: more than 4 or an id outside"},
      {"five mates", resealed("swarm_members ", "swarm_members 5 1 2 3 4 5"), line_of("swarm_members "),
       "more than 4"},
      {"swarm number not handed out", resealed("swarm_number ", "swarm_number 1"), line_of("swarm_number "),
       "1 is outside 0 … 0"},
      {"leader without a number", resealed("leader ", "leader 1"), line_of("leader "), "leader without a swarm number"},
      {"negative count", resealed("step_count ", "step_count -1"), line_of("step_count "), "outside"},
      {"negative reproductions", resealed("reproductions ", "reproductions -3"), line_of("reproductions "), "outside"},
      {"negative deaths", resealed("bot_deaths ", "bot_deaths -1"), line_of("bot_deaths "), "outside"},
      {"death beyond the ticks", resealed("last_bot_death_tick ", "last_bot_death_tick 4294967296"),
       line_of("last_bot_death_tick "), "is not a tick"},
      {"death tick not a number", resealed("last_bot_death_tick ", "last_bot_death_tick x"),
       line_of("last_bot_death_tick "), "'x' is not"},
      {"final below nothing", resealed("swarm_files_final_below ", "swarm_files_final_below -1"),
       line_of("swarm_files_final_below "), "outside"},
      {"more things than written", replace_line(line_of("things "), "things 1000000000"), line_of("radio "),
       "expected 'thing'"},
      {"a value changed", replace_line(2, "tick 3"), lines, "checksum does not match"},
      {"text after the end", text + "more\n", lines + 1, "after the end"},
      {"no line end", text.substr(0, text.size() - 1), lines, "no line end"},
  };
  for (const Case& c : cases) {
    World fresh;
    CheckpointInfo read;
    try {
      ReadCheckpoint(c.text, fresh, read);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const CheckpointError& e) {
      EXPECT_EQ(e.line(), c.line) << c.name << ": " << e.what();
      const std::string what = e.what();
      EXPECT_TRUE(what.starts_with("line " + std::to_string(c.line) + ": ")) << c.name << ": " << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << c.name << ": " << what;
    }
  }

  // What a run can make is read: an energy that costs overflowed to -inf,
  // a negative range from a best bot's file, a location past every number.
  for (const auto& [prefix, with] : {std::pair{"energy ", "energy -inf"}, {"sensor_range ", "sensor_range -0x1p+4"},
                                     {"location ", "location inf nan:7ff8000000000000"}}) {
    World fresh;
    CheckpointInfo read;
    EXPECT_NO_THROW(ReadCheckpoint(resealed(prefix, with), fresh, read)) << with;
  }
}

TEST(Checkpoint, OutputFilesAreMeasuredCheckedAndCutBack) {
  TempDir dir;
  World world;
  world.output_dir = dir.path();
  PrepareLearningFolder(dir.path());
  const fs::path learning = dir / kLearningFolderName;
  // Leaders of files 1, 12 and 9 (whose file is gone); 5 was led and is final.
  world.swarm_counter = 12;
  for (const int number : {12, 1, 9}) {
    CPrey* bot = world.Emplace<CPrey>(CVector2D(100, 100), kBotRadius, 0.0);
    bot->leader = true;
    bot->swarm_number = number;
  }
  world.Emplace<CPrey>(CVector2D(200, 100), kBotRadius, 0.0)->swarm_number = 5;
  WriteFile(dir / "statistics.txt", "header\nrow 1\n");
  WriteFile(learning / "SwarmFile_1.txt", "one");
  WriteFile(learning / "SwarmFile_5.txt", "five, final");
  WriteFile(learning / "SwarmFile_12.txt", "twelve");
  WriteFile(learning / "SwarmFile_012.txt", "not a name the run writes");
  WriteFile(learning / "notes.txt", "the user's");
  const OutputFileLengths lengths = MeasureOutputFiles(world);
  EXPECT_EQ(lengths.statistics, 13u);
  EXPECT_EQ(lengths.sensor_data, std::nullopt);
  EXPECT_EQ(lengths.swarm_files_final_below, 13);
  using Listed = std::vector<std::pair<int, std::optional<std::uint64_t>>>;
  EXPECT_EQ(lengths.swarm_files, (Listed{{1, 3u}, {9, std::nullopt}, {12, 6u}}));
  EXPECT_EQ(CheckOutputFiles(dir.path(), lengths), std::nullopt);

  // What the run wrote after the checkpoint.
  WriteFile(dir / "statistics.txt", "header\nrow 1\nrow 2 torn");
  WriteFile(learning / "SwarmFile_9.txt", "nine, reopened");
  WriteFile(learning / "SwarmFile_12.txt", "twelve and more");
  WriteFile(learning / "SwarmFile_13.txt", "started later");
  EXPECT_EQ(CheckOutputFiles(dir.path(), lengths), std::nullopt);
  EXPECT_EQ(CutOutputFiles(dir.path(), lengths), std::nullopt);
  EXPECT_EQ(ReadFile(dir / "statistics.txt"), "header\nrow 1\n");
  EXPECT_EQ(ReadFile(learning / "SwarmFile_12.txt"), "twelve");
  EXPECT_EQ(ReadFile(learning / "SwarmFile_1.txt"), "one");
  EXPECT_EQ(ReadFile(learning / "SwarmFile_5.txt"), "five, final");
  EXPECT_FALSE(fs::exists(learning / "SwarmFile_9.txt"));
  EXPECT_FALSE(fs::exists(learning / "SwarmFile_13.txt"));
  EXPECT_TRUE(fs::exists(learning / "SwarmFile_012.txt"));
  EXPECT_TRUE(fs::exists(learning / "notes.txt"));

  // As a version 1 file is read, nothing is final: every file not listed goes.
  OutputFileLengths all_listed = lengths;
  all_listed.swarm_files_final_below = 0;
  EXPECT_EQ(CutOutputFiles(dir.path(), all_listed), std::nullopt);
  EXPECT_FALSE(fs::exists(learning / "SwarmFile_5.txt"));
  EXPECT_TRUE(fs::exists(learning / "SwarmFile_1.txt"));
  EXPECT_TRUE(fs::exists(learning / "SwarmFile_012.txt"));

  // Without swarm files the folder is nobody's: nothing listed, nothing goes.
  world.learning_files = false;
  const OutputFileLengths without = MeasureOutputFiles(world);
  EXPECT_TRUE(without.swarm_files.empty());
  WriteFile(learning / "SwarmFile_40.txt", "someone else's");
  EXPECT_EQ(CutOutputFiles(dir.path(), without), std::nullopt);
  EXPECT_TRUE(fs::exists(learning / "SwarmFile_40.txt"));

  // Files that are no longer as long, or no longer there, are named.
  WriteFile(learning / "SwarmFile_12.txt", "tw");
  const auto shorter = CheckOutputFiles(dir.path(), lengths);
  ASSERT_TRUE(shorter);
  EXPECT_NE(shorter->find("SwarmFile_12.txt: 2 bytes, shorter than the checkpoint's 6"), std::string::npos) << *shorter;
  fs::remove(dir / "statistics.txt");
  const auto missing = CheckOutputFiles(dir.path(), lengths);
  ASSERT_TRUE(missing);
  EXPECT_NE(missing->find("statistics.txt: missing"), std::string::npos) << *missing;
}

// Leaderships come and go all run long; a checkpoint names only the files
// of the leaders it finds, so its size does not follow the files made.
TEST(Checkpoint, ManyLeadershipsLaterTheCheckpointIsNoBigger) {
  TempDir dir;
  World world;
  world.output_dir = dir.path();
  PrepareLearningFolder(dir.path());
  CPrey* bots[] = {world.Emplace<CPrey>(CVector2D(100, 100), kBotRadius, 0.0),
                   world.Emplace<CPrey>(CVector2D(300, 100), kBotRadius, 0.0)};
  // The bots take turns to lead, each leadership a file with a row.
  auto leaderships = [&](int n) {
    for (int i = 0; i < n; ++i) {
      CPrey* next = bots[world.swarm_counter % 2];
      CPrey* other = bots[(world.swarm_counter + 1) % 2];
      world.swarm_counter += 1;
      next->swarm_number = world.swarm_counter;
      next->leader = true;
      next->swarm_file.Create(world, world.output_dir, next->swarm_number);
      next->swarm_file.AppendRows(world, world.output_dir, next->swarm_number, next->behavior);
      other->leader = false;
      other->swarm_file.Close(world);
    }
    bots[world.swarm_counter % 2]->leader = true;  // both lead at the checkpoint
  };
  auto checkpoint = [&] {
    CheckpointInfo info;
    info.files = MeasureOutputFiles(world);
    return std::pair{CheckpointText(world, info), info};
  };
  auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
  auto folder = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir / kLearningFolderName))
      files[entry.path().filename().string()] = ReadFile(entry.path());
    return files;
  };

  leaderships(10);
  const auto [after10, info10] = checkpoint();
  leaderships(190);
  const auto [after200, info200] = checkpoint();
  ASSERT_EQ(folder().size(), 200u);
  EXPECT_EQ(info200.files.swarm_files.size(), 2u);
  EXPECT_EQ(info200.files.swarm_files_final_below, 201);
  EXPECT_EQ(lines(after200), lines(after10));
  // Only numbers that gained a digit: the counter, the bound, and the two
  // leaders' numbers and file lengths.
  EXPECT_LE(after200.size(), after10.size() + 16);

  // What came after the checkpoint goes again, and the folder is as it was.
  const auto at_checkpoint = folder();
  for (CPrey* bot : bots) bot->swarm_file.AppendRows(world, world.output_dir, bot->swarm_number, bot->behavior);
  leaderships(3);
  for (CPrey* bot : bots) bot->swarm_file.Release(world);
  ASSERT_NE(folder(), at_checkpoint);
  EXPECT_EQ(CheckOutputFiles(dir.path(), info200.files), std::nullopt);
  EXPECT_EQ(CutOutputFiles(dir.path(), info200.files), std::nullopt);
  EXPECT_EQ(folder(), at_checkpoint);
}

TEST(Checkpoint, FilesAreReplacedAtomically) {
  TempDir dir;
  const fs::path file = dir / "c";
  EXPECT_EQ(WriteFileAtomically(file, "first\n"), std::nullopt);
  EXPECT_EQ(WriteFileAtomically(file, "second\n"), std::nullopt);
  EXPECT_EQ(ReadFile(file), "second\n");
  EXPECT_FALSE(fs::exists(dir / "c.tmp"));
  // A temporary file left by a kill is replaced.
  WriteFile(dir / "c.tmp", "half");
  EXPECT_EQ(WriteFileAtomically(file, "third\n"), std::nullopt);
  EXPECT_EQ(ReadFile(file), "third\n");

  // A link, a device or a folder at the file or at its temporary is neither
  // replaced nor removed nor written through: the old file stays, the reason
  // is told.
  WriteFile(dir / "target", "keep");
  enum What { kLink, kDevice, kFolder };
  const struct {
    const char* at;
    What what;
    const char* message;
  } in_the_way[] = {
      {"c", kLink, "c: is a symbolic link"},      {"c.tmp", kLink, "c.tmp: is a symbolic link"},
      {"c", kDevice, "c: is not a regular file"}, {"c.tmp", kDevice, "c.tmp: is not a regular file"},
      {"c.tmp", kFolder, "c.tmp: is a folder"},
  };
  for (const auto& c : in_the_way) {
    SCOPED_TRACE(c.message);
    const fs::path at = dir / c.at;
    fs::rename(file, dir / "saved");
    if (c.at == std::string("c.tmp")) fs::rename(dir / "saved", file);
    if (c.what == kLink) fs::create_symlink(dir / "target", at);
    if (c.what == kFolder) fs::create_directory(at);
    // The null device's numbers: a node like those in /dev, as root makes one.
    if (c.what == kDevice && ::mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
      if (fs::exists(dir / "saved")) fs::rename(dir / "saved", file);
      continue;
    }
    const auto type = fs::symlink_status(at).type();
    const auto problem = WriteFileAtomically(file, "fourth\n");
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find(c.message), std::string::npos) << *problem;
    EXPECT_EQ(fs::symlink_status(at).type(), type);
    EXPECT_EQ(ReadFile(dir / "target"), "keep");
    fs::remove(at);
    if (fs::exists(dir / "saved")) fs::rename(dir / "saved", file);
    EXPECT_EQ(ReadFile(file), "third\n");
  }

  EXPECT_THROW(ReadCheckpointFile(dir / "missing"), CheckpointError);
  EXPECT_THROW(ReadCheckpointFile(dir.path()), CheckpointError);
}

TEST(Checkpoint, AFileOfTheFirstVersionListsEverySwarmFileAsItsOwn) {
  // Written before the checkpoints named only the files that can grow: the
  // same world, every file of the folder listed and none final.
  const fs::path corpus = fs::path(__FILE__).parent_path().parent_path() / "fuzz/corpus/checkpoint_fuzz";
  World old_world, world;
  CheckpointInfo old_info, info;
  ReadCheckpoint(ReadCheckpointFile(corpus / "busy_world_v1"), old_world, old_info);
  ReadCheckpoint(ReadCheckpointFile(corpus / "busy_world"), world, info);
  EXPECT_EQ(old_info.files.swarm_files_final_below, 0);
  EXPECT_EQ(info.files.swarm_files_final_below, 2);
  EXPECT_EQ(old_info.files.swarm_files, info.files.swarm_files);
  old_info.files = info.files;
  EXPECT_EQ(FirstDifference(CheckpointText(old_world, old_info), CheckpointText(world, info)), "");
}

TEST(Checkpoint, AFileOfTheSecondVersionHasNoBirthsOrDeaths) {
  // Written before the checkpoints kept the births and deaths: the same
  // world, counted from nothing but its reproductions.
  const fs::path corpus = fs::path(__FILE__).parent_path().parent_path() / "fuzz/corpus/checkpoint_fuzz";
  World old_world, world;
  CheckpointInfo old_info, info;
  ReadCheckpoint(ReadCheckpointFile(corpus / "busy_world_v2"), old_world, old_info);
  ReadCheckpoint(ReadCheckpointFile(corpus / "busy_world"), world, info);
  EXPECT_EQ(old_world.counters, PopulationCounters{});
  EXPECT_EQ(FirstDifference(CheckpointText(old_world, old_info), CheckpointText(world, info)), "");
}

TEST(Checkpoint, BirthsAndDeathsReadBack) {
  World world;
  world.counters = {3, 7, 5, 2, 4294967295u};
  const std::string text = CheckpointText(world, {});
  World read;
  CheckpointInfo info;
  ReadCheckpoint(text, read, info);
  EXPECT_EQ(read.counters, world.counters);
}

TEST(Checkpoint, AFileOfThisVersionReadsBackToTheSameBytes) {
  // A checkpoint written by the runner and kept with the fuzz seeds: a change
  // of the format that forgets the version number breaks this test.
  const fs::path file = fs::path(__FILE__).parent_path().parent_path() / "fuzz/corpus/checkpoint_fuzz/busy_world";
  const std::string text = ReadCheckpointFile(file);
  World world;
  CheckpointInfo info;
  ReadCheckpoint(text, world, info);
  EXPECT_EQ(world.Things().size(), 7u);
  EXPECT_EQ(info.Setting("counts"), "ticks");
  EXPECT_EQ(info.Setting("done"), "12");
  EXPECT_EQ(FirstDifference(CheckpointText(world, info), text), "");
}

// The desktop program runs in the user's locale (Qt takes it at start): a
// decimal comma there must not change the file.
TEST(Checkpoint, TheTextIsTheSameInACommaLocale) {
  TempDir dir;
  const fs::path locales = MakeCommaLocale(dir.path());
  if (locales.empty()) GTEST_SKIP() << "localedef cannot build " << kCommaLocale;
  auto world = MakeTestWorld();
  world->Emplace<CPrey>(CVector2D(100.25, 0.1), kBotRadius, 1.5)->energy = 0.5;
  CheckpointInfo info;
  info.settings = {{"field", "942x479"}};
  const std::string plain = CheckpointText(*world, info);

  ::setenv("LOCPATH", locales.c_str(), 1);
  const std::string before = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, kCommaLocale), nullptr);
  char comma[16];
  std::snprintf(comma, sizeof comma, "%.1f", 0.5);
  const std::string text = CheckpointText(*world, info);
  World restored;
  CheckpointInfo read;
  bool accepted = true;
  try {
    ReadCheckpoint(text, restored, read);
  } catch (const CheckpointError&) {
    accepted = false;
  }
  std::setlocale(LC_ALL, before.c_str());
  ::unsetenv("LOCPATH");
  ASSERT_EQ(std::string(comma), "0,5") << "the locale has a decimal comma";
  EXPECT_EQ(FirstDifference(text, plain), "");
  EXPECT_TRUE(accepted);
  EXPECT_EQ(FirstDifference(CheckpointText(restored, read), plain), "");
}
