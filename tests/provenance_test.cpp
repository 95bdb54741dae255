// What an experiment records of the program and the moment that made it,
// and what guards its folder: --continue only of the same experiment by the
// same program, a used --out only with --overwrite, which removes only what
// the runner writes; damaged finished marks run again; a resume may change
// the options that only shape the output.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "RunnerFixture.h"
#include "base/BuildInfo.h"
#include "base/Escape.h"
#include "experiment/Experiment.h"

namespace fs = std::filesystem;

namespace {

// The value of `key = "…"` in experiment.toml's [provenance] table, its
// TOML escapes of quote and backslash undone.
std::string ProvenanceValue(const std::string& toml, const std::string& key) {
  // Reads line by line and remembers whether the last table header was the wanted one, so a key of
  // the same name in another table is not taken.
  std::istringstream lines(toml);
  bool in_table = false;
  for (std::string line; std::getline(lines, line);) {
    // The header is compared whole: "[provenance.scenario-sha256]" ends the table just as
    // "[options]" does.
    if (line.starts_with('[')) in_table = line == "[provenance]";
    // The opening quote is part of the match, so a key holding a list, such as earlier-commits, is
    // not found here; the tests search for that line itself.
    if (!in_table || !line.starts_with(key + " = \"")) continue;
    std::string value;
    // The 4 is the length of ` = "`, and the bound leaves out the closing quote. For `host =
    // "pc"`, 11 characters long, i runs over 8 and 9 and gives pc.
    for (std::size_t i = key.size() + 4; i + 1 < line.size(); ++i) {
      // The character after a backslash is taken as it stands. That is right for \" and \\, but an
      // escape such as \n would come back as the letter n.
      if (line[i] == '\\') ++i;
      value += line[i];
    }
    return value;
  }
  // A missing key gives a text that names it, so the comparison that fails shows which one was
  // absent.
  return "(no " + key + ")";
}

// The time in whole seconds, fixed in width and with the largest unit first, so that comparing two
// such strings as text compares the moments: month 09 sorts before month 10 because of its leading
// zero.
std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Every entry below `root` by relative path: "d" for a folder, "l>TARGET"
// for a link, else the file's bytes.
std::map<std::string, std::string> Entries(const fs::path& root) {
  // The map is ordered by path, so two listings compare equal whatever order the directory
  // iterator gave the entries in.
  std::map<std::string, std::string> entries;
  // By default the iterator lists a link to a folder without entering it, so what lies behind a
  // link is not counted as being below the root.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), root).generic_string();
    // The link test has to come first: is_directory() follows links, and a link to a folder would
    // otherwise be recorded as "d".
    if (it->is_symlink())
      entries[name] = "l>" + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      entries[name] = "d";
    else
      entries[name] = ReadFile(it->path());
  }
  return entries;
}

// A table without its last column (the wall time).
std::vector<std::vector<std::string>> WithoutLastColumn(std::vector<std::vector<std::string>> table) {
  // Works on the by-value copy, so the caller's table keeps its column. Empty rows are passed over
  // because pop_back() on an empty vector is undefined.
  for (auto& row : table)
    if (!row.empty()) row.pop_back();
  return table;
}

// Two rewards times two replicates make four runs, run-0001 to run-0004, which is why the tests
// expect five rows in runs.tsv, its header included. The plain options stand before [sweep]
// because in TOML every key after a table header belongs to that table.
constexpr const char* kTwoModes =
    "ticks = 200\nreplicates = 2\nauto-pop-bots = true\nfield = \"400x300\"\nscenario = \"two.scn\"\n"
    "[sweep]\nreward = [\"pattern\", \"classical\"]\n";

}  // namespace

