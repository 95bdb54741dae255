/*
 * Turns a run's options and progress into named text settings, stores them with the world in a
 * checkpoint, and on resume holds the new command line against them. RunSettings builds the list
 * for both directions: SaveRunCheckpoint writes it, and LoadRunCheckpoint builds it again from the
 * current options and compares name by name. CheckCheckpointOptions looks at the paths before the
 * run writes. Problems found while checking or loading are thrown as UsageError, while a failed
 * save comes back as a message so that the run can still end in order.
 */
#include "RunCheckpoint.h"

#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "sim/Driver.h"
#include "base/Escape.h"
#include "world/World.h"

namespace fs = std::filesystem;

namespace {

// Whether a and b name the same place, also before it exists.
bool SamePlace(const fs::path& a, const fs::path& b) {
  // weakly_canonical resolves the part of a path that exists and normalizes the rest, so with an
  // existing folder runs, runs/./a and runs/a compare equal before a is there. A path that cannot
  // be resolved counts as a different place.
  std::error_code ea, eb;
  const fs::path ca = fs::weakly_canonical(a, ea), cb = fs::weakly_canonical(b, eb);
  return !ea && !eb && ca == cb;
}

std::string Flag(bool on) { return on ? "1" : "0"; }

constexpr const char* kCountsSetting = "counts";
constexpr const char* kDoneSetting = "done";
constexpr const char* kDumpStateSetting = "dump-state";
// Recorded only when not "files", so that the files' checkpoints stay as
// they were; one without it is a run of the files.
constexpr const char* kLearningStoreSetting = "learning-store";
constexpr const char* kDefaultLearningStore = "files";

// A value as the messages show it.
std::string Shown(const std::string& name, const std::string& value) {
  // The settings that Flag writes as 1 or 0. A new flag in RunSettings belongs here too, or a
  // message shows '1' instead of "given".
  static const char* const flags[] = {"no-initial-nrg",     "no-auto-pop-nrg",   "auto-pop-bots",
                                      "auto-pop-adversaries", "export-sensor-data", "no-learning-files",
                                      "frames-without-sonar"};
  for (const char* flag : flags)
    if (name == flag) return value == "1" ? "given" : "not given";
  return value.empty() ? "none" : "'" + Escaped(value) + "'";
}

}  // namespace

// The names are the command line's spelling because the messages of LoadRunCheckpoint put -- in
// front of them. ticks, steps and engine are left out, so a resumed run may set a new end or
// another engine without being refused.
std::vector<std::pair<std::string, std::string>> RunSettings(const RunOptions& o, const RunProgress& progress) {
  std::vector<std::pair<std::string, std::string>> settings = {
      {"seed", std::to_string(o.seed)},
      {"field", o.field},
      {"scenario", o.scenario},
      {"no-initial-nrg", Flag(o.no_initial_nrg)},
      {"no-auto-pop-nrg", Flag(o.no_auto_pop_nrg)},
      {"auto-pop-bots", Flag(o.auto_pop_bots)},
      {"auto-pop-adversaries", Flag(o.auto_pop_adversaries)},
      {"clock", o.clock},
      {"out", o.out},
      {"reward", o.reward},
      {"export-sensor-data", Flag(o.export_sensor_data)},
      {"no-learning-files", Flag(o.no_learning_files)},
      {kDumpStateSetting, o.dump_state},
      {"frames", o.frames},
      {"every", std::to_string(o.every)},
      {"frames-without-sonar", Flag(o.frames_without_sonar)},
      {kCountsSetting, progress.counts_steps ? "steps" : "ticks"},
      {kDoneSetting, std::to_string(progress.done)},
  };
  if (o.learning_store != kDefaultLearningStore) settings.emplace_back(kLearningStoreSetting, o.learning_store);
  return settings;
}

void CheckCheckpointOptions(const RunOptions& o) {
  if (o.checkpoint_every > 0 && o.checkpoint.empty())
    throw UsageError{"--checkpoint-every: needs --checkpoint FILE to write to"};
  if (o.checkpoint.empty()) return;
  const fs::path file = o.checkpoint;
  std::error_code ec;
  if (fs::is_directory(file, ec)) throw UsageError{"--checkpoint: '" + o.checkpoint + "' is a directory"};
  // A bare file name such as run.ckpt has an empty parent, which stands for the current folder.
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  // The output folder is made later, so a checkpoint may go into it.
  if (!fs::is_directory(folder, ec) && !SamePlace(folder, o.out))
    throw UsageError{"--checkpoint: no folder '" + folder.string() + "' to write into"};
  // Like every output: whatever stands at the file or at its temporary, but
  // a regular file, is left as it is (checked again at every write).
  if (const FileDescriptor dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)}) {
    for (const char* suffix : {"", ".tmp"}) {
      const std::string name = file.filename().string() + suffix;
      if (const auto why = NotARegularFile(dir.get(), name.c_str()))
        throw UsageError{"--checkpoint: '" + o.checkpoint + suffix + "' " + *why};
    }
  }
  // RunSingle's dump comes after the last checkpoint and would replace it in a shared file; a
  // checkpoint written over the scenario would destroy that input.
  for (const auto& [option, other] : {std::pair{"--dump-state", o.dump_state}, {"--scenario", o.scenario}})
    if (!other.empty() && SamePlace(file, other))
      throw UsageError{std::string("--checkpoint: '") + o.checkpoint + "' is also the " + option + " file"};
}

