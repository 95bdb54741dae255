// The model's parameters: the registry, each parameter reaching the model,
// --set and [model] with their refusals, checkpoints and sweeps.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "Batch.h"
#include "RunnerFixture.h"
#include "TestWorld.h"
#include "base/ModelParameters.h"
#include "bot/LearningFiles.h"
#include "environment/Hunter.h"
#include "sim/Checkpoint.h"
#include "sim/Driver.h"
#include "sim/Scenario.h"

namespace {

// Five bots near two energy sources, an adversary and a wire, as in
// examples/swarms.scn, and a few more sources.
constexpr const char* kScenario =
    "bot 200 200 0\nbot 240 210 1.5\nbot 220 260 3.0\nbot 300 240 4.5\nbot 260 300 0.5\n"
    "nrg 250 250\nnrg 350 200 energy=20\nnrg 230 230 energy=60\nadversary 320 280 3.14159\nwire 500 0\n";

// Totals read from the world after the last tick of a run. A parameter counts as reaching the
// model when one of these fields differs between two runs, so they are plain sums over the world
// with no averages: a change in one bot, or in how many there are, moves the sum.
struct Outcome {
  int swarms = 0;
  int bots = 0;
  int adversaries = 0;
  int sources = 0;
  int reproductions = 0;
  int statistics_rows = 0;
  double bot_energy = 0.0;
  double positions = 0.0;
  double table = 0.0;     // every bot's table probabilities and rewards
  double reference = 0.0; // every bot's reference reward
  double bot_sensor_range = 0.0;
  double adversary_energy = 0.0;
};

class CountSamples : public DriverListener {
 public:
  // The driver gets only a pointer to this listener, so the object must outlive every iteration it
  // is to count.
  void StatisticsSampled(const StatisticsSample&) override { ++samples; }
  int samples = 0;
};

// A short run of the model with every hook on, in the given reward mode.
Outcome RunModel(const ModelParameters& model, RewardMode mode, int ticks = 400) {
  auto world = MakeTestWorld(5);
  // The model goes into the world before the driver is built and constructed, so values used while
  // the world is first filled, such as the initial ones, already come from it.
  world->model = model;
  world->learning_files = false;
  world->validate_index_after_step = false;  // many runs: the grids have tests of their own
  Driver driver(*world, TestWorldFolder(), 942, 479);
  CountSamples samples;
  driver.listener = &samples;
  driver.controls.auto_pop_bots = true;
  driver.controls.auto_pop_adversaries = true;
  driver.Construct();
  for (const ScenarioEntry& e : ParseScenario(kScenario, "test.scn")) PlaceScenarioEntry(driver, e);
  // Only rmClassical makes a switch here, after the scenario's bots are in place; with any other
  // mode the world stays in the mode it started in.
  if (mode == rmClassical) SwitchRewardMode(*world, rmClassical, TestWorldFolder());
  // The loop below uses this pointer unchecked, so the test world has to come with a
  // SimulatedClock; for another kind of clock the cast would give null.
  auto* clock = dynamic_cast<SimulatedClock*>(world->clock.get());
  for (int i = 0; i < ticks; ++i) {
    driver.Iteration();
    // The clock is told of each tick by hand, once per iteration and after it, so both runs of a
    // comparison see the same sequence of times.
    clock->IterationCompleted();
  }
  Outcome o;
  o.swarms = world->swarm_counter;
  o.reproductions = world->counters.reproductions;
  o.statistics_rows = samples.samples;
  for (const auto& t : world->Things()) {
    // Coordinates and headings of everything in the world, sources included, go into one number.
    // The mixed units do no harm, because the sum is only ever compared with that of another run.
    o.positions += t->Location().x() + t->Location().y() + t->heading;
    switch (t->Type()) {
      case ttBot:
        ++o.bots;
        o.bot_energy += t->energy;
        o.reference += t->behavior.reference_reward;
        o.bot_sensor_range += t->sensor_range;
        // Adding all three columns lets one quantity serve parameters of both reward modes:
        // reward_step is looked for here in the default mode and preference_rate in the classical
        // one.
        for (const TableRow& r : t->behavior.table) o.table += r.prob + r.reward + r.preference;
        break;
      case ttAdversary:
        ++o.adversaries;
        o.adversary_energy += t->energy;
        break;
      case ttBattery: ++o.sources; break;
      default: break;
    }
  }
  // Everything in the outcome is a copied number, and it is all read before the driver takes the
  // world down.
  driver.Destroy();
  return o;
}

}  // namespace

