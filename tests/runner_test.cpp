// The headless runner: options, scenarios, the state dump and bad input.

#include <sys/stat.h>

#include <cstdlib>

#include "RunnerFixture.h"

TEST_F(RunnerTest, OneTickDumpsElevenSources) {
  ASSERT_EQ(Run("--ticks 1 --dump-state state.tsv"), 0) << errors;
  const auto rows = Table("state.tsv");
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"index", "id", "type", "x", "y", "heading", "energy",
                                               "radius", "swarm_state", "leader", "swarm_members",
                                               "num_times_reproduced"}));
  for (std::size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 12u);
    EXPECT_EQ(rows[i][0], std::to_string(i - 1));
    EXPECT_EQ(rows[i][2], "ttBattery");
    EXPECT_EQ(rows[i][10], "-");
  }
  // The ten of start-up leaked once; the tick-0 top-up came after the step.
  EXPECT_EQ(rows[1][6], Exact(11.0 - 0.035));
  EXPECT_EQ(rows[11][6], "11");
  // Start-up placement uses the classic stream from seed 1: x 346 % 942, y 130 % 479.
  EXPECT_EQ(rows[1][3], "346");
  EXPECT_EQ(rows[1][4], "130");
}

TEST_F(RunnerTest, EightStepsShowLeakContactAndWrap) {
  Write("s.scn",
        "# alone, off the field, a pair led by a wire, and a wire pushed by a source\n"
        "nrg 100 100\n"
        "nrg -5 200   energy=3\n"
        "wire 600 0\n"
        "nrg 610 300\n"
        "nrg 300 300\n"
        "wire 310 0 1.5\n");
  ASSERT_EQ(Run("--steps 8 --no-initial-nrg --scenario s.scn --dump-state d.tsv"), 0) << errors;
  const auto rows = Table("d.tsv");
  ASSERT_EQ(rows.size(), 7u);
  double leaked = 11.0, low = 3.0;
  for (int i = 0; i < 8; ++i) leaked -= 0.035, low -= 0.035;
  EXPECT_EQ(rows[1][6], Exact(leaked));
  EXPECT_EQ((std::vector<std::string>{rows[2][3], rows[2][4], rows[2][6]}),
            (std::vector<std::string>{"937", "200", Exact(low)}));
  // Wire first: the pair is never pushed.
  EXPECT_EQ(rows[3][3], "600");
  EXPECT_EQ(rows[3][4], "0");
  EXPECT_EQ(rows[4][3], "610");
  EXPECT_EQ(rows[4][4], "300");
  // Source first: both pushed every step, the wire only along itself, until
  // the wrap at step 8 puts its y (above the field by then) somewhere at random.
  EXPECT_EQ(rows[6][3], "310");
  EXPECT_EQ(rows[6][5], "1.5");
  EXPECT_NE(rows[5][3], "300");
  EXPECT_EQ(rows[6][2], "ttPLine");
  EXPECT_EQ(rows[6][6], "0");
}

TEST_F(RunnerTest, SameSeedSameDumpOtherSeedOther) {
  ASSERT_EQ(Run("--ticks 300 --seed 9 --clock sim --dump-state a.tsv"), 0) << errors;
  ASSERT_EQ(Run("--ticks 300 --seed 9 --clock sim --dump-state b.tsv"), 0) << errors;
  ASSERT_EQ(Run("--ticks 300 --seed 10 --clock sim --dump-state c.tsv"), 0) << errors;
  EXPECT_EQ(Read("a.tsv"), Read("b.tsv"));
  EXPECT_NE(Read("a.tsv"), Read("c.tsv"));
  // Leading zeros are decimal: 0300 ticks of seed 010 are 300 of seed 10,
  // not the octal 192 of seed 8.
  ASSERT_EQ(Run("--ticks 0300 --seed 010 --clock sim --dump-state d.tsv"), 0) << errors;
  EXPECT_EQ(Read("d.tsv"), Read("c.tsv"));
}