CheckpointInfo LoadRunCheckpoint(const RunOptions& o, World& fresh, RunProgress& progress) {
  CheckpointInfo info;
  try {
    // This fills fresh before the options are compared, so after a throw from further down the
    // world holds the checkpoint's state and must be dropped.
    ReadCheckpoint(ReadCheckpointFile(o.resume), fresh, info);
  } catch (const CheckpointError& e) {
    throw UsageError{"--resume: " + (e.line() > 0 ? o.resume + ": " : std::string()) + e.what()};
  }

  // The empty progress only fills the counts and done entries, which the loop skips; they are
  // checked on their own further down.
  auto here = RunSettings(o, {});
  // RunSettings leaves the default store out. Adding it here makes the loop compare it as well,
  // and lets the check for unknown names accept it if recorded.
  if (o.learning_store == kDefaultLearningStore) here.emplace_back(kLearningStoreSetting, o.learning_store);
  for (const auto& [name, value] : here) {
    if (name == kCountsSetting || name == kDoneSetting) continue;
    if (name == kLearningStoreSetting) {
      const std::string recorded = info.Setting(name).value_or(kDefaultLearningStore);
      if (recorded != value)
        throw UsageError{"--resume: --learning-store differs from the checkpoint's: " + Shown(name, value) +
                         " here, " + Shown(name, recorded) + " in the checkpoint"};
      // The checkpoint of a database run says how far the database got.
      if ((value != kDefaultLearningStore) != info.files.learning_database.has_value())
        throw UsageError{"--resume: " + o.resume + ": the checkpoint's learning output is not its --learning-store's"};
      // Going on to the general comparison would refuse a checkpoint that leaves out the default
      // store.
      continue;
    }
    // Written at the end only, beside the run's files: it may differ.
    if (name == kDumpStateSetting) continue;
    const std::optional<std::string> recorded = info.Setting(name);
    if (!recorded) throw UsageError{"--resume: the checkpoint does not record --" + name};
    // Values are compared as text, not by meaning: an out of "." does not match "./".
    if (*recorded != value)
      throw UsageError{"--resume: --" + name + " differs from the checkpoint's: " + Shown(name, value) +
                       " here, " + Shown(name, *recorded) + " in the checkpoint"};
  }
  // The other direction: the loop above looks up this runner's own names and would pass over an
  // extra one in the checkpoint.
  for (const auto& recorded : info.settings) {
    const bool known =
        std::any_of(here.begin(), here.end(), [&](const auto& s) { return s.first == recorded.first; });
    if (!known)
      throw UsageError{"--resume: the checkpoint records --" + recorded.first + ", which this runner does not know"};
  }

  const std::string counts = info.Setting(kCountsSetting).value_or("");
  const std::string done_text = info.Setting(kDoneSetting).value_or("");
  std::uint64_t done = 0;
  // from_chars reports overflow through ec and stops at the first character that is no digit. For
  // "12x" it reads 12 but end stays short of the text's end, so the count is refused.
  const auto [end, ec] = std::from_chars(done_text.data(), done_text.data() + done_text.size(), done);
  if ((counts != "ticks" && counts != "steps") || done_text.empty() || ec != std::errc() ||
      end != done_text.data() + done_text.size())
    throw UsageError{"--resume: " + o.resume + ": the checkpoint does not say how far its run got"};
  const bool counts_steps = o.steps > 0;
  const char* option = counts_steps ? "--steps" : "--ticks";
  if ((counts == "steps") != counts_steps)
    throw UsageError{std::string(option) + ": the checkpoint's run counts " + counts + "; resume it with --" + counts};
  const std::uint64_t total = counts_steps ? o.steps : o.ticks;
  // The total counts from the run's start. With 500 done, 400 is refused, 500 is accepted with
  // nothing left to step, and 800 runs 300 more.
  if (total < done)
    throw UsageError{std::string(option) + " " + std::to_string(total) + ": the checkpoint's run has done " +
                     std::to_string(done) + " already"};

  // The model is the world's, recorded with it: a resume goes on with it.
  for (const ModelParameter& parameter : ModelParameterTable())
    if (parameter.Text(fresh.model) != parameter.Text(o.model))
      throw UsageError{"--resume: model parameter " + std::string(parameter.name) +
                       " differs from the checkpoint's: " + parameter.Text(o.model) + " here, " +
                       parameter.Text(fresh.model) + " in the checkpoint"};

  if (const auto problem = CheckOutputFiles(o.out, info.files))
    throw UsageError{"--resume: the run's files are not as the checkpoint left them: " + *problem};
  // Set after the last check, so a refused resume leaves the caller's progress as it was.
  progress = {counts_steps, done};
  return info;
}

std::optional<std::string> SaveRunCheckpoint(const RunOptions& o, World& world, const Driver& driver,
                                             const RunProgress& progress) {
  CheckpointInfo info;
  info.controls = driver.controls;
  info.window_width = driver.window_width;
  info.window_field_height = driver.window_field_height;
  info.settings = RunSettings(o, progress);
  // Measured before output_failure is looked at, so that a failure noted by then returns its
  // message and the previous checkpoint file stays in place.
  info.files = MeasureOutputFiles(world);
  // A database that could not commit has no state to go on from.
  if (world.output_failure) return world.output_failure->Message();
  return WriteFileAtomically(o.checkpoint, CheckpointText(world, info));
}