TEST(ModelParameters, TableNamesEveryParameterOnceWithItsDefault) {
  const auto& table = ModelParameterTable();
  EXPECT_GE(table.size(), 20u);
  std::set<std::string> names;
  const ModelParameters defaults;
  for (const ModelParameter& p : table) {
    // The insert reports false for a name already in the set, which is how a duplicate row shows.
    EXPECT_TRUE(names.insert(p.name).second) << p.name;
    // Addresses are compared, so the lookup must hand back the table's own entry and not a copy.
    // This is also why the loop takes each entry by reference.
    EXPECT_EQ(FindModelParameter(p.name), &p);
    EXPECT_EQ(p.Check(p.Get(defaults)), std::nullopt) << p.name;
    // The default's text reads back as the very same bits.
    double read = 0.0;
    ASSERT_EQ(ParseModelValue(p, p.DefaultText(), read), std::nullopt) << p.name;
    // Comparing bits is stricter than ==, which takes 0.0 and -0.0 as equal. Text written with too
    // few digits would fail here as well.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(read), std::bit_cast<std::uint64_t>(p.Get(defaults))) << p.name;
    // Setting the default's text leaves the model the default one.
    ModelParameters model;
    ASSERT_EQ(SetModelParameter(model, std::string(p.name) + "=" + p.DefaultText()), std::nullopt);
    // The whole model is compared, so an assignment that also touched some other field would be
    // caught.
    EXPECT_TRUE(model == defaults) << p.name;
  }
  // The literals they replace, bit for bit.
  EXPECT_EQ(defaults.turn_angle, kDefaultRotateAngle);
  EXPECT_EQ(defaults.move_distance, kDefaultMoveDist);
  // Multiplying by 2 and by 0.5 is exact in binary floating point, so the product is kPi to the
  // last bit and exact equality is fair.
  EXPECT_EQ(defaults.sensor_spread, 2.0 * kPi * 0.5);
  EXPECT_EQ(defaults.radio_range, WirelessCom::kRange);
  EXPECT_EQ(static_cast<std::size_t>(defaults.inbox_cap), WirelessCom::kInboxCapacity);
  EXPECT_EQ(defaults.readings_reach, CSensorArray::kReadingReach);
  EXPECT_EQ(FindModelParameter("no_such_thing"), nullptr);
}

