// Many runs at once: replicates, sweeps from experiment files, the tables
// and the plot, stopping and continuing, and runs spread over MPI ranks.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <map>
#include <thread>

#include "RunnerFixture.h"
#include "experiment/Experiment.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Every file below `dir` but the finished mark, by relative path.
std::map<std::string, std::string> FolderFiles(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file() && entry.path().filename() != "finished.tsv")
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
  EXPECT_EQ(runs[0][0], "run");
  EXPECT_EQ(runs[0][1], "seed");
  EXPECT_EQ(runs[3][1], "3");
  EXPECT_EQ(runs[0].size(), runs[1].size());
  // Four sample ticks (0 … 300) of one combination.
  EXPECT_EQ(Table("d/summary.tsv").size(), 5u);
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
  EXPECT_EQ((std::vector<std::string>{h[0], h[1], h[2]}), (std::vector<std::string>{"run", "seed", "reward"}));
  for (const char* column : {"batt_cnt", "prey_cnt", "hunt_cnt", "wire_cnt", "prey_in_swarm", "swarms_formed",
                             "reproductions", "prey_energy", "prey_age_max", "hunt_age_max", "no_prey_tick",
                             "wall_s"})
    Column(h, column);
  const char* modes[] = {"pattern", "pattern", "pattern", "classical", "classical", "classical"};
  for (std::size_t r = 1; r < runs.size(); ++r) {
    EXPECT_EQ(runs[r][0], std::to_string(r));
    EXPECT_EQ(runs[r][1], std::to_string((r - 1) % 3 + 1));  // the same seeds for every combination
    EXPECT_EQ(runs[r][2], modes[r - 1]);
    EXPECT_EQ(runs[r][Column(h, "prey_age_max")], "30");  // simulated clock: 300 ticks are 30 s
    EXPECT_EQ(runs[r][Column(h, "hunt_age_max")], "-");
    EXPECT_EQ(runs[r].size(), h.size());
  }
  // The table's measures are the end of the run's own statistics.
  const auto last = Table("out/run-0002/statistics.txt").back();
  EXPECT_EQ(last[2], runs[2][Column(h, "prey_cnt")]);

  // Two combinations × samples at ticks 0, 100, 200, with the mean, standard
  // deviation, minimum and maximum over the three replicates.
  const auto summary = Table("out/summary.tsv");
  ASSERT_EQ(summary.size(), 7u);
  const auto& sh = summary[0];
  EXPECT_EQ((std::vector<std::string>{sh[0], sh[1], sh[2]}), (std::vector<std::string>{"reward", "tick", "n"}));
  EXPECT_EQ(sh.size(), 3u + 11u * 4u);
  EXPECT_EQ(summary[3][0], "pattern");
  EXPECT_EQ(summary[3][1], "200");
  EXPECT_EQ(summary[4][0], "classical");
  EXPECT_EQ(summary[4][2], "3");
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

  // The resolved experiment repeats the experiment.
  ASSERT_EQ(Run("--experiment out/experiment.toml --out again --no-plot --quiet"), 0) << errors;
  EXPECT_EQ(Read("again/summary.tsv"), Read("out/summary.tsv"));
  EXPECT_EQ(WithoutLastColumn(Table("again/runs.tsv")), WithoutLastColumn(runs));
  EXPECT_EQ(Read("again/experiment.toml"), Read("out/experiment.toml"));
}

// no_prey_tick counts ticks as the statistics do, and bots placed at the
// start count, also when they are all gone after the first tick.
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
    EXPECT_EQ(runs[1][Column(runs[0], "no_prey_tick")], std::to_string(gone));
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
  EXPECT_EQ((std::vector<std::string>{runs[0][2], runs[0][3], runs[0][4]}),
            (std::vector<std::string>{"field", "auto-pop-bots", "seed"}));
  EXPECT_EQ((std::vector<std::string>{runs[1][2], runs[1][3], runs[1][4]}),
            (std::vector<std::string>{"300x200", "true", "5"}));
  EXPECT_EQ((std::vector<std::string>{runs[2][2], runs[2][3], runs[2][4]}),
            (std::vector<std::string>{"300x200", "true", "9"}));
  EXPECT_EQ((std::vector<std::string>{runs[8][2], runs[8][3], runs[8][4]}),
            (std::vector<std::string>{"400x300", "false", "9"}));
  EXPECT_EQ(runs[2][1], "9");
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
  };
  const Case cases[] = {
      {"out/experiment.toml", "swarmfield-batch: cannot write out/experiment.toml: is a folder\n"},
      {"out/experiment.toml", "swarmfield-batch: cannot write out/experiment.toml: is a symbolic link\n", true},
      {"out/run-0002/finished.tsv.tmp", "swarmfield-batch: cannot write out/run-0002/finished.tsv.tmp: is a folder\n"},
      {"out/runs.tsv.tmp", "swarmfield-batch: cannot write out/runs.tsv.tmp: is a folder\n"},
      {"out/summary.tsv.tmp", "swarmfield-batch: cannot write out/summary.tsv.tmp: is a folder\n"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir / "out");
    if (c.link) {
      fs::create_directories(dir / "out");
      Write("target", "keep");
      fs::create_symlink(dir / "target", dir / c.in_the_way);
    } else {
      fs::create_directories(dir / c.in_the_way);
    }
    EXPECT_EQ(Run("--runs 2 --steps 5 --out out --quiet --no-plot"), 1) << c.in_the_way;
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
  EXPECT_EQ(Run("--runs 2 --ticks 200 --out out --quiet"), 1);
  EXPECT_NE(errors.find("out/summary.png"), std::string::npos) << errors;
  EXPECT_EQ(Table("out/runs.tsv").size(), 3u) << "the tables are written";
  EXPECT_EQ(Run("--runs 2 --steps 20 --out steps --quiet"), 0) << errors;
  EXPECT_NE(errors.find("no statistics to plot"), std::string::npos) << errors;
}