// Gives each test its own scenario and a small sweep that names it by relative path, and lets a
// test check a recorded command line by having a real shell split it.
class ProvenanceTest : public RunnerTest {
 protected:
  void SetUp() override {
    // The trailing remark is there to be removed: without it the scenario describes the same two
    // bots but has other bytes, and so another SHA-256.
    Write("two.scn", "bot 100 100\nbot 120 100 # a pair\n");
    Write("modes.toml", kTwoModes);
  }
  // The shell's words for `line`, one per line of printf's output.
  std::vector<std::string> ShellWords(const std::string& line) {
    // The line goes into a script file so that bash parses it exactly once; inside the string
    // given to system() it would need another layer of quoting. A word with a newline in it would
    // come back as two lines, so the test of awkward words separates them by NUL instead.
    Write("line.sh", "printf '%s\\n' " + line + " > words.txt\n");
    const int status = std::system(("cd " + Quoted(dir) + " && /bin/bash line.sh").c_str());
    EXPECT_EQ(status, 0) << line;
    return ReadLines(dir / "words.txt");
  }
};

TEST_F(ProvenanceTest, VersionNamesTheCommitTheBuildTypeAndTheCompiler) {
  ASSERT_EQ(Run("--version > version.txt"), 0) << errors;
  const std::string version = Read("version.txt");
  EXPECT_NE(version.find("Version: 12232004"), std::string::npos) << version;
  EXPECT_NE(version.find(BuildDescription()), std::string::npos) << version;
  // Checked by itself because the next line compares the program's text with this same constant,
  // and an empty commit on both sides would still match.
  EXPECT_NE(std::string(kBuildCommit), "");
  EXPECT_NE(version.find(std::string("commit ") + kBuildCommit + ", "), std::string::npos) << version;
}