TEST(ModelParameters, BadValuesAreRefusedNamingTheParameter) {
  struct Case {
    const char* assignment;
    // Searched for inside the reported problem, so a row may give only the start of it: the nan
    // and 1e999 rows leave out the quoted value.
    const char* message;
  } cases[] = {
      {"radio_range=-1", "radio_range must be from 0 to 1000000, got -1"},
      {"radio_range=1.5", "radio_range must be a whole number, got 1.5"},
      {"radio_range=", "radio_range must be a number, got ''"},
      {"nrg_leak=inf", "nrg_leak must be a finite number, got 'inf'"},
      {"nrg_leak=nan", "nrg_leak must be a finite number"},
      {"nrg_leak=1e999", "nrg_leak must be a finite number"},
      {"nrg_leak=+1", "nrg_leak must be a number, got '+1'"},
      {"nrg_leak=0x10", "nrg_leak must be a number, got '0x10'"},
      {"nrg_leak=1 ", "nrg_leak must be a number, got '1 '"},
      {"turn_angle=0", "turn_angle must be above 0 and at most 7, got 0"},
      {"reward_step=1.5", "reward_step must be from 0 to 1, got 1.5"},
      {"adversary_interval=0", "adversary_interval must be from 1 to 2147483647, got 0"},
      {"statistics_interval=2147483648", "statistics_interval must be from 1 to 2147483647"},
      {"frobnicate=1", "unknown model parameter 'frobnicate'"},
      {"radio_range", "expected NAME=VALUE, got 'radio_range'"},
  };
  // The rows go through the refusals in turn. 1e999 is too large for a double and is refused as
  // not finite, not as out of range; 2147483648 is one more than the largest 32-bit int; and '1 '
  // fails because the whole text must be the number, trailing space included.
  for (const Case& c : cases) {
    ModelParameters model;
    const auto problem = SetModelParameter(model, c.assignment);
    ASSERT_TRUE(problem) << c.assignment;
    EXPECT_NE(problem->find(c.message), std::string::npos) << c.assignment << ": " << *problem;
    // Each case starts from a fresh model, so comparing with a default one shows that nothing was
    // written before the refusal.
    EXPECT_TRUE(model == ModelParameters{}) << "a refused value changes nothing: " << c.assignment;
  }
  ModelParameters model;
  // A minus sign and an exponent are both accepted where the range allows the value: -2.5e1 is
  // -25.
  EXPECT_EQ(SetModelParameter(model, "energy_threshold=-2.5e1"), std::nullopt);
  EXPECT_EQ(model.energy_threshold, -25.0);
}

// Each parameter, set away from its default, changes what a short run
// makes of the world, through the quantity its row names.
TEST(ModelParameters, EachParameterReachesTheModel) {
  using Quantity = std::function<double(const Outcome&)>;
  const Quantity swarms = [](const Outcome& o) { return o.swarms; };
  const Quantity bots = [](const Outcome& o) { return o.bots; };
  const Quantity adversaries = [](const Outcome& o) { return o.adversaries; };
  const Quantity sources = [](const Outcome& o) { return o.sources; };
  const Quantity reproductions = [](const Outcome& o) { return o.reproductions; };
  const Quantity rows = [](const Outcome& o) { return o.statistics_rows; };
  const Quantity energy = [](const Outcome& o) { return o.bot_energy; };
  const Quantity positions = [](const Outcome& o) { return o.positions; };
  const Quantity table = [](const Outcome& o) { return o.table; };
  const Quantity reference = [](const Outcome& o) { return o.reference; };
  const Quantity sensor_range = [](const Outcome& o) { return o.bot_sensor_range; };
  const Quantity adversary_energy = [](const Outcome& o) { return o.adversary_energy; };
  struct Row {
    const char* name;
    // Must pass the parameter's own check and differ from the value in the base model; both are
    // asserted before the runs.
    double value;
    Quantity quantity;
    // Rows that leave this out run in the pattern-based mode. preference_rate and reference_rate
    // ask for the classical one.
    RewardMode mode = rmPatternBased;
    // Set in both runs, so that the parameter has something to act on.
    const char* base = nullptr;
  } rows_[] = {
      {"radio_range", 0, swarms},
      {"inbox_cap", 0, swarms},
      {"readings_reach", 20, positions},
      {"sensor_range", 80, sensor_range},
      {"sensor_spread", 1.0, energy},
      {"sensing_cost", 0.2, energy},
      {"move_distance", 9, positions},
      {"turn_angle", 0.2, positions},
      {"move_cost", 0.2, energy},
      {"turn_cost", 0.05, energy},
      {"bot_initial_energy", 40, energy},
      {"reproduction_threshold", 30, reproductions},
      {"parent_keeps", 10, energy, rmPatternBased, "reproduction_threshold=30"},
      {"low_energy_level", 30, energy},
      {"rest_gain", 3, energy},
      {"bot_floor", 15, bots},
      {"energy_threshold", 5, table},
      {"reward_step", 0.05, table},
      {"preference_rate", 0.1, table, rmClassical},
      {"reference_rate", 0.1, reference, rmClassical},
      {"reference_reward", 0.3, reference},
      {"adversary_initial_energy", 80, adversary_energy},
      {"adversary_drain", 0, energy},
      {"adversary_interval", 50, adversaries},
      {"nrg_initial_energy", 30, energy},
      {"nrg_leak", 1, sources},
      {"nrg_feed", 3, energy},
      {"nrg_interval", 3, sources},
      {"initial_nrg", 0, sources},
      {"statistics_interval", 30, rows},
  };
  std::set<std::string> covered;
  for (const Row& row : rows_) {
    SCOPED_TRACE(row.name);
    const ModelParameter* p = FindModelParameter(row.name);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->Check(row.value), std::nullopt);
    ModelParameters base;
    // For parent_keeps, reproduction_threshold=30 goes into both models, so the two runs still
    // differ in parent_keeps alone.
    if (row.base != nullptr) {
      ASSERT_EQ(SetModelParameter(base, row.base), std::nullopt);
    }
    ModelParameters model = base;
    p->Set(model, row.value);
    // Without this, a row whose value equals the default would compare a run with its own repeat
    // and fail below with a misleading message.
    ASSERT_FALSE(model == base);
    // Both runs start from the same test world and scenario, so a difference in the quantity can
    // be put down to the one parameter changed. Two full runs per row are also what makes this
    // test slow.
    const double before = row.quantity(RunModel(base, row.mode));
    const double after = row.quantity(RunModel(model, row.mode));
    // Any difference will do: neither its direction nor its size is checked, since a parameter may
    // act on the quantity through many steps.
    EXPECT_NE(before, after) << row.name << " = " << row.value;
    covered.insert(row.name);
  }
  // A parameter added to the table without a row above fails here, so the list of rows cannot fall
  // behind the registry.
  for (const ModelParameter& p : ModelParameterTable()) EXPECT_TRUE(covered.contains(p.name)) << p.name;
}

