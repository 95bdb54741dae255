#include "SingleRun.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Frames.h"
#include "base/OutputFolder.h"
#include "Progress.h"
#include "RunCheckpoint.h"
#include "Signals.h"
#include "sim/Scenario.h"
#include "Measures.h"
#include "StateDump.h"
#include "bot/LearningDatabase.h"
#include "bot/LearningFiles.h"
#include "bot/LearningFolderSweep.h"
#include "stats/SensorData.h"
#include "sim/Driver.h"
#include "base/Escape.h"
#include "base/FieldSize.h"

namespace fs = std::filesystem;

std::pair<int, int> ParseField(const std::string& text) {
  const auto size = ParseFieldText(text);
  if (!size) throw UsageError{FieldTextProblem(text)};
  return *size;
}

namespace {

// Whether a and b name the same place; the output folder is made later, so
// a dump may go into it before it exists.
bool SamePath(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  const fs::path ca = fs::weakly_canonical(a, ea), cb = fs::weakly_canonical(b, eb);
  return !ea && !eb && ca == cb;
}

// Why a run ends before its count: an output file failed (the world says
// which) or a stop signal came.
bool MustStop(const World& world) { return world.output_failure.has_value() || PendingStopSignal() != 0; }

// The state dump, written in one piece at the end of the run. The user named
// this path, so a link or a device there is written to (/dev/stdout works).
void WriteDump(World& world, const std::string& path) {
  std::ostringstream text;
  WriteStateDump(text, world);
  OutputFile dump;
  if (!dump.Open(path, OutputFile::Mode::kTruncate, path, AT_FDCWD, OutputFile::Target::kNamedByUser) ||
      !dump.Write(text.view()) || !dump.Close())
    world.ReportOutputFailure(*dump.failure());
}

// The checks of the options that say where the run writes, before anything
// is written. Throws UsageError.
void CheckOutputOptions(const RunOptions& o, const fs::path& out_dir) {
  std::error_code ec;
  if (!o.dump_state.empty()) {
    const fs::path dump = o.dump_state;
    const fs::path folder = dump.parent_path().empty() ? fs::path(".") : dump.parent_path();
    if (fs::is_directory(fs::status(dump, ec)))
      throw UsageError{"--dump-state: '" + o.dump_state + "' is a directory"};
    const fs::file_status folder_status = fs::status(folder, ec);
    const bool missing = !ec || ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
    if (!fs::is_directory(folder_status) && missing && !SamePath(folder, out_dir))
      throw UsageError{"--dump-state: no folder '" + folder.string() + "' to write into"};
  }

  if (o.frames.empty() && (o.every_given || o.frames_without_sonar))
    throw UsageError{o.every_given ? "--every needs --frames" : "--frames-without-sonar needs --frames"};
  if (!o.frames.empty()) {
    if (!FramesAvailable())
      throw UsageError{"--frames: this runner was built without the desktop program, which paints them"};
    if (o.every == 0) throw UsageError{"--every must be at least 1"};
    RequireFolderOrNothing("frames", o.frames);
  }
  CheckCheckpointOptions(o);
}

// Makes the output folder (and the frames'), and cuts a resumed run's files
// back to the checkpoint's lengths. False when one failed, which is told.
bool PrepareFolders(const RunOptions& o, const fs::path& out_dir, const CheckpointInfo* resumed,
                    const RunProgress& progress, std::unique_ptr<FrameWriter>& frames) {
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  if (ec) {
    std::cerr << "swarmfield-batch: " + o.out + ": " + ec.message() + "\n";
    return false;
  }
  if (resumed) {
    if (const auto problem = CutOutputFiles(out_dir, resumed->files)) {
      std::cerr << "swarmfield-batch: " + *problem + "\n";
      return false;
    }
  }
  if (!o.frames.empty()) {
    fs::create_directories(o.frames, ec);
    if (ec) {
      std::cerr << "swarmfield-batch: " + o.frames + ": " + ec.message() + "\n";
      return false;
    }
    // A resumed film goes on with the frame after the last one before the checkpoint.
    frames = MakeFrameWriter(o.frames, progress.done / o.every);
  }
  return true;
}

// The world's settings that are the run's, not the checkpoint's.
void SetUpWorld(World& world, const RunOptions& o, bool resuming) {
  if (!resuming) {
    world.learning_files = !o.no_learning_files;
    if (o.clock == "sim") world.UseClock(std::make_unique<SimulatedClock>());
  }
  // The checkpoint does not hold the store: the run's option, checked
  // against the checkpoint's.
  if (o.learning_store == "sqlite") UseLearningDatabase(world);
  // The engine is the run's choice, also in a resumed run: both give the
  // same bytes. No picture is made, and the fans' hits are only ever drawn.
  world.SetEngine(o.engine == "literal" ? Engine::Literal : Engine::Indexed);
  world.sense_fans = false;
  // A stop signal ends the run after its tick; a tick still going a moment
  // later (a crowd makes one long) is cut short where it stands.
  world.stop_requested = StopOnceFlagHeld(StopSignalFlag(), std::chrono::milliseconds(250));
}

// A new world as the desktop program starts one: start-up, the scenario's
// things, the reward mode and the sensor data. Lets go of the scenario.
void StartWorld(Driver& driver, World& world, const RunOptions& o, int width, int height,
                std::shared_ptr<const ScenarioEntries>& scenario, const fs::path& out_dir) {
  world.field_width = width;
  world.field_height = height;
  driver.place_initial_energy = !o.no_initial_nrg;
  driver.controls.auto_pop_nrg = !o.no_auto_pop_nrg;
  driver.controls.auto_pop_bots = o.auto_pop_bots;
  driver.controls.auto_pop_adversaries = o.auto_pop_adversaries;
  driver.Construct();
  if (scenario)
    for (const ScenarioEntry& e : *scenario) PlaceScenarioEntry(driver, e);
  scenario.reset();  // placed: this run holds on to it no more
  // Pattern-Based is the start-up mode; only the other one is a button press
  // (which also resets the placed bots' tables and deletes tableFile.txt).
  if (o.reward == "classical") SwitchRewardMode(world, rmClassical, out_dir);
  if (o.export_sensor_data) ExportSensorData(world, out_dir);
}

// The old learning folder set aside at start-up, emptied before the first
// tick. A stop signal ends the sweep between two files (the rest is left
// aside for the next start, and the run ends as stopped at its start); on a
// terminal a long one shows how far it got.
void SweepLearningFolder(World& world, LearningFolderSweep& sweep, bool show_progress) {
  if (!sweep.pending()) return;
  constexpr std::uint64_t kShownFrom = 1000;  // fewer entries go too fast to watch
  int shown = -1;
  const auto progress = [&](const LearningFolderSweep::Progress& p) {
    if (!show_progress || p.total < kShownFrom) return;
    const int percent = static_cast<int>(p.done * 100 / p.total);
    if (percent == shown) return;
    shown = percent;
    std::cerr << "\rswarmfield-batch: emptying " << kLearningFolderName << ": " << p.done << " of " << p.total
              << " files" << (p.done == p.total ? "\n" : "") << std::flush;
  };
  const auto failure = sweep.Sweep([] { return PendingStopSignal() != 0; }, progress);
  if (show_progress && shown >= 0 && shown < 100) std::cerr << '\n';  // stopped mid-line
  if (failure) world.ReportOutputFailure(*failure);
}

// A world restored from a checkpoint goes on with the driver's state there.
void ResumeWorld(Driver& driver, const CheckpointInfo& resumed) {
  driver.controls = resumed.controls;
  driver.window_width = resumed.window_width;
  driver.window_field_height = resumed.window_field_height;
  driver.Resume();
}

// How the loop over ticks or steps ended, besides how far it got.
struct LoopEnd {
  std::optional<std::string> checkpoint_failure;
  // The last step was cut short by a stop: the world is half stepped.
  bool cut_short = false;
};

// Iterations (or steps) until the count, a failed file, a stop signal or
// the observer ends the run; frames and checkpoints on the way.
LoopEnd RunLoop(World& world, Driver& driver, const RunOptions& o, RunProgress& progress,
                FrameWriter* frames, RunObserver* observer, bool show_progress, bool go_on) {
  auto* sim_clock = dynamic_cast<SimulatedClock*>(world.clock.get());
  // Ticks and steps count from the run's start, also in a resumed run.
  const std::uint64_t total = progress.counts_steps ? o.steps : o.ticks;
  std::uint64_t& done = progress.done;
  ProgressBar bar(show_progress, total);
  // A frame follows every `every`-th tick, as the window's repaint follows
  // its timer event: the sonar fans look in that tick, so that what the
  // frame draws is what the window would show.
  const bool sonar_frames = frames && !o.frames_without_sonar;
  LoopEnd end;
  auto before = [&] {
    if (sonar_frames) world.sense_fans = (done + 1) % o.every == 0;
  };
  auto after = [&] {
    bar.Update(++done);
    go_on = observer == nullptr || observer->Advanced(world);
    if (frames && done % o.every == 0) {
      const bool sonar = world.draw_sonar;
      if (o.frames_without_sonar) world.draw_sonar = false;
      // A frame that cannot be written ends the run as any output file does.
      if (const auto failure = frames->Write(world)) world.ReportOutputFailure(*failure);
      world.draw_sonar = sonar;
    }
    // Not after a failed write: the world has lost a row, and the last
    // checkpoint is the one to go on from.
    if (o.checkpoint_every > 0 && done % o.checkpoint_every == 0 && done < total && !world.output_failure) {
      end.checkpoint_failure = SaveRunCheckpoint(o, world, driver, progress);
      if (end.checkpoint_failure) go_on = false;
    }
  };
  while (done < total && go_on && !MustStop(world)) {
    before();
    if (progress.counts_steps) {
      world.SingleStep();
    } else {
      driver.Iteration();
      if (sim_clock) sim_clock->IterationCompleted();
    }
    if (world.step_cut_short) break;
    after();
  }
  // The world is then half stepped: it ends as a stop does, but is never
  // saved, and the tick is not counted.
  end.cut_short = world.step_cut_short;

  if (show_progress && done < total) std::cerr << '\n';  // the bar stopped mid-line
  return end;
}

// Tells every failure, the one that stopped the run first, and ends the run:
// its checkpoint, or the close sequence; then the dump. Whether anything
// failed.
bool EndRun(World& world, Driver& driver, const RunOptions& o, const RunProgress& progress,
            const LoopEnd& loop) {
  const std::uint64_t total = progress.counts_steps ? o.steps : o.ticks;
  const std::uint64_t done = progress.done;
  bool failed = false;
  const auto report_failure = [&](const std::string& where = {}) {
    if (!world.output_failure) return;
    // One piece per line: runs on other threads may be telling theirs.
    std::cerr << "swarmfield-batch: " + world.output_failure->Message() + where + "\n";
    world.output_failure.reset();
    failed = true;
  };
  const std::string count_text =
      std::to_string(done) + " of " + std::to_string(total) + (progress.counts_steps ? " steps" : " ticks");
  const bool output_failed = world.output_failure.has_value();
  // The failure that ended the run says where, as a stop signal does.
  report_failure("; stopped after " + count_text);
  if (loop.checkpoint_failure) {
    std::cerr << "swarmfield-batch: " + *loop.checkpoint_failure + "; stopped after " + count_text + "\n";
    failed = true;
  }

  // The end of the run, also after a failure or a stop signal. A run that is
  // to be continued writes its checkpoint instead of closing (best_prey.txt
  // and the pruning are left for the run that ends it); after a failed
  // write the last checkpoint stays the one to go on from. Otherwise the
  // close sequence (best_prey.txt, pruning). Then the dump.
  if (!o.checkpoint.empty()) {
    if (!output_failed && !loop.checkpoint_failure && !loop.cut_short) {
      if (const auto problem = SaveRunCheckpoint(o, world, driver, progress)) {
        std::cerr << "swarmfield-batch: " + *problem + "\n";
        failed = true;
      }
    }
  } else {
    driver.Close();
    report_failure();
    driver.Destroy();
    report_failure();
  }
  if (!o.dump_state.empty()) WriteDump(world, o.dump_state);
  report_failure();
  return failed;
}

// 128 + the signal, told, when one stopped the run before its count; else 0.
int StopStatus(const RunOptions& o, const RunProgress& progress, bool cut_short) {
  const std::uint64_t total = progress.counts_steps ? o.steps : o.ticks;
  const std::uint64_t done = progress.done;
  const int signal = PendingStopSignal();
  if (signal == 0 || done >= total) return 0;
  const std::string count_text =
      std::to_string(done) + " of " + std::to_string(total) + (progress.counts_steps ? " steps" : " ticks");
  const std::string name = signal == SIGINT ? "SIGINT" : "SIGTERM";
  if (cut_short)
    std::cerr << "swarmfield-batch: stopped by " + name + " during" + (progress.counts_steps ? " step " : " tick ") +
                     std::to_string(done + 1) + " of " + std::to_string(total) +
                     (o.checkpoint.empty() ? "\n" : "; the checkpoint file is left as it was\n");
  else
    std::cerr << "swarmfield-batch: stopped by " + name + " after " + count_text + "\n";
  return 128 + signal;
}

}  // namespace