TEST_F(ProvenanceTest, ExperimentTomlRecordsTheProgramTheMomentTheCommandAndEachScenario) {
  // Taken just before and just after the run to bracket the recorded date. All three are cut to
  // whole seconds, so a quick run may make them equal, and the comparisons below allow that.
  const std::string before = UtcNow();
  ASSERT_EQ(Run("--experiment modes.toml --out 'with space' --no-plot --quiet"), 0) << errors;
  const std::string after = UtcNow();
  const std::string toml = Read("with space/experiment.toml");
  // The expected values are the constants compiled into this test, so the test and the runner have
  // to come from the same build.
  EXPECT_EQ(ProvenanceValue(toml, "commit"), kBuildCommit);
  EXPECT_EQ(ProvenanceValue(toml, "build-type"), kBuildType);
  EXPECT_EQ(ProvenanceValue(toml, "compiler"), kBuildCompiler);
  const std::string date = ProvenanceValue(toml, "date");
  EXPECT_TRUE(std::regex_match(date, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"))) << date;
  EXPECT_GE(date, before);
  EXPECT_LE(date, after);
  // Zero-filled and passed as one byte shorter than it is, so the name ends in a NUL even if
  // gethostname() has to cut it.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(ProvenanceValue(toml, "host"), host);
  // The command line reads back into the words the runner was given.
  EXPECT_EQ(ShellWords(ProvenanceValue(toml, "command")),
            (std::vector<std::string>{SWARMFIELD_BATCH, "--no-progress", "--experiment", "modes.toml", "--out",
                                      "with space", "--no-plot", "--quiet"}));

  // The scenario's SHA-256 as sha256sum computes it, under its absolute path.
  ASSERT_EQ(std::system(("cd " + Quoted(dir) + " && sha256sum two.scn > sum.txt").c_str()), 0);
  // sha256sum prints the 64 hexadecimal digits first and the file name after them.
  const std::string sum = Read("sum.txt").substr(0, 64);
  const std::string path = fs::absolute(dir / "two.scn").lexically_normal().string();
  EXPECT_NE(toml.find("\n[provenance.scenario-sha256]\n\"" + path + "\" = \"" + sum + "\"\n"), std::string::npos)
      << toml;
  // Given back, the file repeats the experiment; its provenance is not an option.
  ASSERT_EQ(Run("--experiment 'with space/experiment.toml' --out again --no-plot --quiet"), 0) << errors;
  // summary.tsv can be compared byte for byte; runs.tsv could not, as its last column is the wall
  // time.
  EXPECT_EQ(Read("again/summary.tsv"), Read("with space/summary.tsv"));
}

TEST_F(ProvenanceTest, CommandLinesReadBackIntoTheSameWords) {
  // Words a shell would split, expand or drop if left bare, with the empty word among them, and
  // bytes that are control characters or not valid UTF-8.
  const std::vector<std::string> words = {
      "plain/path-1.2_x=y,z:@%+", "", "with space", "it's", "'", "\"quoted\"", "back\\slash", "$HOME", "`date`",
      "a*b?[c]", "semi;colon&|", "tab\there", "new\nline", "esc\x1b[2J", "\x7f", "caf\xc3\xa9", "bad\xff\xfe", "~",
      "!bang", "{a,b}"};
  const std::string line = ShellCommandLine(words);
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  EXPECT_EQ(Escaped(line), line) << "nothing a terminal acts on";
  // printf '%s\0' keeps newlines inside words apart from the separators.
  Write("line.sh", "printf '%s\\0' " + line + " > words.bin\n");
  ASSERT_EQ(std::system(("cd " + Quoted(dir) + " && /bin/bash line.sh").c_str()), 0) << line;
  const std::string bytes = Read("words.bin");
  std::vector<std::string> back;
  // Each NUL ends one word, and an empty word is two NULs in a row: "a", NUL, NUL, "b", NUL gives
  // a, the empty word and b.
  for (std::size_t start = 0, end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
    back.push_back(bytes.substr(start, end - start));
  EXPECT_EQ(back, words) << line;
  // Quotes appear only where a word needs them; the plain words stay bare.
  EXPECT_EQ(ShellCommandLine({"swarmfield-batch", "--out", "a b", "--seed", "3"}), "swarmfield-batch --out 'a b' --seed 3");
}

TEST_F(ProvenanceTest, ContinueIgnoresWhenWhereAndHowButNotTheCommitOrTheScenario) {
  const std::string args = "--experiment modes.toml --no-plot --quiet";
  // The uninterrupted experiment that the resumed one has to equal in the end.
  ASSERT_EQ(Run(args + " --out whole"), 0) << errors;
  ASSERT_EQ(Run(args + " --out parts --jobs 1"), 0) << errors;
  // Two ways of being unfinished: run-0002 keeps its results but loses its mark, and run-0004 is
  // gone altogether. The missing folder also serves below as the sign that a refused start ran
  // nothing.
  fs::remove(dir / "parts/run-0002/finished.tsv");
  fs::remove_all(dir / "parts/run-0004");
  const std::string first = Read("parts/experiment.toml");

  // Another program: named with this one, refused, nothing run.
  std::string other = first;
  const std::string commit_line = std::string("commit = \"") + kBuildCommit + "\"\n";
  // replace() throws when given npos as its position, so the line has to be found first.
  ASSERT_NE(other.find(commit_line), std::string::npos);
  other.replace(other.find(commit_line), commit_line.size(), "commit = \"0123abc\"\n");
  Write("parts/experiment.toml", other);
  EXPECT_EQ(Run(args + " --out parts --continue"), 2);
  EXPECT_EQ(errors, std::string("swarmfield-batch: --continue: the experiment in 'parts' was begun by the program of "
                                "commit 0123abc, this one is of commit ") +
                        kBuildCommit + "; give --continue-anyway to go on with this one\n");
  EXPECT_FALSE(fs::exists(dir / "parts/run-0004"));
  EXPECT_EQ(Run(args + " --out parts --continue-anyway"), 2) << "needs --continue";
  EXPECT_NE(errors.find("--continue-anyway requires --continue"), std::string::npos) << errors;

  // A changed scenario is another experiment, whatever the program.
  Write("two.scn", "bot 100 100\nbot 120 100\n");
  // --continue-anyway waives the difference in commit only; a scenario with another hash is still
  // refused.
  EXPECT_EQ(Run(args + " --out parts --continue --continue-anyway"), 2);
  EXPECT_NE(errors.find("--continue: the scenario '" + fs::absolute(dir / "two.scn").lexically_normal().string() +
                        "' has changed since the experiment began (SHA-256 "),
            std::string::npos)
      << errors;
  EXPECT_FALSE(fs::exists(dir / "parts/run-0004"));
  // Exactly the bytes SetUp wrote, so the hash matches the recorded one again.
  Write("two.scn", "bot 100 100\nbot 120 100 # a pair\n");

  // Anyway: other jobs, progress and quiet, another day and command line;
  // the tables are those of one whole run, and the earlier commit is kept.
  ASSERT_EQ(Run(args + " --out parts --continue --continue-anyway --jobs 3 --progress"), 0) << errors;
  EXPECT_EQ(Read("parts/summary.tsv"), Read("whole/summary.tsv"));
  EXPECT_EQ(WithoutLastColumn(Table("parts/runs.tsv")), WithoutLastColumn(Table("whole/runs.tsv")));
  const std::string now = Read("parts/experiment.toml");
  // The continuing program's commit takes the place of the foreign one, which moves to
  // earlier-commits.
  EXPECT_EQ(ProvenanceValue(now, "commit"), kBuildCommit);
  EXPECT_NE(now.find("\nearlier-commits = [\"0123abc\"]\n"), std::string::npos) << now;
  EXPECT_NE(ProvenanceValue(now, "command").find("--continue-anyway"), std::string::npos);
  // ... and go on being kept, once, by later starts.
  fs::remove(dir / "parts/run-0001/finished.tsv");
  // Needs no --continue-anyway, because the start before this one recorded this program's commit.
  // The mark removed above leaves it one run to do.
  ASSERT_EQ(Run(args + " --out parts --continue"), 0) << errors;
  EXPECT_NE(Read("parts/experiment.toml").find("\nearlier-commits = [\"0123abc\"]\n"), std::string::npos);

  // An experiment begun before experiment.toml had a provenance is of an
  // unknown commit.
  std::string old = Read("parts/experiment.toml");
  // Cuts from the [provenance] header up to, but not including, the [options] header, with any
  // table between them. This relies on [provenance] standing first: the other way round, the
  // unsigned difference would wrap and the erase would run to the end of the text.
  old.erase(old.find("\n[provenance]\n"), old.find("\n[options]\n") - old.find("\n[provenance]\n"));
  Write("parts/experiment.toml", old);
  EXPECT_EQ(Run(args + " --out parts --continue"), 2);
  EXPECT_NE(errors.find("begun by the program of commit unknown, this one is of commit"), std::string::npos)
      << errors;
  // This start also writes the commit back into experiment.toml; the plain --continue calls that
  // follow depend on it.
  EXPECT_EQ(Run(args + " --out parts --continue --continue-anyway"), 0) << errors;

  // What a run leaves beside its results may differ; what it does may not,
  // and the refusal names it.
  EXPECT_EQ(Run(args + " --out parts --continue --dump-state state.tsv"), 0) << errors;
  EXPECT_EQ(Run(args + " --out parts --continue --seed 7"), 2);
  EXPECT_NE(errors.find("holds another experiment (--seed: 7 here, 1 in experiment.toml)"), std::string::npos)
      << errors;
  EXPECT_EQ(Run(args + " --out parts --continue --auto-pop-adversaries"), 2);
  EXPECT_NE(errors.find("(--auto-pop-adversaries: true here, false in experiment.toml)"), std::string::npos)
      << errors;
}

TEST_F(ProvenanceTest, AUsedOutIsRefusedUnlessItIsTheSameExperimentOrOverwritten) {
  const std::string args = "--experiment modes.toml --no-plot --quiet --out out";
  struct Case {
    const char* what;
    std::string setup;  // a shell command that fills out/
    std::string args;
    int status;
    std::string message;
  };
  const std::string no_experiment =
      "swarmfield-batch: --out: 'out' is not empty and holds no experiment: give another --out, or --overwrite to "
      "remove what an experiment writes there\n";
  const std::string notes = "mkdir out && echo mine > out/notes.txt";
  // Status 2 stands for a refusal that must leave out/ untouched, 0 for a complete experiment of
  // four runs. The overwritten notes must stay the last case, since the check after the loop reads
  // the notes.txt it leaves behind.
  const Case cases[] = {
      {"a file of the user's", notes, args, 2, no_experiment},
      {"an empty folder", "mkdir -p out/empty", args, 2, no_experiment},
      {"runs without experiment.toml", "mkdir -p out/run-0001", args, 2, no_experiment},
      {"another experiment", Quoted(SWARMFIELD_BATCH) + " --no-progress --runs 2 --steps 5 --out out --quiet --no-plot",
       args, 2,
       "swarmfield-batch: --out: 'out' holds another experiment (name: \"modes\" here, \"replicates\" in "
       "experiment.toml): give another --out, or --overwrite to replace it\n"},
      {"a continue of no experiment", notes, args + " --continue", 2,
       "swarmfield-batch: --continue: 'out' holds no experiment (no experiment.toml)\n"},
      {"overwrite and continue", notes, args + " --overwrite --continue", 2, "--continue excludes --overwrite"},
      {"overwrite of a single run", notes, "--overwrite --ticks 5 --out out", 2,
       "--overwrite needs --runs or --experiment"},
      {"nothing", "", args, 0, ""},
      {"an empty out", "mkdir out", args, 0, ""},
      {"a continue into an empty out", "mkdir out", args + " --continue", 0, ""},
      {"the same experiment, from its start", Quoted(SWARMFIELD_BATCH) + " --no-progress " + args, args, 0, ""},
      {"a file of the user's, overwritten", notes, args + " --overwrite", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "out");
    if (!c.setup.empty()) {
      ASSERT_EQ(std::system(("cd " + Quoted(dir) + " && " + c.setup).c_str()), 0);
    }
    // A folder that does not exist counts as an empty listing, because the directory iterator
    // would throw on it.
    const auto before = fs::exists(dir / "out") ? Entries(dir / "out") : std::map<std::string, std::string>{};
    EXPECT_EQ(Run(c.args), c.status) << errors;
    if (c.status == 2) {
      EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
      const auto after = fs::exists(dir / "out") ? Entries(dir / "out") : std::map<std::string, std::string>{};
      EXPECT_EQ(after, before) << "nothing written or removed";
    } else {
      EXPECT_EQ(errors, "");
      EXPECT_EQ(Table("out/runs.tsv").size(), 5u);
    }
  }
  EXPECT_EQ(Read("out/notes.txt"), "mine\n");
}

TEST_F(ProvenanceTest, OverwriteRemovesOnlyWhatTheRunnerWritesAndFollowsNoLink) {
  // A folder, a file and a link outside, which nothing may reach.
  fs::create_directories(dir / "outside/deep");
  Write("outside/keep.txt", "outside");
  Write("outside/deep/keep.txt", "deep");
  // Three runs with a state dump and sensor data, none of which the second experiment asks for. If
  // those files are gone afterwards, they were removed and not merely written over.
  ASSERT_EQ(Run("--runs 3 --steps 5 --out out --no-plot --quiet --dump-state state.tsv --export-sensor-data"), 0)
      << errors;
  ASSERT_TRUE(fs::exists(dir / "out/run-0003/state.tsv"));
  Write("out/notes.txt", "mine");
  Write("out/summary.tsv.tmp", "left by a stop");
  fs::create_directories(dir / "out/results");
  Write("out/results/table.csv", "mine");
  Write("out/run-12.txt", "mine, not a run folder");
  // Begins like a run folder but has no number, so it counts as the user's.
  fs::create_directories(dir / "out/run-abcd");
  fs::create_directories(dir / "out/run-0003/Learning_Output");
  fs::create_directory_symlink(dir / "outside", dir / "out/run-0003/Learning_Output/linked");
  fs::create_symlink(dir / "outside/keep.txt", dir / "out/run-0002/linked.txt");
  // Named like a run folder and like the plot below, but both are links standing directly in out/,
  // and those have to stay. The links inside real run folders go, without their targets being
  // touched.
  fs::create_directory_symlink(dir / "outside", dir / "out/run-0009");
  fs::create_symlink(dir / "outside/keep.txt", dir / "out/summary.png");
  // The first experiment had only three runs, so this folder is cleared for its name, not because
  // that experiment recorded it.
  fs::create_directories(dir / "out/run-0004/a/b/c");
  Write("out/run-0004/a/b/c/d.txt", "deep in a run folder");
  const auto outside = Entries(dir / "outside");

  ASSERT_EQ(Run("--experiment modes.toml --out out --no-plot --quiet --overwrite"), 0) << errors;
  EXPECT_EQ(Entries(dir / "outside"), outside) << "nothing outside reached";
  // The user's things stay, links included; the runs are the new experiment's.
  EXPECT_EQ(Read("out/notes.txt"), "mine");
  EXPECT_EQ(Read("out/results/table.csv"), "mine");
  EXPECT_EQ(Read("out/run-12.txt"), "mine, not a run folder");
  EXPECT_TRUE(fs::is_directory(dir / "out/run-abcd"));
  EXPECT_TRUE(fs::is_symlink(dir / "out/run-0009"));
  EXPECT_TRUE(fs::is_symlink(dir / "out/summary.png"));
  EXPECT_FALSE(fs::exists(dir / "out/summary.tsv.tmp"));
  // symlink_status() looks at the link itself. A plain exists() follows it, and would report a
  // link left behind with a missing target as gone.
  for (const char* gone : {"run-0003/state.tsv", "run-0003/sensor_data.tab", "run-0002/linked.txt",
                           "run-0003/Learning_Output/linked", "run-0004/a"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "out" / gone))) << gone;
  EXPECT_EQ(Table("out/runs.tsv").size(), 5u);
  EXPECT_EQ(Table("out/runs.tsv")[1][3], "pattern");
  EXPECT_NE(Read("out/experiment.toml").find("reward = [\"pattern\", \"classical\"]"), std::string::npos);
  // Before the overwrite run-0004 held only the planted folders, so this file can only come from
  // the new experiment.
  EXPECT_EQ(ReadLines(dir / "out/run-0004/statistics.txt").size(), 3u) << "a run of the new experiment";
}

TEST_F(ProvenanceTest, ADamagedFinishedMarkRunsItsRunAgain) {
  const std::string args = "--experiment modes.toml --no-plot --quiet";
  ASSERT_EQ(Run(args + " --out whole"), 0) << errors;
  const std::string good = Read("whole/run-0002/finished.tsv");
  const std::size_t newline = good.find('\n');
  // The mark is a header line and a row; the row keeps its newline, which several cases below cut
  // off or replace.
  const std::string header = good.substr(0, newline + 1), row = good.substr(newline + 1);
  std::string garbled = row;
  garbled[0] = 'x';
  std::string emptied = row;
  // Keeps the number of fields while emptying the second: "1\t2\t3\n" becomes "1\t\t2\t3\n", and
  // dropping the last field gives "1\t\t2\n". A check that only counts fields would accept it.
  emptied.insert(emptied.find('\t') + 1, "\t");
  emptied.erase(emptied.rfind('\t'));
  emptied += "\n";
  std::string doubled = row;
  // Here "1\t2\t3\n" becomes "1\t\t2\t3\n", one field too many, which a reader that takes a series
  // of tabs as one separator would not notice.
  doubled.replace(doubled.find('\t'), 1, "\t\t");
  // A mark without its newline is refused even with every field there, since a number cut short,
  // 12.5 to 12 for instance, still reads as a number. The binary text is given its length of 6
  // because it starts with a NUL, where the string would otherwise end, making it the empty case
  // again.
  const std::pair<const char*, std::string> damaged[] = {
      {"cut in its last field", good.substr(0, good.size() - 3)},
      {"cut before its newline", good.substr(0, good.size() - 1)},
      {"cut to the header", header},
      {"empty", ""},
      {"a garbled field", header + garbled},
      {"a field fewer", header + row.substr(row.find('\t') + 1)},
      {"a field more", header + "1\t" + row},
      {"an empty field", header + emptied},
      {"a doubled tab", header + doubled},
      {"another header", "x" + good},
      {"a line more", good + "1\n"},
      {"CR LF", header + row.substr(0, row.size() - 1) + "\r\n"},
      {"an infinity", header + "inf" + row.substr(row.find('\t'))},
      {"binary", std::string("\0\1\2\n\3\n", 6)},
  };
  for (const auto& [what, text] : damaged) {
    SCOPED_TRACE(what);
    fs::remove_all(dir / "parts");
    fs::copy(dir / "whole", dir / "parts", fs::copy_options::recursive);
    Write("parts/run-0002/finished.tsv", text);
    // Tells a rerun from an accepted mark: had the damaged mark been believed, this text would
    // still be there afterwards.
    Write("parts/run-0002/statistics.txt", "left half written");
    ASSERT_EQ(Run(args + " --out parts --continue"), 0) << errors;
    EXPECT_EQ(Read("parts/run-0002/statistics.txt"), Read("whole/run-0002/statistics.txt")) << "run again";
    EXPECT_EQ(WithoutLastColumn(Table("parts/runs.tsv")), WithoutLastColumn(Table("whole/runs.tsv")));
    EXPECT_EQ(Read("parts/summary.tsv"), Read("whole/summary.tsv"));
  }
}

TEST_F(ProvenanceTest, AResumeMayChangeWhatOnlyShapesTheOutput) {
  const std::string run = "--auto-pop-bots --scenario two.scn --out ";
  // One run straight through to tick 600, against which the run split at tick 300 is compared.
  ASSERT_EQ(Run(run + "whole --ticks 600 --dump-state whole.tsv --quiet"), 0) << errors;
  ASSERT_EQ(Run(run + "split --ticks 300 --dump-state first.tsv --checkpoint c --quiet"), 0) << errors;
  // --ticks is the total and not an addition: 600 takes the run from the checkpoint at 300 to the
  // same end as the whole one. The dump's name, the progress display and the engine all differ
  // from the first half.
  ASSERT_EQ(Run(run + "split --ticks 600 --dump-state second.tsv --resume c --progress --engine literal"), 0)
      << errors;
  EXPECT_EQ(Read("second.tsv"), Read("whole.tsv"));
  // The statistics of both halves together equal those of the single run, so the resume carries
  // the file on without a gap or a repeated row.
  EXPECT_EQ(Read("split/statistics.txt"), Read("whole/statistics.txt"));
  // What changes the run is refused by its name.
  ASSERT_EQ(Run(run + "again --ticks 300 --checkpoint d --quiet"), 0) << errors;
  // The checkpoint's reward was not given on its command line; the refusal compares with the
  // default it ran under, 'pattern'.
  EXPECT_EQ(Run(run + "again --ticks 600 --resume d --reward classical"), 2);
  EXPECT_NE(errors.find("--resume: --reward differs from the checkpoint's: 'classical' here, 'pattern' in the "
                        "checkpoint"),
            std::string::npos)
      << errors;
}