TEST(ModelParameters, RadioRangeAndInboxReachTheRadioUnderBothEngines) {
  for (const Engine engine : {Engine::Literal, Engine::Indexed}) {
    WirelessCom radio;
    radio.SetEngine(engine);
    // Thirty packets lie 10 apart on the x axis, at 0 to 290, so with the receiver at the origin
    // the number received tells how far the radio reached. Sender ids run from 1 to 30, which
    // keeps the receiver's id 0 apart from them.
    for (int i = 0; i < 30; ++i) {
      packet p;
      p.sender_id = i + 1;
      p.receiver_id = -1;
      p.origin = CVector2D(10.0 * i, 0.0);
      radio.Send(p);
    }
    std::vector<packet> inbox;
    radio.Receive(inbox, 0, {0.0, 0.0});
    EXPECT_EQ(inbox.size(), 15u);  // origins 0 … 140
    // The vector is reused, so it is emptied before each call to keep the sizes about one call
    // alone. The radio itself is not emptied by receiving: the later calls find the same packets
    // again.
    inbox.clear();
    radio.Receive(inbox, 0, {0.0, 0.0}, 100);
    // The range is exclusive. With 100, the origins 0 to 90 are heard and the packet at exactly
    // 100 is not.
    EXPECT_EQ(inbox.size(), 10u);
    inbox.clear();
    radio.Receive(inbox, 0, {0.0, 0.0}, 1000);
    EXPECT_EQ(inbox.size(), 30u);
    inbox.clear();
    radio.Receive(inbox, 0, {0.0, 0.0}, 0);
    // For the same reason a range of 0 hears nothing, not even the packet sent from the receiver's
    // own position.
    EXPECT_EQ(inbox.size(), 0u);
    inbox.clear();
    radio.Receive(inbox, 0, {0.0, 0.0}, 1000, 7);
    ASSERT_EQ(inbox.size(), 7u);
    // All thirty are in range, but the cap of 7 ends the list at sender 7, so the packets sent
    // later are the ones left out.
    EXPECT_EQ(inbox.back().sender_id, 7);
    inbox.clear();
    radio.Receive(inbox, 0, {0.0, 0.0}, 1000, 500);  // beyond the default capacity
    EXPECT_EQ(inbox.size(), 30u);
  }
}

