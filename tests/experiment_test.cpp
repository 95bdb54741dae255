// Many runs at once: replicates, sweeps from experiment files, the tables
// and the plot, stopping and continuing, and runs spread over MPI ranks.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <sstream>
#include <thread>

#include "RunnerFixture.h"
#include "experiment/Experiment.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Every file below `dir` but the finished mark and the samples beside it,
// by relative path.
std::map<std::string, std::string> FolderFiles(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file() && entry.path().filename() != "finished.tsv" &&
        fs::relative(entry.path(), dir) != "timeseries.tsv")
      files[fs::relative(entry.path(), dir).generic_string()] = ReadFile(entry.path());
  return files;
}

// A table without its last column (runs.tsv's wall time).
std::vector<std::vector<std::string>> WithoutLastColumn(std::vector<std::vector<std::string>> table) {
  for (auto& row : table)
    if (!row.empty()) row.pop_back();
  return table;
}

std::size_t Column(const std::vector<std::string>& header, const std::string& name) {
  for (std::size_t i = 0; i < header.size(); ++i)
    if (header[i] == name) return i;
  ADD_FAILURE() << "no column " << name;
  return 0;
}

// "[1, 2, …, n]"
std::string Values(int n) {
  std::string list = "[";
  for (int i = 1; i <= n; ++i) list += (i > 1 ? ", " : "") + std::to_string(i);
  return list + "]";
}

constexpr const char* kRewardModes =
    "name = \"reward-modes\"\n"
    "ticks = 300\n"
    "replicates = 3\n"
    "seed = 1\n"
    "[options]\n"
    "auto-pop-bots = true\n"
    "field = \"600x400\"\n"
    "[sweep]\n"
    "reward = [\"pattern\", \"classical\"]\n";

}  // namespace