// Past ten combinations the plot draws a few of them and says so, on the
// picture and in the closing line; the tables keep every combination.
TEST_F(ExperimentTest, APlotOfManyCombinationsSaysWhatItLeftOut) {
  if (!SWARMFIELD_BATCH_PLOT) GTEST_SKIP() << "this runner draws no plot";
  Write("seeds.toml", "ticks = 100\nno-learning-files = true\n[sweep]\nseed = " + Values(12) + "\n");
  ASSERT_EQ(Run("--experiment seeds.toml --out out"), 0) << errors;
  EXPECT_NE(errors.find("summary.png (each chart shows 10 of 12 combinations: the highest and lowest final mean"),
            std::string::npos)
      << errors;
  EXPECT_TRUE(fs::exists(dir / "out/summary.png"));
  EXPECT_EQ(Table("out/summary.tsv").size(), 1u + 12u);  // one sample tick each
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
      {"ticks = 10\nsteps = 10\n", "", "ticks and steps exclude each other"},
      {"ticks = 10\nscenario = \"/dev/zero\"\n", "", "exp.toml:2: scenario: /dev/zero: cannot be read (it is a device"},
      {"ticks = 10\n", "--max-input-bytes 10", "exp.toml: is larger than 10 bytes (--max-input-bytes)"},
      {"ticks = 10\n[sweep]\nscenario = [\"empty.scn\", \"big.scn\"]\n", "--max-input-bytes 100",
       "exp.toml:3: scenario: big.scn: is larger than 100 bytes"},
      {"ticks = 10\nmax-things = 3\n", "", "exp.toml:2: unknown key 'max-things' (given on the command line)"},
      {"ticks = 1\nseed = 4294967295\nreplicates = 2\n", "", "exp.toml: seeds beyond 4294967295"},
      {"ticks = 1\nreplicates = 2\n[sweep]\nseed = [4294967295, 1]\n", "", "exp.toml: seeds beyond 4294967295"},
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
  EXPECT_EQ(WithoutLastColumn(Table("parts/runs.tsv")), WithoutLastColumn(Table("whole/runs.tsv")));
  EXPECT_EQ(Read("parts/run-0002/statistics.txt"), Read("whole/run-0002/statistics.txt"));
  EXPECT_NE(fs::last_write_time(dir / "parts/run-0003/statistics.txt"), cut);
  EXPECT_EQ(WithoutLastColumn(Table("parts/run-0003/finished.tsv")),
            WithoutLastColumn(Table("whole/run-0003/finished.tsv")));
  // Another experiment's runs are not continued.
  EXPECT_EQ(Run("--runs 4 --jobs 2 --ticks 200 --auto-pop-bots --out parts --continue"), 2);
  EXPECT_NE(errors.find("describes another experiment"), std::string::npos) << errors;
  // Nor one whose description has a byte more or less.
  const std::string resolved = Read("parts/experiment.toml");
  for (const std::string& text : {resolved + "\n", resolved.substr(0, resolved.size() - 1)}) {
    Write("parts/experiment.toml", text);
    EXPECT_EQ(Run(args + " --out parts --continue"), 2);
    EXPECT_NE(errors.find("describes another experiment"), std::string::npos) << errors;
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
  EXPECT_EQ(Read("ranks/experiment.toml"), Read("one/experiment.toml"));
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
        "[sweep]\nscenario = [\"three.scn\", \"one.scn\", \"three.scn\"]\n");
  ASSERT_EQ(Run("--experiment exp.toml --out out --no-plot --quiet"), 0) << errors;
  const std::size_t things[] = {3, 1, 3};
  for (int run = 1; run <= 3; ++run)
    EXPECT_EQ(Table("out/run-000" + std::to_string(run) + "/d.tsv").size(), 1 + things[run - 1]) << run;
}