TEST(ModelParameters, CheckpointRecordsANonDefaultModelOnly) {
  auto world = MakeTestWorld(3);
  world->learning_files = false;
  CheckpointInfo info;
  const std::string plain = CheckpointText(*world, info);
  EXPECT_EQ(plain.find("\nmodel "), std::string::npos) << "a default model keeps the old bytes";

  // One whole-number parameter and one fraction are moved off their defaults. Both have short
  // exact binary forms, so the record's hexadecimal text for them is predictable.
  ASSERT_EQ(SetModelParameter(world->model, "radio_range=90"), std::nullopt);
  ASSERT_EQ(SetModelParameter(world->model, "turn_angle=0.125"), std::nullopt);
  const std::string text = CheckpointText(*world, info);
  ASSERT_NE(text.find("\nmodel "), std::string::npos);
  World back;
  CheckpointInfo back_info;
  ReadCheckpoint(text, back, back_info);
  EXPECT_TRUE(back.model == world->model);

  // One without a model record is the default model, whatever the world held.
  World defaults;
  // The world starts with a value that is not the default, so the read has to reset the model;
  // merely leaving it alone would fail.
  defaults.model.radio_range = 5;
  ReadCheckpoint(plain, defaults, back_info);
  EXPECT_TRUE(defaults.model == ModelParameters{});

  // A damaged record is refused with its line, under a recomputed checksum.
  const auto with_checksum = [](std::string body) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : body) {
      // The cast matters for bytes above 127: where char is signed they would be sign-extended and
      // flip the upper bits of the hash as well.
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001b3ull;
    }
    // Sixteen hexadecimal digits for 64 bits, and the terminating zero.
    char sum[17];
    std::snprintf(sum, sizeof sum, "%016llx", static_cast<unsigned long long>(h));
    return body + "end " + sum + "\n";
  };
  // Cuts the text before its last "end ", so the old checksum line is dropped and the hash covers
  // just what stood before it.
  const std::string body = text.substr(0, text.rfind("end "));
  struct Case {
    // The values are hexadecimal floats: 0x1.68p+6 is 1.40625 times 64, or 90, while 0x1.681p+6 is
    // 90.015625 and so not whole. The inbox_cap and nrg_leak rows rely on the record listing
    // parameters that are still at their defaults; renaming the inbox_cap line gives a second
    // radio_range.
    std::string from, to, message;
  } cases[] = {
      {"parameter radio_range 0x1.68p+6", "parameter radio_range -0x1p+0", "radio_range must be from 0"},
      {"parameter radio_range 0x1.68p+6", "parameter radio_range 0x1.681p+6", "radio_range must be a whole number"},
      {"parameter radio_range 0x1.68p+6", "parameter radio_rang 0x1.68p+6", "'radio_rang' is not a model parameter"},
      {"parameter inbox_cap", "parameter radio_range", "radio_range is given twice"},
      {"parameter nrg_leak", "nrg_leak", "expected 'parameter'"},
  };
  for (const Case& c : cases) {
    std::string damaged = body;
    const auto at = damaged.find(c.from);
    // Guards the cases themselves: if the record's format changes, the text to damage is no longer
    // found and the test says so.
    ASSERT_NE(at, std::string::npos) << c.from;
    damaged.replace(at, c.from.size(), c.to);
    World fresh;
    CheckpointInfo fresh_info;
    try {
      ReadCheckpoint(with_checksum(damaged), fresh, fresh_info);
      ADD_FAILURE() << "accepted: " << c.to;
    } catch (const CheckpointError& e) {
      EXPECT_GT(e.line(), 0);
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

class ModelRunnerTest : public RunnerTest {};

TEST_F(ModelRunnerTest, ParamsListsEveryParameterAndExitsZero) {
  ASSERT_EQ(RunBatch("--params > params.txt 2> errors.txt", dir), 0) << Read("errors.txt");
  const std::string text = Read("params.txt");
  EXPECT_NE(text.find("name"), std::string::npos);
  for (const ModelParameter& p : ModelParameterTable()) {
    // The newline before and the space after tie the match to a whole name at the start of a line,
    // so a name mentioned in another parameter's description is not taken for its row. It also
    // means that a line, the heading, must come before the first row.
    const auto at = text.find(std::string("\n") + p.name + " ");
    ASSERT_NE(at, std::string::npos) << p.name;
    // The match begins on the newline, so the row starts one character later and its length is the
    // distance to the next newline less one.
    const std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    for (const std::string& part : {p.DefaultText(), std::string(p.unit), p.RangeText(), std::string(p.meaning)})
      EXPECT_NE(line.find(part), std::string::npos) << p.name << ": " << part;
  }
  std::filesystem::remove(dir / "params.txt");
  std::filesystem::remove(dir / "errors.txt");
}

// Every parameter set to its default's text gives the bytes of no --set at
// all, under both engines; a value away from it changes the run.
TEST_F(ModelRunnerTest, SettingEveryDefaultKeepsEveryFileAndAnotherValueChangesTheRun) {
  Write("s.scn", kScenario);
  std::string all;
  // One --set for each parameter in the table, all given together to a single run.
  for (const ModelParameter& p : ModelParameterTable()) all += " --set " + std::string(p.name) + "=" + p.DefaultText();
  const std::string run = " --ticks 700 --scenario s.scn --auto-pop-bots --auto-pop-adversaries --quiet";
  // A radio and readings beyond the indexes' cells, and a small inbox.
  const std::string wide = " --set radio_range=300 --set readings_reach=250 --set inbox_cap=5";
  // Holds the output of the first engine for each folder name, for the second engine to be
  // compared with.
  std::map<std::string, std::string> by_engine;
  // Both passes write to the same four folders, so files are compared within a pass, and only the
  // text kept in by_engine carries over from literal to indexed.
  for (const char* engine : {"literal", "indexed"}) {
    const std::string e = std::string(" --engine ") + engine;
    ASSERT_EQ(Run("--out plain --dump-state plain/state.tsv" + run + e), 0) << errors;
    ASSERT_EQ(Run("--out set --dump-state set/state.tsv" + run + e + all), 0) << errors;
    ASSERT_EQ(Run("--out other --dump-state other/state.tsv" + run + e + " --set radio_range=100"), 0) << errors;
    ASSERT_EQ(Run("--out wide --dump-state wide/state.tsv" + run + e + wide), 0) << errors;
    for (const char* file : {"state.tsv", "statistics.txt", "best_prey.txt"})
      EXPECT_EQ(ReadFile(dir / "plain" / file), ReadFile(dir / "set" / file)) << engine << " " << file;
    // Shows that the equality above means something: if --set were ignored, plain and set would
    // match too, but so would plain and other.
    EXPECT_NE(Read("plain/state.tsv"), Read("other/state.tsv")) << engine;
    EXPECT_NE(Read("plain/state.tsv"), Read("wide/state.tsv")) << engine;
    EXPECT_EQ(ReadFile(dir / "plain/Learning_Output/SwarmFile_1.txt"),
              ReadFile(dir / "set/Learning_Output/SwarmFile_1.txt"));
    // The engines agree off the defaults too.
    for (const char* out : {"other", "wide"}) {
      const std::string files = Read(std::string(out) + "/state.tsv") + Read(std::string(out) + "/statistics.txt");
      // On the literal pass the key is new and the text is stored. On the indexed pass the key
      // exists, nothing is replaced, and at->second is still the literal engine's text.
      const auto [at, fresh] = by_engine.try_emplace(out, files);
      if (!fresh) {
        EXPECT_EQ(at->second, files) << out << ": literal and indexed differ";
      }
    }
  }
}

TEST_F(ModelRunnerTest, BadSettingsExitTwoNamingThemAndTheirPlace) {
  Write("unknown.toml", "ticks = 10\n[model]\nradio_range = 100\nbogus = 1\n");
  Write("range.toml", "ticks = 10\n\n[model]\nradio_range = -1\n");
  Write("whole.toml", "ticks = 10\n[model]\nbot_floor = 7.5\n");
  Write("nan.toml", "ticks = 10\n[model]\nnrg_leak = nan\n");
  Write("text.toml", "ticks = 10\n[model]\nnrg_leak = \"0.1\"\n");
  // The key is quoted here and dotted in the next file; both spellings have to reach the same
  // checks. The bad value is the second in its list, so checking only the first would not be
  // enough.
  Write("sweep.toml", "ticks = 10\n[sweep]\n\"model.reward_step\" = [0.1, 2]\n");
  Write("dotted.toml", "ticks = 10\n[sweep]\nmodel.nope = [1, 2]\n");
  Write("twice.toml", "ticks = 10\n[model]\nradio_range = 100\n[sweep]\nmodel.radio_range = [1, 2]\n");
  // Nothing in this file is refused by itself; the conflict comes from the --set in its case.
  Write("given.toml", "ticks = 10\n[sweep]\nmodel.radio_range = [1, 2]\n");
  struct Case {
    // The message is matched as a part of the error output. Numbers in it are printed from the
    // parsed value, so 1e9 comes back as 1000000000.
    std::string args, message;
  } cases[] = {
      {"--ticks 5 --set radio_range=-1", "--set: radio_range must be from 0 to 1000000, got -1"},
      {"--ticks 5 --set radio_range=1e9", "--set: radio_range must be from 0 to 1000000, got 1000000000"},
      {"--ticks 5 --set bot_floor=2.5", "--set: bot_floor must be a whole number, got 2.5"},
      {"--ticks 5 --set nrg_leak=inf", "--set: nrg_leak must be a finite number"},
      {"--ticks 5 --set warp=9", "--set: unknown model parameter 'warp'"},
      {"--ticks 5 --set warp", "--set: expected NAME=VALUE, got 'warp'"},
      {"--runs 2 --ticks 5 --set radio_range=-1", "radio_range must be from 0"},
      {"--experiment unknown.toml", "unknown.toml:4: unknown model parameter 'bogus'"},
      {"--experiment range.toml", "range.toml:4: model.radio_range must be from 0 to 1000000, got -1"},
      {"--experiment whole.toml", "whole.toml:3: model.bot_floor: expected a whole number"},
      {"--experiment nan.toml", "nan.toml:3: model.nrg_leak must be a finite number"},
      {"--experiment text.toml", "text.toml:3: model.nrg_leak: expected a number"},
      {"--experiment sweep.toml", "sweep.toml:3: model.reward_step must be from 0 to 1, got 2"},
      {"--experiment dotted.toml", "dotted.toml:3: unknown model parameter 'nope'"},
      {"--experiment twice.toml", "twice.toml:5: 'model.radio_range' is set at line 3 and swept"},
      {"--experiment given.toml --set radio_range=5", "'model.radio_range' is swept, so --set radio_range cannot"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args + " --out made"), 2) << c.args;
    EXPECT_NE(errors.find(c.message), std::string::npos) << c.args << ": " << errors;
    // The refusal has to come before the output folder is created. All cases share the name, so a
    // folder left by one would fail those after it too.
    EXPECT_FALSE(std::filesystem::exists(dir / "made")) << c.args;
  }
}

TEST_F(ModelRunnerTest, CheckpointKeepsTheModelAndRefusesAResumeWithAnother) {
  Write("s.scn", kScenario);
  const std::string run = " --scenario s.scn --auto-pop-bots --quiet";
  const std::string model = " --set energy_threshold=30 --set radio_range=90";
  ASSERT_EQ(Run("--ticks 300 --out r --checkpoint r.cp" + run + model), 0) << errors;
  // 0x1.ep+4 is 1.875 times 16, the 30 given on the command line.
  EXPECT_NE(Read("r.cp").find("\nparameter energy_threshold 0x1.ep+4\n"), std::string::npos);
  // Leaving out energy_threshold means its default of 40, not the value in the checkpoint: a
  // resume must be given the same model again.
  EXPECT_EQ(Run("--ticks 600 --out r --resume r.cp" + run + " --set radio_range=90"), 2);
  EXPECT_NE(errors.find("--resume: model parameter energy_threshold differs from the checkpoint's: 40 here, 30 in "
                        "the checkpoint"),
            std::string::npos)
      << errors;
  // Here the first setting agrees and the second is off by one, so the comparison has to look past
  // energy_threshold.
  EXPECT_EQ(Run("--ticks 600 --out r --resume r.cp" + run + " --set energy_threshold=30 --set radio_range=91"), 2);
  EXPECT_NE(errors.find("model parameter radio_range differs"), std::string::npos) << errors;
  // Resumes into the folder that the two refused attempts named, so this also shows that they left
  // its files fit to continue.
  ASSERT_EQ(Run("--ticks 600 --out r --resume r.cp" + run + model), 0) << errors;
  ASSERT_EQ(Run("--ticks 600 --out whole" + run + model), 0) << errors;
  // 300 ticks, a checkpoint and 300 more must give the same bytes as 600 ticks in one go.
  EXPECT_EQ(Read("r/statistics.txt"), Read("whole/statistics.txt"));
  EXPECT_EQ(Read("r/best_prey.txt"), Read("whole/best_prey.txt"));
}

TEST_F(ModelRunnerTest, AnExperimentSweepsAModelParameter) {
  Write("s.scn", kScenario);
  Write("e.toml",
        "name = \"threshold\"\nticks = 300\nreplicates = 2\nscenario = \"s.scn\"\n"
        "[model]\nradio_range = 120\n[sweep]\n\"model.energy_threshold\" = [30, 40, 50.5]\n");
  ASSERT_EQ(Run("--experiment e.toml --out E --no-plot --quiet --jobs 2"), 0) << errors;
  const auto runs = Table("E/runs.tsv");
  // Three swept values with two replicates each make six runs, and the heading is the seventh row.
  ASSERT_EQ(runs.size(), 7u);
  ASSERT_GE(runs[0].size(), 4u);
  EXPECT_EQ(runs[0][3], "model.energy_threshold");
  // The replicates of one value stand next to each other, and the order holds although two jobs
  // run at once.
  const char* values[] = {"30", "30", "40", "40", "50.5", "50.5"};
  for (std::size_t r = 1; r < runs.size(); ++r) EXPECT_EQ(runs[r][3], values[r - 1]) << r;
  EXPECT_EQ(Table("E/summary.tsv")[0][0], "model.energy_threshold");
  // Each run is the single run of its values.
  ASSERT_EQ(Run("--ticks 300 --scenario s.scn --seed 2 --out one --set radio_range=120 --set energy_threshold=40 "
                "--quiet"),
            0)
      << errors;
  EXPECT_EQ(Read("E/run-0004/statistics.txt"), Read("one/statistics.txt"));
  const std::string resolved = Read("E/experiment.toml");
  EXPECT_NE(resolved.find("\n[model]\nradio_range = 120\n"), std::string::npos) << resolved;
  EXPECT_EQ(resolved.find("\nenergy_threshold = "), std::string::npos) << "swept, so not under [model]";
  EXPECT_NE(resolved.find("\n\"model.energy_threshold\" = [30, 40, 50.5]\n"), std::string::npos) << resolved;
  // Given back, it repeats the experiment.
  ASSERT_EQ(Run("--experiment E/experiment.toml --out F --no-plot --quiet"), 0) << errors;
  EXPECT_EQ(WithoutWhenAndWhere(Read("F/experiment.toml")), WithoutWhenAndWhere(resolved));
  // Run 6 is the last one, the second replicate of 50.5, whose fraction has to survive being
  // written to the file and read back.
  EXPECT_EQ(Read("F/run-0006/statistics.txt"), Read("E/run-0006/statistics.txt"));
  // A default model writes no [model].
  Write("d.toml", "ticks = 5\n");
  ASSERT_EQ(Run("--experiment d.toml --out D --no-plot --quiet"), 0) << errors;
  EXPECT_EQ(Read("D/experiment.toml").find("[model]"), std::string::npos);
}