class ExperimentTest : public RunnerTest {
 protected:
  // Exit status of a shell command run in the test's folder.
  int RunShell(const std::string& command) {
    const int status = std::system(("cd " + Quoted(dir) + " && " + command).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(ExperimentTest, ReplicatesEqualTheSameSeedsRunAlone) {
  ASSERT_EQ(Run("--runs 4 --jobs 4 --ticks 400 --auto-pop-bots --dump-state state.tsv --out d"), 0) << errors;
  EXPECT_NE(errors.find("4 of 4 runs finished"), std::string::npos) << errors;
  for (int seed : {1, 3}) {
    const std::string alone = "alone" + std::to_string(seed);
    ASSERT_EQ(Run("--seed " + std::to_string(seed) + " --ticks 400 --auto-pop-bots --out " + alone +
                  " --dump-state " + alone + "/state.tsv"),
              0)
        << errors;
    const auto files = FolderFiles(dir / alone);
    EXPECT_EQ(FolderFiles(dir / ("d/run-000" + std::to_string(seed))), files) << seed;
    EXPECT_TRUE(files.count("state.tsv") && files.count("statistics.txt"));
    EXPECT_GT(files.size(), 3u);  // swarm files too
  }
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(fs::exists(dir / ("d/run-000" + std::to_string(i)) / "finished.tsv"));
  const auto runs = Table("d/runs.tsv");
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ((std::vector<std::string>{runs[0][0], runs[0][1], runs[0][2]}),
            (std::vector<std::string>{"run", "folder", "seed"}));
  EXPECT_EQ(runs[3][1], "run-0003");
  EXPECT_EQ(runs[3][2], "3");
  EXPECT_EQ(runs[0].size(), runs[1].size());
  // Four sample ticks (0 … 300) of one combination, and the last tick.
  const auto summary = Table("d/summary.tsv");
  ASSERT_EQ(summary.size(), 6u);
  EXPECT_EQ(summary[4][0], "300");
  EXPECT_EQ(summary[5][0], "399");
  EXPECT_EQ(fs::exists(dir / "d/summary.png"), SWARMFIELD_BATCH_PLOT != 0);
  if (SWARMFIELD_BATCH_PLOT) {
    const std::string png = Read("d/summary.png");
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    ASSERT_GT(png.size(), 12u);
    EXPECT_EQ(png.substr(png.size() - 12, 8), std::string("\0\0\0\0IEND", 8));
  }
  EXPECT_NE(Read("d/experiment.toml").find("seed = 4"), std::string::npos);
}

TEST_F(ExperimentTest, SweepGivesARowPerRunAndASummaryPerCombination) {
  Write("modes.toml", kRewardModes);
  ASSERT_EQ(Run("--experiment modes.toml --out out --no-plot --quiet"), 0) << errors;
  EXPECT_EQ(errors, "");
  EXPECT_FALSE(fs::exists(dir / "out/summary.png"));
  const auto runs = Table("out/runs.tsv");
  ASSERT_EQ(runs.size(), 7u);
  const auto& h = runs[0];
  ASSERT_GE(h.size(), 4u);
  EXPECT_EQ((std::vector<std::string>{h[0], h[1], h[2], h[3]}),
            (std::vector<std::string>{"run", "folder", "seed", "reward"}));
  for (const char* column : {"batt_cnt", "prey_cnt", "hunt_cnt", "wire_cnt", "prey_in_swarm", "swarms_formed",
                             "reproductions", "prey_auto_pop", "prey_deaths", "hunt_deaths",
                             "last_prey_death_tick", "prey_energy", "prey_oldest_age", "hunt_oldest_age",
                             "no_prey_tick", "end_tick", "wall_s"})
    Column(h, column);
  const char* modes[] = {"pattern", "pattern", "pattern", "classical", "classical", "classical"};
  for (std::size_t r = 1; r < runs.size(); ++r) {
    EXPECT_EQ(runs[r][0], std::to_string(r));
    EXPECT_EQ(runs[r][2], std::to_string((r - 1) % 3 + 1));  // the same seeds for every combination
    EXPECT_EQ(runs[r][3], modes[r - 1]);
    EXPECT_EQ(runs[r][Column(h, "prey_oldest_age")], "30");  // simulated clock: 300 ticks are 30 s
    EXPECT_EQ(runs[r][Column(h, "hunt_oldest_age")], "NA");
    EXPECT_EQ(runs[r][Column(h, "end_tick")], "299");
    // Auto-population keeps seven bots: those it added, less those gone.
    EXPECT_EQ(std::stoi(runs[r][Column(h, "prey_auto_pop")]) + std::stoi(runs[r][Column(h, "reproductions")]) -
                  std::stoi(runs[r][Column(h, "prey_deaths")]),
              std::stoi(runs[r][Column(h, "prey_cnt")]));
    EXPECT_EQ(runs[r].size(), h.size());
  }
  // The table's measures are the end of the run's own statistics.
  const auto last = Table("out/run-0002/statistics.txt").back();
  EXPECT_EQ(last[2], runs[2][Column(h, "prey_cnt")]);

  // Two combinations × samples at ticks 0, 100, 200 and the last, 299, with
  // the mean, standard deviation, minimum and maximum over the three
  // replicates.
  const auto summary = Table("out/summary.tsv");
  ASSERT_EQ(summary.size(), 9u);
  const auto& sh = summary[0];
  EXPECT_EQ((std::vector<std::string>{sh[0], sh[1], sh[2]}), (std::vector<std::string>{"reward", "tick", "n"}));
  // mean, sd, min, max, se and the mean's 95% interval per column.
  EXPECT_EQ(sh.size(), 3u + 11u * 7u);
  EXPECT_EQ(summary[3][0], "pattern");
  EXPECT_EQ(summary[3][1], "200");
  EXPECT_EQ(summary[4][1], "299");
  EXPECT_EQ(summary[5][0], "classical");
  EXPECT_EQ(summary[5][2], "3");
  std::vector<double> energy;
  for (const char* run : {"run-0001", "run-0002", "run-0003"})
    energy.push_back(std::stod(Table(std::string("out/") + run + "/statistics.txt")[3][5]));
  const double mean = (energy[0] + energy[1] + energy[2]) / 3.0;
  double squares = 0.0;
  for (double e : energy) squares += (e - mean) * (e - mean);
  EXPECT_NEAR(std::stod(summary[3][Column(sh, "prey_energy_mean")]), mean, 1e-4);
  EXPECT_NEAR(std::stod(summary[3][Column(sh, "prey_energy_sd")]), std::sqrt(squares / 2.0), 1e-4);
  EXPECT_NEAR(std::stod(summary[3][Column(sh, "prey_energy_min")]), *std::min_element(energy.begin(), energy.end()),
              1e-4);
  EXPECT_NEAR(std::stod(summary[3][Column(sh, "prey_energy_max")]), *std::max_element(energy.begin(), energy.end()),
              1e-4);
  // t(0.975, 2) = 0.95 · √(2 / 0.0975) = 4.302652729749464.
  EXPECT_NEAR(std::stod(summary[3][Column(sh, "prey_energy_ci95_hi")]),
              mean + 4.302652729749464 * std::sqrt(squares / 2.0) / std::sqrt(3.0), 1e-3);

  // The resolved experiment repeats the experiment.
  ASSERT_EQ(Run("--experiment out/experiment.toml --out again --no-plot --quiet"), 0) << errors;
  EXPECT_EQ(Read("again/summary.tsv"), Read("out/summary.tsv"));
  EXPECT_EQ(WithoutLastColumn(Table("again/runs.tsv")), WithoutLastColumn(runs));
  EXPECT_EQ(WithoutWhenAndWhere(Read("again/experiment.toml")), WithoutWhenAndWhere(Read("out/experiment.toml")));
}

// no_prey_tick counts ticks as the statistics do (the first tick is 0), and
// bots placed at the start count, also when they are all gone after the
// first tick; the bot's death is counted at the same tick.
TEST_F(ExperimentTest, NoPreyTickIsTheFirstTickAfterWhichNoBotIsLeft) {
  const std::string quiet_field = " --no-initial-nrg --no-auto-pop-nrg --scenario dying.scn";
  for (const char* energy : {"0.01", "0.5"}) {
    SCOPED_TRACE(energy);
    Write("dying.scn", std::string("bot 100 100 0 energy=") + energy + "\n");
    int gone = 0;
    for (int n = 1; n <= 30 && gone == 0; ++n) {
      ASSERT_EQ(Run("--ticks " + std::to_string(n) + quiet_field + " --out alone --dump-state alone/s.tsv --quiet"),
                0)
          << errors;
      if (ReadDump(dir / "alone/s.tsv").empty()) gone = n;
    }
    ASSERT_GT(gone, 0);
    fs::remove_all(dir / "d");
    ASSERT_EQ(Run("--runs 1 --ticks 30" + quiet_field + " --out d --no-plot --quiet"), 0) << errors;
    const auto runs = Table("d/runs.tsv");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1][Column(runs[0], "no_prey_tick")], std::to_string(gone - 1));
    EXPECT_EQ(runs[1][Column(runs[0], "last_prey_death_tick")], std::to_string(gone - 1));
    EXPECT_EQ(runs[1][Column(runs[0], "prey_deaths")], "1");
  }
}

TEST_F(ExperimentTest, SweptKeysMultiplyInTheFilesOrderAndTheCommandLineWins) {
  Write("grid.toml",
        "ticks = 100\n"
        "[sweep]\n"
        "field = [\"300x200\", \"400x300\"]\n"
        "auto-pop-bots = [true, false]\n"
        "seed = [5, 9]\n");
  ASSERT_EQ(Run("--experiment grid.toml --out g --no-plot --quiet --ticks 200 --no-learning-files"), 0) << errors;
  const auto runs = Table("g/runs.tsv");
  ASSERT_EQ(runs.size(), 9u);
  // A swept seed is the combination's, beside each run's own: one column
  // each.
  EXPECT_EQ((std::vector<std::string>{runs[0][2], runs[0][3], runs[0][4], runs[0][5]}),
            (std::vector<std::string>{"seed", "field", "auto-pop-bots", "combination_seed"}));
  EXPECT_EQ((std::vector<std::string>{runs[1][3], runs[1][4], runs[1][5]}),
            (std::vector<std::string>{"300x200", "true", "5"}));
  EXPECT_EQ((std::vector<std::string>{runs[2][3], runs[2][4], runs[2][5]}),
            (std::vector<std::string>{"300x200", "true", "9"}));
  EXPECT_EQ((std::vector<std::string>{runs[8][3], runs[8][4], runs[8][5]}),
            (std::vector<std::string>{"400x300", "false", "9"}));
  EXPECT_EQ(runs[2][2], "9");
  EXPECT_EQ(Table("g/summary.tsv")[0][2], "combination_seed");
  EXPECT_EQ(ReadLines(dir / "g/run-0001/statistics.txt").size(), 3u);  // --ticks 200 won
  EXPECT_FALSE(fs::exists(dir / "g/run-0001/Learning_Output"));
  EXPECT_NE(Read("g/experiment.toml").find("ticks = 200"), std::string::npos);
}

// Like every option, the output folder may be set at the top or under
// [options]; it is relative to the file's folder, and --out wins.
TEST_F(ExperimentTest, TheOutputFolderMayStandAtTheTopOrAmongTheOptions) {
  fs::create_directory(dir / "sub");
  for (const char* text : {"out = \"res\"\nticks = 10\n", "ticks = 10\n[options]\nout = \"res\"\n"}) {
    SCOPED_TRACE(text);
    fs::remove_all(dir / "sub/res");
    Write("sub/exp.toml", text);
    ASSERT_EQ(Run("--experiment sub/exp.toml --no-plot --quiet"), 0) << errors;
    EXPECT_TRUE(fs::exists(dir / "sub/res/runs.tsv"));
    ASSERT_EQ(Run("--experiment sub/exp.toml --no-plot --quiet --out given"), 0) << errors;
    EXPECT_TRUE(fs::exists(dir / "given/runs.tsv"));
  }
}

// A table or mark that cannot be written fails the experiment, and the
// message gives the system's reason.
TEST_F(ExperimentTest, ATableThatCannotBeWrittenSaysWhy) {
  struct Case {
    const char* in_the_way;
    const char* message;
    bool link = false;  // a link to a file there, else a folder
    // Put there after a first run of the same experiment, else into an
    // empty folder, which --overwrite then lets be used: it leaves what is
    // in the way, which the runner does not write.
    bool after_a_run = false;
  };
  const Case cases[] = {
      {"out/experiment.toml", "swarmfield-batch: cannot write out/experiment.toml: is a folder\n"},
      {"out/experiment.toml", "swarmfield-batch: cannot write out/experiment.toml: is a symbolic link\n", true},
      {"out/run-0002/finished.tsv.tmp", "swarmfield-batch: cannot write out/run-0002/finished.tsv.tmp: is a folder\n",
       false, true},
      {"out/runs.tsv.tmp", "swarmfield-batch: cannot write out/runs.tsv.tmp: is a folder\n"},
      {"out/summary.tsv.tmp", "swarmfield-batch: cannot write out/summary.tsv.tmp: is a folder\n"},
      {"out/summary.tsv.tmp", "swarmfield-batch: cannot write out/summary.tsv.tmp: is a folder\n", false, true},
      {"out/timeseries.tsv.tmp", "swarmfield-batch: cannot write out/timeseries.tsv.tmp: is a folder\n"},
      {"out/run-0002/timeseries.tsv.tmp",
       "swarmfield-batch: cannot write out/run-0002/timeseries.tsv.tmp: is a folder\n", false, true},
  };
  const std::string experiment = "--runs 2 --steps 5 --out out --quiet --no-plot";
  for (const Case& c : cases) {
    fs::remove_all(dir / "out");
    if (c.after_a_run) {
      ASSERT_EQ(Run(experiment), 0) << errors;
    }
    if (c.link) {
      fs::create_directories(dir / "out");
      Write("target", "keep");
      fs::create_symlink(dir / "target", dir / c.in_the_way);
    } else {
      fs::create_directories(dir / c.in_the_way);
    }
    EXPECT_EQ(Run(experiment + (c.after_a_run ? "" : " --overwrite")), 1) << c.in_the_way;
    EXPECT_EQ(errors, c.message);
    // Left as it was: never written through, replaced or removed.
    EXPECT_EQ(fs::symlink_status(dir / c.in_the_way).type(),
              c.link ? fs::file_type::symlink : fs::file_type::directory);
    if (c.link) {
      EXPECT_EQ(ReadFile(dir / "target"), "keep");
    }
  }
}

// summary.png is an output file like the tables: one that cannot be
// written fails the experiment; nothing to draw does not.
TEST_F(ExperimentTest, APlotThatCannotBeWrittenFailsTheExperiment) {
  if (!SWARMFIELD_BATCH_PLOT) GTEST_SKIP() << "this runner draws no plot";
  fs::create_directories(dir / "out/summary.png");
  EXPECT_EQ(Run("--runs 2 --ticks 200 --out out --quiet --overwrite"), 1);
  EXPECT_NE(errors.find("out/summary.png"), std::string::npos) << errors;
  EXPECT_EQ(Table("out/runs.tsv").size(), 3u) << "the tables are written";
  EXPECT_EQ(Run("--runs 2 --steps 20 --out steps --quiet"), 0) << errors;
  EXPECT_NE(errors.find("no statistics to plot"), std::string::npos) << errors;
}

// Past twenty combinations the plot draws some of them and says so, on the
// picture and in the closing line; the tables keep every combination.
TEST_F(ExperimentTest, APlotOfManyCombinationsSaysWhatItLeftOut) {
  if (!SWARMFIELD_BATCH_PLOT) GTEST_SKIP() << "this runner draws no plot";
  Write("seeds.toml", "ticks = 100\nno-learning-files = true\n[sweep]\nseed = " + Values(21) + "\n");
  ASSERT_EQ(Run("--experiment seeds.toml --out out"), 0) << errors;
  EXPECT_NE(errors.find("summary.png (each measure shows 20 of 21 combinations: the highest and lowest final mean"),
            std::string::npos)
      << errors;
  for (const char* file : {"out/summary.png", "out/summary.svg", "out/summary.pdf"}) EXPECT_TRUE(fs::exists(dir / file));
  EXPECT_EQ(Table("out/summary.tsv").size(), 1u + 2u * 21u);  // ticks 0 and 99 each
  ASSERT_EQ(Run("--runs 2 --ticks 100 --out two"), 0) << errors;
  EXPECT_NE(errors.find("summary.png in"), std::string::npos) << errors;
}

TEST_F(ExperimentTest, BadExperimentFilesNameTheirLineAndRunNothing) {
  Write("empty.scn", "");
  Write("bad.scn", "nrg 1 2\nrock 3 4\n");
  Write("big.scn", std::string(200, '\n'));
  struct Case {
    std::string text, args, message;
  };
  const Case cases[] = {
      {"ticks = 10\nreplicate = 3\n", "", "exp.toml:2: unknown key 'replicate'"},
      {"ticks = 10\n[options]\nfrobnicate = 1\n", "", "exp.toml:3: unknown key 'frobnicate'"},
      {"ticks = 10\n[options]\nreward = \"both\"\n", "", "exp.toml:3: reward: 'both' is not one of"},
      {"ticks = -1\n", "", "exp.toml:1: ticks: expected a whole number"},
      {"ticks = \"many\"\n", "", "exp.toml:1: ticks: expected a whole number"},
      {"ticks = 10\nseed = 4294967296\n", "", "exp.toml:2: seed: expected a whole number"},
      // Decimal as on the command line; TOML itself refuses leading zeros and 2^64.
      {"ticks = 0x10\n", "", "exp.toml:1: ticks: expected a whole number from 0 to 18446744073709551615 in decimal"},
      {"ticks = 0o10\n", "", "exp.toml:1: ticks: expected a whole number"},
      {"ticks = 10\nreplicates = 0b11\n", "", "exp.toml:2: replicates: expected a whole number from 1 to 1000000"},
      {"ticks = 010\n", "", "exp.toml:1: "},
      {"ticks = 18446744073709551616\n", "", "exp.toml:1: "},
      {"ticks = 10\n[sweep]\nseed = [1, 0x2]\n", "", "exp.toml:3: seed: expected a whole number"},
      // Input text is shown escaped.
      {"ticks = 10\n\"\\u001b[2J\" = 1\n", "", "exp.toml:2: unknown key '\\x1b[2J'"},
      {"ticks = 10\nclock = \"\\u009b\"\n", "", "exp.toml:2: clock: '\\xc2\\x9b' is not one of"},
      {"ticks = 10\nname = \"a\\u001bb\"\nsteps = 1\n", "", "a\\x1bb: ticks and steps exclude each other"},
      {"ticks = 10\nauto-pop-bots = \"yes\"\n", "", "exp.toml:2: auto-pop-bots: expected true or false"},
      {"ticks = 10\nfield = \"10by10\"\n", "", "exp.toml:2: --field: expected WIDTHxHEIGHT"},
      {"ticks = 10\n\nscenario = \"missing.scn\"\n", "", "exp.toml:3: scenario: "},
      {"ticks = 10\n[sweep]\nscenario = [\"empty.scn\", \"bad.scn\"]\n", "",
       ": scenario: bad.scn:2: unknown kind 'rock'"},
      {"ticks = 10\n[sweep]\nreward = \"pattern\"\n", "", "exp.toml:3: reward: expected a list"},
      {"ticks = 10\n[sweep]\nreward = [\"pattern\", 3]\n", "", "exp.toml:3: reward: expected a string"},
      {"ticks = 10\nreward = \"pattern\"\n[sweep]\nreward = [\"classical\"]\n", "", "exp.toml:4: 'reward' is set"},
      {"ticks = 10\n[sweep]\nreward = [\"classical\"]\n", "--reward pattern", "exp.toml:3: 'reward' is swept"},
      {"ticks = 10\n[sweep]\ndump-state = [\"a\"]\n", "", "exp.toml:3: 'dump-state' cannot be swept"},
      {"ticks = 10\ndump-state = \"x/d.tsv\"\n", "", "exp.toml:2: dump-state: give a file name"},
      {"ticks = 10\n[options]\nticks = 20\n", "", "exp.toml:3: 'ticks' is already given at line 1"},
      {"out = \"a\"\nticks = 10\n[options]\nout = \"b\"\n", "", "exp.toml:4: 'out' is already given at line 1"},
      {"ticks = 10\nreplicates = 0\n", "", "exp.toml:2: replicates: expected a whole number"},
      {"ticks = 10\nname = [\n", "", "exp.toml:2"},
      {"seed = 3\n", "", "give ticks or steps"},
      // Measures and the stop condition, their faults placed by line and column.
      {"ticks = 10\nstop-when = \"prey_cnt == \"\n", "", "exp.toml:2:26: stop-when: the expression ends early"},
      {"ticks = 10\n[options]\nstop-when = 'prey_cnt < 1 && pray_cnt > 0'\n", "",
       "exp.toml:3:30: stop-when: unknown variable 'pray_cnt'"},
      {"ticks = 10\n[measures]\nalive = \"prey_cnt = 0\"\n", "", "exp.toml:3:19: measures: alive: an assignment"},
      {"ticks = 10\n[measures]\nalive = \"prey_cnt\"\nlost = \"  (prey_deaths\"\n", "",
       "exp.toml:4:23: measures: lost: missing parenthesis"},
      // Escapes move the text: the string's own column is given.
      {"ticks = 10\n[measures]\nx = \"\\u0070rey_cnt +\"\n", "", "exp.toml:3:5: measures: x: the expression ends"},
      {"ticks = 10\n[measures]\nprey_cnt = \"hunt_cnt\"\n", "", "exp.toml:3: measures: prey_cnt: 'prey_cnt' is already"},
      {"ticks = 10\n[measures]\n\"a b\" = \"hunt_cnt\"\n", "", "exp.toml:3: measures: a b: a measure's name is a word"},
      {"ticks = 10\n[measures]\nticks = \"hunt_cnt\"\n", "", "exp.toml:3: measures: 'ticks' is the name of an option"},
      {"ticks = 10\n[measures]\nalive = 3\n", "", "exp.toml:3: measures: alive: expected an expression in a string"},
      {"ticks = 10\nmeasures = 3\n", "", "exp.toml:2: measures: expected a table"},
      {"ticks = 10\n[options]\nmeasures = 3\n", "", "exp.toml:3: unknown key 'measures'"},
      {"ticks = 10\nsample-every = 0\n", "", "exp.toml:2: sample-every: expected a whole number of ticks from 1"},
      {"ticks = 10\n[sweep]\nstop-when = [\"prey_cnt == 0\"]\n", "", "exp.toml:3: 'stop-when' cannot be swept"},
      {"steps = 10\nstop-when = \"prey_cnt == 0\"\n", "", "--stop-when: bare steps take no samples"},
      {"ticks = 10\nstop-when = \"prey_cnt == 0\"\n", "--stop-when 'x'", "--stop-when: unknown variable 'x'"},
      {"ticks = 10\nsteps = 10\n", "", "ticks and steps exclude each other"},
      {"ticks = 10\nscenario = \"/dev/zero\"\n", "", "exp.toml:2: scenario: /dev/zero: cannot be read (it is a device"},
      {"ticks = 10\n", "--max-input-bytes 10", "exp.toml: is larger than 10 bytes (--max-input-bytes)"},
      {"ticks = 10\n[sweep]\nscenario = [\"empty.scn\", \"big.scn\"]\n", "--max-input-bytes 100",
       "exp.toml:3: scenario: big.scn: is larger than 100 bytes"},
      {"ticks = 10\nmax-things = 3\n", "", "exp.toml:2: unknown key 'max-things' (given on the command line)"},
      {"ticks = 1\nseed = 4294967295\nreplicates = 2\n", "", "exp.toml: seeds beyond 4294967295"},
      {"ticks = 1\nreplicates = 2\n[sweep]\nseed = [4294967295, 1]\n", "", "exp.toml: seeds beyond 4294967295"},
      // Designs: ranges, seed lists, drawn designs, repeated values.
      {"ticks = 10\n[sweep]\nreward = [\"pattern\",\n  \"pattern\"]\n", "",
       "exp.toml:4: reward: pattern is already given at line 3"},
      {"ticks = 10\nseeds = [3, 17, 3]\n", "", "exp.toml:2: seeds: 3 is already given at line 2"},
      {"ticks = 10\nseeds = []\n", "", "exp.toml:2: seeds: expected a list of seeds"},
      {"ticks = 10\nseeds = [1, 4294967296]\n", "", "exp.toml:2: seeds: expected whole numbers from 0 to 4294967295"},
      {"ticks = 10\nseed = 2\nseeds = [1]\n", "", "exp.toml:3: seeds: the replicates' seeds are listed, so 'seed' (line 2)"},
      {"ticks = 10\nseeds = [1]\n", "--seed 4", "exp.toml:2: seeds: the replicates' seeds are listed, so --seed"},
      {"ticks = 10\nreplicates = 2\nseeds = [1, 2, 3]\n", "", "exp.toml:2: replicates: 2, but seeds lists 3"},
      {"ticks = 10\nseeds = [1]\n[sweep]\nseed = [1, 2]\n", "", "exp.toml:4: 'seed' is swept, but seeds lists"},
      {"steps = 10\n[sweep]\nticks = { from = 50, to = 30, step = 10 }\n", "", "exp.toml:3: ticks: to is below from"},
      {"steps = 10\n[sweep]\nticks = { from = 30, to = 50, step = 0 }\n", "", "exp.toml:3: ticks: step must be above 0"},
      {"steps = 10\n[sweep]\nticks = { from = 30, to = 50, step = -10 }\n", "", "exp.toml:3: ticks: step must be above 0"},
      {"steps = 10\n[sweep]\nticks = { from = 30, to = 50, by = 10 }\n", "", "exp.toml:3: ticks: unknown key 'by' in a range"},
      {"steps = 10\n[sweep]\nticks = { to = 50 }\n", "", "exp.toml:3: ticks: a range needs from and to"},
      {"steps = 10\n[sweep]\nticks = { from = 1, to = inf, step = 1 }\n", "", "exp.toml:3: ticks: to: expected a finite number"},
      {"steps = 10\n[sweep]\nticks = { from = 1, to = \"9\" }\n", "", "exp.toml:3: ticks: to: expected a finite number"},
      {"steps = 10\n[sweep]\nticks = { from = 0.5, to = 1.5 }\n", "", "exp.toml:3: ticks: a range of fractional numbers needs a step"},
      {"steps = 10\n[sweep]\nticks = { from = 0.5, to = 1.5, step = 0.5 }\n", "", "exp.toml:3: ticks: expected a whole number"},
      {"steps = 10\n[sweep]\nticks = { from = -10, to = 10, step = 5 }\n", "", "exp.toml:3: ticks: expected a whole number"},
      {"steps = 10\n[sweep]\nticks = { from = 1e-300, to = 1e300, step = 1 }\n", "", "exp.toml:3: ticks: from, to and step are too far apart"},
      {"steps = 10\n[sweep]\nticks = { from = -9223372036854775808, to = 9223372036854775807 }\n", "",
       "exp.toml:3: ticks: the range is too wide"},
      {"steps = 10\n[sweep]\nticks = { from = 1, to = 100000000 }\n", "",
       "exp.toml: more than ten million runs: 100000000 combinations, 1 replicate each"},
      {"steps = 10\ndesign = \"sobol\"\n", "", "exp.toml:2: design: expected \"grid\", \"random\" or \"lhs\""},
      {"steps = 10\ndesign = \"lhs\"\n", "", "exp.toml: design = \"random\" and \"lhs\" need samples = N"},
      {"steps = 10\nsamples = 4\n", "", "exp.toml:2: samples: only with design"},
      {"steps = 10\ndesign-seed = 4\n", "", "exp.toml:2: design-seed: only with design"},
      {"steps = 10\ndesign = \"random\"\nsamples = 0\n", "", "exp.toml:3: samples: expected a whole number from 1"},
      {"steps = 10\ndesign = \"random\"\nsamples = 3\n", "", "exp.toml: a random or lhs design needs ranges"},
      {"steps = 10\ndesign = \"lhs\"\nsamples = 3\n[sweep]\nreward = [\"pattern\", \"classical\"]\n", "",
       "exp.toml:5: reward: a random or lhs design draws from ranges"},
      {"steps = 10\ndesign = \"lhs\"\nsamples = 10\n[sweep]\nticks = { from = 1, to = 5 }\n", "",
       "exp.toml:5: ticks: 5 values, fewer than samples = 10 strata"},
      {"steps = 10\ndesign = \"random\"\nsamples = 3\n[sweep]\nticks = { from = 0.5, to = 3.5 }\n", "",
       "exp.toml:5: ticks: expected a whole number"},
      {"ticks = 10\nreplicates = 3\n", "--only 0", "--only: run 0 is not in the experiment (runs 1 to 3)"},
      {"ticks = 10\nreplicates = 3\n", "--only 2,4", "--only: run 4 is not in the experiment (runs 1 to 3)"},
      {"ticks = 10\nreplicates = 3\n", "--only 3-2", "--only: expected run numbers and ranges such as 3,7-9, not '3-2'"},
      {"ticks = 10\nreplicates = 3\n", "--only 1,,2", "--only: expected run numbers"},
      {"ticks = 10\nreplicates = 3\n", "--only +1", "--only: expected run numbers"},
      {"ticks = 10\nreplicates = 3\n", "--only 1-", "--only: expected run numbers"},
      // Counted, not built: each would take gigabytes before a run starts.
      {"ticks = 10\n[sweep]\nseed = " + Values(10000) + "\nsteps = " + Values(10000) + "\n", "",
       "exp.toml: more than ten million runs: 10000 × 10000 combinations, 1 replicate each"},
      {"replicates = 1001\n[sweep]\nticks = " + Values(10000) + "\n", "",
       "exp.toml: more than ten million runs: 10000 combinations, 1001 replicates each"},
      // A product past 64 bits.
      {"replicates = 1000000\n[sweep]\nseed = " + Values(10000) + "\nsteps = " + Values(10000) +
           "\nticks = " + Values(10000) + "\nfield = [\"1x1\", \"2x2\"]\nreward = [\"pattern\"]\n",
       "", "exp.toml: more than ten million runs: 10000 × 10000 × 10000 × 2 × 1 combinations"},
  };
  for (const Case& c : cases) {
    Write("exp.toml", c.text);
    EXPECT_EQ(Run("--experiment exp.toml --out out " + c.args), 2) << c.text;
    EXPECT_NE(errors.find(c.message), std::string::npos) << c.text << "\n" << errors;
    EXPECT_FALSE(fs::exists(dir / "out")) << c.text;
  }
  EXPECT_EQ(Run("--experiment nowhere.toml --out out"), 2);
  EXPECT_NE(errors.find("nowhere.toml: cannot be read"), std::string::npos) << errors;
  EXPECT_EQ(Run("--experiment /dev/zero --out out"), 2);
  EXPECT_NE(errors.find("/dev/zero: cannot be read (it is a device"), std::string::npos) << errors;
  EXPECT_EQ(Run("--runs 2 --out out"), 2);
  EXPECT_NE(errors.find("give ticks or steps"), std::string::npos) << errors;
  EXPECT_EQ(Run("--runs 2 --ticks 1 --dump-state x/d.tsv --out out"), 2);
  EXPECT_NE(errors.find("give a file name"), std::string::npos) << errors;
  EXPECT_EQ(Run("--runs 2 --seed 4294967295 --ticks 1 --out out"), 2);
  EXPECT_NE(errors.find("--seed: seeds beyond 4294967295"), std::string::npos) << errors;
  EXPECT_EQ(Run("--runs 10000001 --ticks 1 --out out"), 2);
  EXPECT_NE(errors.find("--runs: more than ten million runs"), std::string::npos) << errors;
  EXPECT_EQ(Run("--runs 2 --ticks 1 --frames f --out out"), 2);
  EXPECT_NE(errors.find("--frames films a single run"), std::string::npos) << errors;
  // What only many runs have is refused on a single one.
  EXPECT_EQ(Run("--ticks 1 --no-plot --out out"), 2);
  EXPECT_NE(errors.find("--no-plot needs --runs or --experiment"), std::string::npos) << errors;
  EXPECT_EQ(Run("--ticks 1 --continue --out out"), 2);
  EXPECT_NE(errors.find("--continue needs --runs or --experiment"), std::string::npos) << errors;
  EXPECT_EQ(Run("--ticks 1 --only 1 --out out"), 2);
  EXPECT_NE(errors.find("--only needs --runs or --experiment"), std::string::npos) << errors;
  EXPECT_FALSE(fs::exists(dir / "out"));
  EXPECT_FALSE(fs::exists(dir / "f"));
}

// Ten million runs are allowed; the plan holds the sweep, not its product,
// and makes each run from its index as the runner asks for it.
TEST_F(ExperimentTest, APlanAtTheCapIsAcceptedAndStaysSmall) {
  Write("cap.toml", "replicates = 1000\nseed = 7\n[sweep]\nticks = " + Values(5000) +
                        "\nreward = [\"pattern\", \"classical\"]\n");
  RunOptions command_line;
  command_line.out = (dir / "out").string();
  Plan plan = PlanExperiment(dir / "cap.toml", command_line, {});
  ASSERT_EQ(plan.RunCount(), kMaxPlanRuns);
  ASSERT_EQ(plan.sweep_settings.size(), 2u);
  EXPECT_EQ(plan.sweep_settings[0].size() + plan.sweep_settings[1].size(), 5002u);
  // The last key varies fastest, then the replicates.
  const PlannedRun last = plan.Run(kMaxPlanRuns - 1);
  EXPECT_EQ(last.id, 10000000);
  EXPECT_EQ(last.folder, "run-10000000");
  EXPECT_EQ(last.combination, 9999u);
  EXPECT_EQ(last.replicate, 999);
  EXPECT_EQ(last.options.seed, 7u + 999u);
  EXPECT_EQ(last.options.ticks, 5000u);
  EXPECT_EQ(last.options.reward, "classical");
  EXPECT_EQ(last.options.out, (dir / "out" / "run-10000000").string());
  const PlannedRun some = plan.Run(2 * 1000 + 5);  // ticks 2, pattern, replicate 5
  EXPECT_EQ(some.options.ticks, 2u);
  EXPECT_EQ(some.options.reward, "pattern");
  EXPECT_EQ(some.options.seed, 12u);
  EXPECT_EQ(plan.Combination(3), (std::vector<std::string>{"2", "classical"}));
  EXPECT_NO_THROW(CheckPlan(plan));  // once per combination, not per run

  const Plan replicates = PlanReplicates(command_line, static_cast<int>(kMaxPlanRuns));
  EXPECT_EQ(replicates.RunCount(), kMaxPlanRuns);
  EXPECT_EQ(replicates.Run(kMaxPlanRuns - 1).options.seed, 1u + 9999999u);
  EXPECT_TRUE(replicates.Combination(0).empty());
  command_line.seed = 4294967294;
  EXPECT_EQ(PlanReplicates(command_line, 2).Run(1).options.seed, 4294967295u);
}

TEST_F(ExperimentTest, ContinueRunsWhatIsMissingAndGivesTheSameTables) {
  const std::string args = "--runs 4 --jobs 2 --ticks 300 --auto-pop-bots --no-plot --quiet";
  ASSERT_EQ(Run(args + " --out whole"), 0) << errors;
  ASSERT_EQ(Run(args + " --out parts"), 0) << errors;
  // As a stop leaves it: two runs without their mark, one half written.
  fs::remove(dir / "parts/run-0002/finished.tsv");
  fs::remove_all(dir / "parts/run-0004");
  Write("parts/run-0002/statistics.txt", "half");
  // A mark cut short, half its row gone: that run is done again.
  const std::string mark = Read("parts/run-0003/finished.tsv");
  Write("parts/run-0003/finished.tsv", mark.substr(0, mark.find('\n') + (mark.size() - mark.find('\n')) / 2));
  const auto cut = fs::last_write_time(dir / "parts/run-0003/statistics.txt");
  Write("parts/run-0001/statistics.txt.keep", "");
  const auto untouched = fs::last_write_time(dir / "parts/run-0001/statistics.txt");
  ASSERT_EQ(Run(args + " --out parts --continue"), 0) << errors;
  EXPECT_EQ(fs::last_write_time(dir / "parts/run-0001/statistics.txt"), untouched);
  EXPECT_EQ(Read("parts/summary.tsv"), Read("whole/summary.tsv"));
  EXPECT_EQ(Read("parts/timeseries.tsv"), Read("whole/timeseries.tsv"));
  EXPECT_EQ(WithoutLastColumn(Table("parts/runs.tsv")), WithoutLastColumn(Table("whole/runs.tsv")));
  EXPECT_EQ(Read("parts/run-0002/statistics.txt"), Read("whole/run-0002/statistics.txt"));
  EXPECT_NE(fs::last_write_time(dir / "parts/run-0003/statistics.txt"), cut);
  EXPECT_EQ(WithoutLastColumn(Table("parts/run-0003/finished.tsv")),
            WithoutLastColumn(Table("whole/run-0003/finished.tsv")));
  // Another experiment's runs are not continued.
  EXPECT_EQ(Run("--runs 4 --jobs 2 --ticks 200 --auto-pop-bots --out parts --continue"), 2);
  EXPECT_EQ(errors,
            "swarmfield-batch: --continue: 'parts' holds another experiment (--ticks: 200 here, 300 in "
            "experiment.toml); give the same options, or another --out\n");
  // Nor one whose description has a byte more or less.
  const std::string resolved = Read("parts/experiment.toml");
  const auto lines = static_cast<std::size_t>(std::count(resolved.begin(), resolved.end(), '\n'));
  for (const std::string& text : {resolved + "\n", resolved.substr(0, resolved.size() - 1)}) {
    Write("parts/experiment.toml", text);
    EXPECT_EQ(Run(args + " --out parts --continue"), 2);
    EXPECT_NE(errors.find("holds another experiment (experiment.toml differs at line " +
                          std::to_string(text.size() > resolved.size() ? lines + 1 : lines) + ")"),
              std::string::npos)
        << errors;
  }
  Write("parts/experiment.toml", resolved);
  EXPECT_EQ(Run(args + " --out parts --continue"), 0) << errors;
}

// A stopped run closes, and may leave a best bot; started again, it must not
// read that into its "best-bot" things.
TEST_F(ExperimentTest, ARunStartedAgainIgnoresTheBestBotOfItsEarlierStart) {
  int seed = 1;
  for (; seed <= 8 && !fs::exists(dir / "long/best_prey.txt"); ++seed)
    ASSERT_EQ(Run("--ticks 6000 --auto-pop-bots --no-learning-files --quiet --out long --seed " +
                  std::to_string(seed)),
              0)
        << errors;
  ASSERT_TRUE(fs::exists(dir / "long/best_prey.txt")) << "no bot reproduced";
  Write("best.scn", "best-bot 300 200\nbest-bot 320 220\n");
  const std::string args = "--runs 2 --ticks 2000 --scenario best.scn --no-learning-files --no-plot --quiet";
  ASSERT_EQ(Run(args + " --out whole"), 0) << errors;
  ASSERT_EQ(Run(args + " --out parts"), 0) << errors;
  fs::remove(dir / "parts/run-0002/finished.tsv");
  fs::copy_file(dir / "long/best_prey.txt", dir / "parts/run-0002/best_prey.txt",
                fs::copy_options::overwrite_existing);
  ASSERT_EQ(Run(args + " --out parts --continue"), 0) << errors;
  EXPECT_EQ(Read("parts/run-0002/statistics.txt"), Read("whole/run-0002/statistics.txt"));
  EXPECT_EQ(WithoutLastColumn(Table("parts/runs.tsv")), WithoutLastColumn(Table("whole/runs.tsv")));
}

TEST_F(ExperimentTest, CtrlCKeepsTheFinishedRunsForContinue) {
  const std::string args = "--runs 4 --jobs 2 --ticks 10000 --no-learning-files --no-plot --quiet --no-progress";
  ASSERT_EQ(Run(args + " --out whole"), 0) << errors;

  const std::string command = "exec " + Quoted(SWARMFIELD_BATCH) + " " + args + " --out " + Quoted(dir / "parts") +
                              " 2> " + Quoted(dir / "stop.txt");
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  // Once the first runs are done, the others are under way.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(dir / "parts/run-0001/finished.tsv") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  const int code = WEXITSTATUS(status);
  // A stop after the last run ended finishes normally; any other is 130.
  EXPECT_TRUE(code == 130 || code == 0) << code << ReadFile(dir / "stop.txt");
  if (code == 130) {
    EXPECT_LT(Table("parts/runs.tsv").size(), 5u);
    EXPECT_FALSE(fs::exists(dir / "parts/run-0004/finished.tsv"));
  }
  ASSERT_EQ(Run(args + " --out parts --continue"), 0) << errors;
  EXPECT_EQ(Read("parts/summary.tsv"), Read("whole/summary.tsv"));
  EXPECT_EQ(Read("parts/timeseries.tsv"), Read("whole/timeseries.tsv"));
  EXPECT_EQ(WithoutLastColumn(Table("parts/runs.tsv")), WithoutLastColumn(Table("whole/runs.tsv")));
}

TEST_F(ExperimentTest, MpiRanksGiveTheTablesOfOneProcess) {
  if (!SWARMFIELD_BATCH_MPI) GTEST_SKIP() << "runner built without MPI";
  if (std::system("command -v mpirun > /dev/null 2>&1") != 0) GTEST_SKIP() << "no mpirun";
  Write("modes.toml", kRewardModes);
  ASSERT_EQ(Run("--experiment modes.toml --out one --no-plot --quiet"), 0) << errors;
  const std::string as_root = geteuid() == 0 ? " --allow-run-as-root" : "";
  // Open MPI keeps allocations until exit, partly in plugins it has unloaded
  // by then, which no suppression can name: the one-process run above is
  // the leak check.
  const std::string command = "ASAN_OPTIONS=detect_leaks=0 mpirun -n 3 --oversubscribe" + as_root + " " +
                              Quoted(SWARMFIELD_BATCH) +
                              " --no-progress --experiment modes.toml --out ranks --jobs 1 2> mpi.txt";
  ASSERT_EQ(RunShell(command), 0) << Read("mpi.txt");
  EXPECT_EQ(Read("ranks/summary.tsv"), Read("one/summary.tsv"));
  EXPECT_EQ(WithoutLastColumn(Table("ranks/runs.tsv")), WithoutLastColumn(Table("one/runs.tsv")));
  EXPECT_EQ(WithoutWhenAndWhere(Read("ranks/experiment.toml")), WithoutWhenAndWhere(Read("one/experiment.toml")));
  EXPECT_EQ(fs::exists(dir / "ranks/summary.png"), SWARMFIELD_BATCH_PLOT != 0);
  for (int i = 1; i <= 6; ++i)
    EXPECT_EQ(Read("ranks/run-000" + std::to_string(i) + "/statistics.txt"),
              Read("one/run-000" + std::to_string(i) + "/statistics.txt"));
}

TEST_F(ExperimentTest, AnMpiWithoutThreadsIsRefusedBeforeAnyRun) {
#ifndef SWARMFIELD_MPI_SINGLE_THREAD
  GTEST_SKIP() << "runner built without MPI";
#else
  if (std::system("command -v mpirun > /dev/null 2>&1") != 0) GTEST_SKIP() << "no mpirun";
  Write("modes.toml", kRewardModes);
  const std::string as_root = geteuid() == 0 ? " --allow-run-as-root" : "";
  // The preloaded library is not the sanitizers' runtime, which then does
  // not come first; Open MPI's leaks as above.
  const std::string command = "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 mpirun -n 2 --oversubscribe" +
                              as_root + " -x ASAN_OPTIONS -x LD_PRELOAD=" + Quoted(SWARMFIELD_MPI_SINGLE_THREAD) +
                              " " + Quoted(SWARMFIELD_BATCH) +
                              " --no-progress --experiment modes.toml --out ranks 2> mpi.txt";
  EXPECT_NE(RunShell(command), 0);
  const std::string said = Read("mpi.txt");
  EXPECT_NE(said.find("swarmfield-batch: this MPI library gives thread level 0; runs on threads need "
                        "MPI_THREAD_FUNNELED (1) or more\n"),
            std::string::npos)
      << said;
  EXPECT_FALSE(fs::exists(dir / "ranks"));
#endif
}

// A rank that dies, or hangs, once its first run has begun: rank 0 hears
// nothing from it for --rank-timeout, says which rank it gives up and which
// runs that rank held, and ends every rank, long before its own runs would
// have ended. A rank that dies is one the launcher lets die (it would
// otherwise end the job itself); one stopped by SIGSTOP, the launcher does
// not notice at all.
TEST_F(ExperimentTest, ARankThatDiesOrHangsIsGivenUpWithTheRunsItHeld) {
  if (!SWARMFIELD_BATCH_MPI) GTEST_SKIP() << "runner built without MPI";
  if (std::system("command -v mpirun > /dev/null 2>&1") != 0) GTEST_SKIP() << "no mpirun";
  const std::string as_root = geteuid() == 0 ? " --allow-run-as-root" : "";
  struct Case {
    const char* name;
    const char* signal;
    const char* launcher;
  };
  for (const Case& c : {Case{"hangs", "STOP", ""}, Case{"dies", "KILL", " --enable-recovery"}}) {
    SCOPED_TRACE(c.name);
    // Rank 1's shell becomes the runner, which the shell's child signals
    // once the rank's first run has made its folder (not earlier: a rank
    // stopped inside MPI's start-up holds up the others' start-up, where no
    // time limit of ours can reach). The runs are far longer than the test.
    const std::string run_folder = std::string(c.name) + "/run-0002";
    const std::string command =
        std::string("ASAN_OPTIONS=detect_leaks=0 timeout 120 mpirun -n 3 --oversubscribe") + as_root + c.launcher +
        " sh -c 'if [ \"$OMPI_COMM_WORLD_RANK\" = 1 ]; then (i=0; until [ -d " + run_folder +
        " ] || [ $i -ge 1200 ]; do sleep 0.1; i=$((i+1)); done; kill -" + c.signal + " $$) & fi; exec \"$0\" \"$@\"' " + Quoted(SWARMFIELD_BATCH) +
        " --no-progress --runs 6 --ticks 10000000 --auto-pop-bots --jobs 1 --no-plot --rank-timeout 2 --out " +
        c.name + " 2> mpi.txt";
    const auto start = std::chrono::steady_clock::now();
    const int status = RunShell(command);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string said = Read("mpi.txt");
    EXPECT_NE(status, 124) << "the job did not end\n" << said;
    // Open MPI reports the status of MPI_Abort, unless it was told to
    // recover from failed ranks.
    if (std::string(c.launcher).empty()) {
      EXPECT_EQ(status, 1) << said;
    }
    EXPECT_LT(seconds, 60.0) << said;
    EXPECT_NE(said.find("swarmfield-batch: no word from rank 1 for 2 s "), std::string::npos) << said;
    EXPECT_NE(said.find(" (it died or hangs); its runs not reported: run-0002, run-0005\n"), std::string::npos)
        << said;
    EXPECT_NE(said.find("swarmfield-batch: replicates: stopping every rank; --continue runs what is not finished\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("no word from rank 2"), std::string::npos) << said;
  }
}

// ---------------------------------------------------------------- one run

TEST_F(ExperimentTest, LearningFilesDoNotChangeTheRun) {
  for (const char* reward : {"pattern", "classical"}) {
    const std::string args = std::string("--seed 7 --ticks 1500 --auto-pop-bots --auto-pop-adversaries --reward ") +
                             reward;
    ASSERT_EQ(Run(args + " --out with --dump-state with/d.tsv"), 0) << errors;
    ASSERT_EQ(Run(args + " --out without --no-learning-files --dump-state without/d.tsv"), 0) << errors;
    EXPECT_EQ(Read("with/d.tsv"), Read("without/d.tsv")) << reward;
    EXPECT_EQ(Read("with/statistics.txt"), Read("without/statistics.txt")) << reward;
    EXPECT_FALSE(fs::exists(dir / "without/Learning_Output"));
    EXPECT_FALSE(fs::is_empty(dir / "with/Learning_Output")) << reward;  // leaders wrote files
  }
}

TEST_F(ExperimentTest, APlainRunIsRepeatableAndSaysWhatItDid) {
  ASSERT_EQ(Run("--ticks 600 --auto-pop-bots --out a"), 0) << errors;
  EXPECT_NE(errors.find("swarmfield-batch: 600 ticks; "), std::string::npos) << errors;
  EXPECT_NE(errors.find(" formed; wrote statistics.txt, "), std::string::npos) << errors;
  ASSERT_EQ(Run("--ticks 600 --auto-pop-bots --out b --quiet"), 0) << errors;
  EXPECT_EQ(errors, "");
  // Ages come from the simulated clock unless the wall clock is asked for.
  EXPECT_EQ(Read("a/statistics.txt"), Read("b/statistics.txt"));
  EXPECT_EQ(Table("a/statistics.txt")[6][7], "50");  // the first bots are 50 s old at tick 500

  EXPECT_EQ(Run("--out c --auto-pop-bots"), 2);
  EXPECT_NE(errors.find("nothing to run: give --ticks N"), std::string::npos) << errors;
  EXPECT_FALSE(fs::exists(dir / "c"));
  EXPECT_EQ(Run("--ticks 1 --jobs 2"), 2);
  EXPECT_NE(errors.find("--jobs needs --runs or --experiment"), std::string::npos) << errors;
}

// A scenario given once, from a pipe, reaches every run of every combination.
TEST_F(ExperimentTest, AScenarioFromAPipeIsReadOnceForEveryRun) {
  Write("s.scn", "nrg 100 100\nwire 200 0\nbot 300 300 energy=20\n");
  Write("exp.toml",
        "steps = 1\nreplicates = 2\ndump-state = \"d.tsv\"\n[sweep]\nreward = [\"pattern\", \"classical\"]\n");
  ASSERT_EQ(RunShell("cat s.scn | " + Quoted(SWARMFIELD_BATCH) +
                     " --no-progress --experiment exp.toml --no-initial-nrg --scenario /dev/stdin --out out"
                     " --no-plot --quiet 2> errors.txt"),
            0)
      << Read("errors.txt");
  for (int run = 1; run <= 4; ++run) {
    const auto rows = Table("out/run-000" + std::to_string(run) + "/d.tsv");
    ASSERT_EQ(rows.size(), 4u) << run;
    EXPECT_EQ(rows[3][2], "ttBot") << run;
  }
}

// Each combination places the things of the scenario it names, each file
// read once.
TEST_F(ExperimentTest, ASweptScenarioPlacesEachCombinationsOwnThings) {
  Write("one.scn", "bot 100 100\n");
  Write("three.scn", "bot 100 100\nbot 200 200\nbot 300 300\n");
  Write("exp.toml",
        "steps = 1\ndump-state = \"d.tsv\"\nno-initial-nrg = true\n"
        "[sweep]\nscenario = [\"three.scn\", \"one.scn\"]\nreward = [\"pattern\", \"classical\"]\n");
  ASSERT_EQ(Run("--experiment exp.toml --out out --no-plot --quiet"), 0) << errors;
  // Each scenario is named by two combinations, a value of its own key once.
  const std::size_t things[] = {3, 3, 1, 1};
  for (int run = 1; run <= 4; ++run)
    EXPECT_EQ(Table("out/run-000" + std::to_string(run) + "/d.tsv").size(), 1 + things[run - 1]) << run;
}

// A stop condition ends a run after the sample for which it holds, whole
// and closed as at the end of its ticks; a resumed run stops where the
// unbroken one does, also when it resumes at that very sample.
TEST_F(ExperimentTest, AStopConditionEndsTheRunAfterItsSample) {
  struct Case {
    std::string args;
    const char* last_row;  // of statistics.txt
    const char* line;      // in the closing line
    int ticks;             // of the run without a condition that it equals
  };
  const Case cases[] = {
      {"--ticks 1000 --stop-when 'tick >= 300'", "300", "301 ticks, stopped by --stop-when", 301},
      {"--ticks 1000 --sample-every 70 --stop-when 'tick >= 300'", "300", "351 ticks, stopped by --stop-when", 351},
      {"--ticks 1000 --sample-every 1 --stop-when 'tick == 123'", "100", "124 ticks, stopped by --stop-when", 124},
      {"--ticks 250 --stop-when 'prey_cnt < 0'", "200", "250 ticks;", 250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    fs::remove_all(dir / "one");
    fs::remove_all(dir / "plain");
    ASSERT_EQ(Run(c.args + " --auto-pop-bots --out one --dump-state one/s.tsv"), 0) << errors;
    EXPECT_EQ(Table("one/statistics.txt").back()[0], c.last_row);
    EXPECT_NE(errors.find(c.line), std::string::npos) << errors;
    // Closed as at the end of its ticks: the same files.
    ASSERT_EQ(Run("--ticks " + std::to_string(c.ticks) + " --auto-pop-bots --out plain --dump-state plain/s.tsv"), 0)
        << errors;
    EXPECT_EQ(FolderFiles(dir / "one"), FolderFiles(dir / "plain"));
  }

  const std::string run = " --auto-pop-bots --dump-state s.tsv";
  const std::string stop = " --ticks 1000 --stop-when 'tick >= 300'";
  ASSERT_EQ(Run("--out whole" + run + stop + " --quiet"), 0) << errors;
  for (const char* first : {"120", "301"}) {
    SCOPED_TRACE(first);
    fs::remove_all(dir / "parts");
    fs::create_directories(dir / "parts");
    ASSERT_EQ(Run(std::string("--ticks ") + first + " --out parts --checkpoint parts/c" + run + " --quiet"), 0)
        << errors;
    ASSERT_EQ(Run("--resume parts/c --out parts" + run + stop), 0) << errors;
    EXPECT_NE(errors.find("301 ticks"), std::string::npos) << errors;
    fs::remove(dir / "parts/c");
    EXPECT_EQ(FolderFiles(dir / "parts"), FolderFiles(dir / "whole"));
  }
}

TEST_F(ExperimentTest, MeasuresAndAStopConditionGoIntoTheTables) {
  Write("dying.scn", "bot 100 100 0 energy=2\nbot 300 300 0 energy=4\n");
  Write("exp.toml",
        "ticks = 2000\n"
        "replicates = 2\n"
        "no-initial-nrg = true\n"
        "no-auto-pop-nrg = true\n"
        "scenario = \"dying.scn\"\n"
        "stop-when = \"prey_cnt == 0\"\n"
        "sample-every = 10\n"
        "[measures]\n"
        "alive = \"prey_cnt\"\n"
        "lost = \"prey_deaths / 2\"\n"
        "per_birth = \"prey_deaths / reproductions\"\n");
  ASSERT_EQ(Run("--experiment exp.toml --out out --no-plot"), 0) << errors;
  EXPECT_NE(errors.find("2 of 2 runs finished"), std::string::npos) << errors;
  EXPECT_NE(errors.find("runs.tsv, timeseries.tsv, summary.tsv"), std::string::npos) << errors;
  const auto runs = Table("out/runs.tsv");
  ASSERT_EQ(runs.size(), 3u);
  const auto& h = runs[0];
  EXPECT_EQ((std::vector<std::string>{h[h.size() - 4], h[h.size() - 3], h[h.size() - 2], h.back()}),
            (std::vector<std::string>{"alive", "lost", "per_birth", "wall_s"}));
  const auto series = Table("out/timeseries.tsv");
  const auto& sh = series[0];
  EXPECT_EQ((std::vector<std::string>{sh[0], sh[1], sh[2], sh[3], sh[4]}),
            (std::vector<std::string>{"run", "folder", "seed", "tick", "batt_cnt"}));
  EXPECT_EQ((std::vector<std::string>{sh[sh.size() - 3], sh[sh.size() - 2], sh.back()}),
            (std::vector<std::string>{"alive", "lost", "per_birth"}));
  for (std::size_t r = 1; r < runs.size(); ++r) {
    SCOPED_TRACE(r);
    const auto& row = runs[r];
    // Both bots dead by the last tick run, which is the first sample after.
    EXPECT_EQ(row[Column(h, "prey_deaths")], "2");
    EXPECT_EQ(row[Column(h, "alive")], "0");
    EXPECT_EQ(row[Column(h, "lost")], "1");
    EXPECT_EQ(row[Column(h, "per_birth")], "inf") << "no births";
    const int end = std::stoi(row[Column(h, "end_tick")]);
    const int death = std::stoi(row[Column(h, "last_prey_death_tick")]);
    EXPECT_EQ(end, (death + 9) / 10 * 10);
    EXPECT_EQ(row[Column(h, "no_prey_tick")], std::to_string(death));
    // Every sample of the run, up to its end.
    std::vector<std::vector<std::string>> mine;
    for (const auto& s : series)
      if (s[0] == row[0]) mine.push_back(s);
    ASSERT_EQ(mine.size(), static_cast<std::size_t>(end / 10 + 1));
    EXPECT_EQ(mine.front()[3], "0");
    EXPECT_EQ(mine.back()[3], std::to_string(end));
    EXPECT_EQ(mine.back()[Column(sh, "alive")], "0");
    EXPECT_EQ(mine.front()[Column(sh, "alive")], "2");
    EXPECT_EQ(mine.front()[Column(sh, "prey_cnt")], "2");
  }
  // Given back, the resolved experiment repeats it, measures and all.
  ASSERT_EQ(Run("--experiment out/experiment.toml --out again --no-plot --quiet"), 0) << errors;
  EXPECT_EQ(Read("again/timeseries.tsv"), Read("out/timeseries.tsv"));
  EXPECT_EQ(Read("again/summary.tsv"), Read("out/summary.tsv"));
  // A continued experiment runs again only what has no mark, to the same
  // tables; a mark with an infinite measure is whole.
  fs::remove(dir / "out/run-0002/finished.tsv");
  Write("out/run-0001/statistics.txt", "kept, not run again");
  ASSERT_EQ(Run("--experiment exp.toml --out out --no-plot --quiet --continue"), 0) << errors;
  EXPECT_EQ(Read("out/run-0001/statistics.txt"), "kept, not run again");
  EXPECT_EQ(Read("again/timeseries.tsv"), Read("out/timeseries.tsv"));
  EXPECT_EQ(WithoutLastColumn(Table("again/runs.tsv")), WithoutLastColumn(Table("out/runs.tsv")));
}

// The tables read into pandas as they are: numbers into numeric columns,
// "NA" as missing, one column per name, none unnamed; in CSV too, quoted
// where a value holds a comma.
TEST_F(ExperimentTest, PandasReadsTheTablesAsTheyAre) {
  if (RunShell("/usr/bin/python3 -c 'import pandas' 2> /dev/null") != 0) GTEST_SKIP() << "no pandas here";
  Write("a,b.scn", "bot 100 100 0\n");
  Write("exp.toml",
        "ticks = 250\n"
        "replicates = 2\n"
        "auto-pop-bots = true\n"
        "no-learning-files = true\n"
        "[measures]\n"
        "alive = \"prey_cnt\"\n"
        "[sweep]\n"
        "seed = [1, 5]\n"
        "scenario = [\"a,b.scn\", \"\"]\n");
  const std::string check = R"(
import sys, pandas
text = {"folder", "scenario"}
for name in sys.argv[2:]:
    table = pandas.read_csv(name) if name.endswith(".csv") else pandas.read_csv(name, sep="\t")
    assert not any(c.startswith("Unnamed") for c in table.columns), (name, list(table.columns))
    assert len(set(table.columns)) == len(table.columns), (name, list(table.columns))
    assert len(table) > 0, name
    for column in table.columns:
        if column in text:
            continue
        assert table[column].dtype.kind in "iuf", (name, column, table[column].dtype)
        table[column].mean()
    if "scenario" in table.columns:
        assert table["scenario"].str.endswith("a,b.scn").any(), name
    if "hunt_oldest_age" in table.columns:
        assert table["hunt_oldest_age"].isna().all(), name
    if "tick" in table.columns:
        assert table["tick"].dtype.kind == "i", name
print("read", sys.argv[1])
)";
  Write("check.py", check);
  for (const char* format : {"tsv", "csv"}) {
    SCOPED_TRACE(format);
    const std::string out = std::string("out-") + format;
    ASSERT_EQ(Run("--experiment exp.toml --no-plot --quiet --format " + std::string(format) + " --out " + out), 0)
        << errors;
    std::string files;
    for (const char* table : {"runs", "summary", "timeseries"}) files += " " + out + "/" + table + "." + format;
    EXPECT_EQ(RunShell("/usr/bin/python3 check.py " + std::string(format) + files + " > read.txt 2>&1"), 0)
        << Read("read.txt");
  }
  // The same values either way.
  const auto tsv = Table("out-tsv/runs.tsv");
  EXPECT_EQ(Read("out-csv/runs.csv").substr(0, 17), "run,folder,seed,c");
  EXPECT_NE(Read("out-csv/runs.csv").find(",\"" + (dir / "a,b.scn").string() + "\","), std::string::npos);
  EXPECT_EQ(tsv[0][3], "combination_seed");
}