TEST_F(RunnerTest, FieldSizeBoundsPlacement) {
  ASSERT_EQ(Run("--steps 0 --field 50x20 --dump-state d.tsv"), 0) << errors;
  const auto rows = Table("d.tsv");
  ASSERT_EQ(rows.size(), 11u);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_LT(std::stod(rows[i][3]), 50.0);
    EXPECT_LT(std::stod(rows[i][4]), 20.0);
  }
  ASSERT_EQ(Run("--ticks 20 --field 0x0 --dump-state e.tsv"), 0) << errors;
  EXPECT_EQ(Table("e.tsv").size(), 1u);  // nowhere to place anything
}

TEST_F(RunnerTest, BadInputExitsTwoAndWritesNothing) {
  Write("d.tsv", "keep me");
  Write("kind.scn", "nrg 1 2\n\nrock 1 2\n");
  Write("number.scn", "nrg 1 two\n");
  Write("extra.scn", "wire 1 2 0.5 energy=3 more\n");
  Write("short.scn", "nrg 1\n");
  Write("three.scn", "nrg 1 2\nnrg 3 4\nnrg 5 6\n");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  Write("escape.scn", "nrg 1 2\n\x1b[2J\x1b]0;owned\x07 1 2\n");
  // Numbers the reader takes must be finite, wherever they stand.
  Write("inf-x.scn", "nrg inf 2\n");
  Write("nan-y.scn", "bot 1 nan\n");
  Write("inf-heading.scn", "nrg 1 2\nadversary 1 2 -inf\n");
  Write("nan-heading.scn", "bot 1 2 -nan\n");
  Write("inf-energy.scn", "nrg 1 2 energy=inf\n");
  Write("nan-energy.scn", "wire 1 2 0.5 energy=nan exact\n");
  struct Case { std::string args, message; };
  const Case cases[] = {
      {"--scenario kind.scn", "kind.scn:3: unknown kind 'rock'"},
      {"--scenario number.scn", "number.scn:1: bad y 'two'"},
      {"--scenario extra.scn", "extra.scn:1: unexpected 'more'"},
      {"--scenario short.scn", "short.scn:1: expected KIND X Y"},
      // Bytes from the file reach the terminal escaped.
      {"--scenario escape.scn", "escape.scn:2: unknown kind '\\x1b[2J\\x1b]0;owned\\x07'"},
      {"--scenario inf-x.scn", "inf-x.scn:1: bad x 'inf'"},
      {"--scenario nan-y.scn", "nan-y.scn:1: bad y 'nan'"},
      {"--scenario inf-heading.scn", "inf-heading.scn:2: bad heading '-inf'"},
      {"--scenario nan-heading.scn", "nan-heading.scn:1: bad heading '-nan'"},
      {"--scenario inf-energy.scn", "inf-energy.scn:1: bad energy 'inf'"},
      {"--scenario nan-energy.scn", "nan-energy.scn:1: bad energy 'nan'"},
      {"--scenario missing.scn", "missing.scn: cannot be read"},
      {"--scenario .", ".: cannot be read (it is a folder)"},
      {"--scenario missing.scn", "missing.scn: cannot be read (No such file or directory)"},
      // What would never end, or not begin, is refused.
      {"--scenario /dev/zero", "/dev/zero: cannot be read (it is a device, not a file)"},
      {"--scenario fifo", "fifo: cannot be read (a named pipe that no one writes to)"},
      {"--scenario three.scn --max-input-bytes 23", "three.scn: is larger than 23 bytes (--max-input-bytes)"},
      {"--scenario three.scn --max-things 2", "three.scn: holds more than 2 things (--max-things)"},
      {"--max-things -1", "--max-things must not be negative, got '-1'"},
      {"--ticks many", "--ticks"},
      // The bad field stops a run that took the count as a huge one.
      {"--ticks -5 --field 10by10", "--ticks must not be negative, got '-5'"},
      {"--steps -1 --field 10by10", "--steps must not be negative"},
      // Decimal digits only, and nothing that does not fit.
      {"--ticks 0x10", "--ticks must be a whole number from 0 to 18446744073709551615 in decimal digits, got '0x10'"},
      {"--ticks 18446744073709551616", "--ticks must be at most 18446744073709551615, got '18446744073709551616'"},
      {"--ticks +1", "in decimal digits, got '+1'"},
      {"--ticks 1e3", "in decimal digits, got '1e3'"},
      {"--ticks ''", "in decimal digits, got ''"},
      {"--ticks ' 1'", "in decimal digits, got ' 1'"},
      {"--seed 010x", "--seed must be a whole number from 0 to 4294967295 in decimal digits"},
      {"--seed 4294967296 --ticks 1", "--seed must be at most 4294967295"},
      {"--runs 0 --ticks 1", "--runs must be at least 1, got '0'"},
      {"--runs 2 --jobs 0 --ticks 1", "--jobs must be at least 1, got '0'"},
      {"--runs 2 --rank-timeout 0 --ticks 1", "--rank-timeout must be at least 1, got '0'"},
      {"--runs 2 --rank-timeout 2.5 --ticks 1", "--rank-timeout must be a whole number"},
      {"--ticks 1 --rank-timeout 5", "--rank-timeout needs --runs or --experiment"},
      {"--ticks 1 --frames f --every 0", "--every must be at least 1, got '0'"},
      {"--ticks 1 --checkpoint c --checkpoint-every 0", "--checkpoint-every must be at least 1, got '0'"},
      // An empty name names no file.
      {"--ticks 1 --out ''", "--out must name a file or folder, got ''"},
      {"--ticks 1 --scenario ''", "--scenario must name a file or folder"},
      {"--ticks 1 --frames ''", "--frames must name a file or folder"},
      {"--ticks 1 --checkpoint ''", "--checkpoint must name a file or folder"},
      {"--ticks 1 --resume ''", "--resume must name a file or folder"},
      {"--ticks 1 --experiment ''", "--experiment must name a file or folder"},
      {"--field 10by10", "--field"},
      {"--clock moon", "--clock"},
      {"--frobnicate", "frobnicate"},
      {"--ticks 1 --steps 1", "excludes"},
      {"--out d.tsv", "not a directory"},
      {"--out d.tsv/x/y", "--out: 'd.tsv/x/y' is inside 'd.tsv', which is not a directory"},
      {"--runs 2 --ticks 1 --out d.tsv/x", "--out: 'd.tsv/x/run-0001' is inside 'd.tsv', which is not a directory"},
      // The stop condition is read before anything runs, its fault placed.
      {"--ticks 1 --stop-when 'prey_cnt =='", "--stop-when: the expression ends early at character 12 of 'prey_cnt =='"},
      {"--ticks 1 --stop-when 'pray_cnt == 0'", "--stop-when: unknown variable 'pray_cnt'; the variables are"},
      {"--ticks 1 --stop-when 'prey_cnt = 0'", "--stop-when: an assignment; compare with == at character 10"},
      {"--runs 2 --ticks 1 --stop-when '(prey_cnt'", "--stop-when: missing parenthesis at character 10"},
      {"--steps 1 --stop-when 'prey_cnt == 0'", "--stop-when: bare steps take no samples; give --ticks"},
      {"--ticks 1 --sample-every 0", "--sample-every must be at least 1, got '0'"},
      {"--ticks 1 --format xls", "--format"},
      {"--ticks 1 --format csv", "--format needs --runs or --experiment"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args + " --dump-state d.tsv"), 2) << c.args;
    EXPECT_NE(errors.find(c.message), std::string::npos) << c.args << ": " << errors;
    EXPECT_EQ(Read("d.tsv"), "keep me") << c.args;
  }
  // A dump that could not be written at the end is refused before anything runs.
  for (const Case& c : {Case{"--dump-state nowhere/d.tsv", "no folder 'nowhere'"},
                        Case{"--dump-state ''", "--dump-state must name a file or folder, got ''"},
                        Case{"--dump-state .", "is a directory"}}) {
    EXPECT_EQ(Run("--ticks 1 " + c.args), 2) << c.args;
    EXPECT_NE(errors.find(c.message), std::string::npos) << c.args << ": " << errors;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "statistics.txt"));
  // Into the output folder that the run itself makes is fine.
  EXPECT_EQ(Run("--steps 1 --out made --dump-state made/d.tsv"), 0) << errors;
  EXPECT_EQ(Table("made/d.tsv").size(), 11u);
}