void CheckLearningStoreOption(const RunOptions& o) {
  if (o.learning_store != "files" && o.learning_store != "sqlite")
    throw UsageError{"--learning-store: expected files or sqlite, got '" + Escaped(o.learning_store) + "'"};
  if (o.learning_store != "files" && o.no_learning_files)
    throw UsageError{"--learning-store " + o.learning_store + " and --no-learning-files exclude each other"};
}

void RequireFolderOrNothing(const char* option, const fs::path& path) {
  if (const auto problem = NotAFolder(std::string("--") + option, path)) throw UsageError{*problem};
}

std::shared_ptr<const ScenarioEntries> RunScenario(const RunOptions& options) {
  if (options.scenario.empty() || options.scenario_entries) return options.scenario_entries;
  try {
    return std::make_shared<const ScenarioEntries>(
        ReadScenario(options.scenario, {options.max_input_bytes, options.max_things}));
  } catch (const ScenarioError& e) {
    throw UsageError{e.what()};
  }
}

void CheckRunInputs(RunOptions& options) {
  ParseField(options.field);
  CheckLearningStoreOption(options);
  CheckMeasureOptions(options);
  RequireFolderOrNothing("out", options.out);
  options.scenario_entries = RunScenario(options);
}

int RunSingle(const RunOptions& o, bool show_progress) { return RunSingle(o, show_progress, nullptr); }