TEST_F(RunnerTest, HelpAndVersion) {
  EXPECT_EQ(Run("--help > help.txt"), 0);
  EXPECT_NE(Read("help.txt").find("--scenario"), std::string::npos);
  EXPECT_EQ(Run("--version > version.txt"), 0);
  EXPECT_NE(Read("version.txt").find("Version: 12232004"), std::string::npos);
}

TEST_F(RunnerTest, AdversaryChasesABotInFront) {
  // The bot faces away, so it never sees the threat and stays on the
  // adversary's axis whether it turns or strides.
  Write("chase.scn", "bot 180 100 0\nadversary 100 100 0\n");
  ASSERT_EQ(Run("--steps 1 --no-initial-nrg --scenario chase.scn --dump-state d.tsv"), 0) << errors;
  const auto rows = Table("d.tsv");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2][2], "ttAdversary");
  // Straight ahead: no turn, two strides, and sensing plus two moves paid.
  EXPECT_EQ((std::vector<std::string>{rows[2][3], rows[2][4], rows[2][5]}),
            (std::vector<std::string>{"110", "100", "0"}));
  EXPECT_EQ(rows[2][6], Exact(25.0 - 0.05 - 0.05 - 0.05));
}

// A scenario that comes down a pipe is read once, before the run: from
// standard input, a process substitution, or a named pipe whose writer is
// there first or comes a moment later.
TEST_F(RunnerTest, AScenarioFromAPipeIsPlaced) {
  Write("s.scn", "nrg 100 100\nwire 200 0\nbot 300 300 energy=20\n");
  const std::string run = Quoted(SWARMFIELD_BATCH) + " --no-progress --steps 1 --no-initial-nrg --dump-state d.tsv";
  const std::string commands[] = {
      "cat s.scn | " + run + " --scenario /dev/stdin",
      "bash -c \"" + run + " --scenario <(cat s.scn)\"",
      "mkfifo first && { cat s.scn > first & } && " + run + " --scenario first",
      "mkfifo later && { { sleep 0.3; cat s.scn > later; } & } && " + run + " --scenario later",
  };
  for (const std::string& command : commands) {
    std::filesystem::remove(dir / "d.tsv");
    const int status = std::system(("cd " + Quoted(dir) + " && { " + command + "; } 2> errors.txt").c_str());
    EXPECT_EQ(status, 0) << command << ": " << Read("errors.txt");
    const auto rows = Table("d.tsv");
    ASSERT_EQ(rows.size(), 4u) << command;
    EXPECT_EQ((std::vector<std::string>{rows[1][2], rows[2][2], rows[3][2]}),
              (std::vector<std::string>{"ttBattery", "ttPLine", "ttBot"}));
  }
  // A pipe that would go on for ever is cut one byte past the limit.
  const int status = std::system(("cd " + Quoted(dir) + " && yes 'nrg 1 2' | " + run +
                                  " --scenario /dev/stdin --max-input-bytes 100000 2> errors.txt")
                                     .c_str());
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(Read("errors.txt"), "swarmfield-batch: /dev/stdin: is larger than 100000 bytes (--max-input-bytes)\n");
}