int RunSingle(RunOptions o, bool show_progress, RunObserver* observer) {
  const auto [width, height] = ParseField(o.field);
  if (o.ticks > 0 && o.steps > 0) throw UsageError{"--ticks and --steps exclude each other"};
  CheckMeasureOptions(o);
  const bool resuming = !o.resume.empty();
  // A resumed world has its things already; the scenario is only compared.
  std::shared_ptr<const ScenarioEntries> scenario = resuming ? nullptr : RunScenario(o);
  o.scenario_entries.reset();
  const fs::path out_dir = o.out;
  RequireFolderOrNothing("out", out_dir);
  CheckOutputOptions(o, out_dir);
  CheckLearningStoreOption(o);

  // A checkpoint is read completely, and checked against the options and
  // the files, before anything on disk changes.
  auto world = std::make_unique<World>(o.seed);
  world->model = o.model;  // a resumed world takes its checkpoint's, which must match
  RunProgress progress{o.steps > 0, 0};
  CheckpointInfo resumed;
  if (resuming) resumed = LoadRunCheckpoint(o, *world, progress);

  // Everything is checked; from here on files may be written.
  std::unique_ptr<FrameWriter> frames;
  if (!PrepareFolders(o, out_dir, resuming ? &resumed : nullptr, progress, frames)) return 1;

  SetUpWorld(*world, o, resuming);
  Driver driver(*world, out_dir, width, height);
  LearningFolderSweep sweep;
  driver.learning_sweep = &sweep;
  if (resuming)
    ResumeWorld(driver, resumed);
  else
    StartWorld(driver, *world, o, width, height, scenario, out_dir);
  SweepLearningFolder(*world, sweep, show_progress);

  // A resumed run may begin at the very sample that ends it.
  const bool go_on = observer == nullptr || observer->Started(*world);
  const LoopEnd loop = RunLoop(*world, driver, o, progress, frames.get(), observer, show_progress, go_on);
  if (EndRun(*world, driver, o, progress, loop)) return 1;
  if (observer) observer->Closed(*world);
  return StopStatus(o, progress, loop.cut_short);
}
