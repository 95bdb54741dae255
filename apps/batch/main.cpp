// swarmfield-batch: builds a world as the desktop program does, runs it
// without a window and leaves the same files, plus an exact state dump.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "RunOptions.h"
#include "SingleRun.h"
#include "world/Driver.h"

int main(int argc, char** argv) {
  CLI::App app{"Runs a swarmfield world without a window.", "swarmfield-batch"};
  app.set_version_flag("--version", std::string("swarmfield-batch ") + SWARMFIELD_VERSION + " (" +
                                        kVersionText + ")");
  RunOptions o;
  // The counts are unsigned, and the conversion would wrap "-5" to a huge run.
  const CLI::Validator not_negative(
      [](std::string& text) {
        const auto first = text.find_first_not_of(" \t");
        return first != std::string::npos && text[first] == '-' ? "must not be negative, got " + text
                                                                : std::string();
      },
      "", "not negative");
  auto* ticks = app.add_option("--ticks", o.ticks, "Driver iterations with \"Run\" down, hooks included")
                    ->check(not_negative);
  app.add_option("--steps", o.steps, "Bare world steps, as \"Single Step\" does")
      ->check(not_negative)
      ->excludes(ticks);
  app.add_option("--seed", o.seed, "Seed of the random generator")->capture_default_str();
  app.add_option("--field", o.field, "World image size WIDTHxHEIGHT")->capture_default_str();
  app.add_option("--scenario", o.scenario, "Things to place after start-up");
  app.add_flag("--no-initial-nrg", o.no_initial_nrg, "Start-up places no energy sources");
  app.add_flag("--no-auto-pop-nrg", o.no_auto_pop_nrg, "Leave \"Auto Pop. NRG\" unchecked");
  app.add_flag("--auto-pop-bots", o.auto_pop_bots, "Check \"Auto Pop. Bot\"");
  app.add_flag("--auto-pop-adversaries", o.auto_pop_adversaries, "Check \"Auto Pop. Adv.\"");
  app.add_option("--clock", o.clock, "Ages from the wall clock or from simulated time")
      ->check(CLI::IsMember({"wall", "sim"}))
      ->capture_default_str();
  app.add_option("--out", o.out, "Folder for the output files")->capture_default_str();
  app.add_option("--reward", o.reward, "Reward mode; classical is a press of \"Classical Reward\" at start")
      ->check(CLI::IsMember({"pattern", "classical"}))
      ->capture_default_str();
  app.add_flag("--export-sensor-data", o.export_sensor_data,
               "Write sensor_data.tab before the first tick, as \"Test\" does");
  app.add_option("--dump-state", o.dump_state, "Write the final state table to this file");
  app.add_flag("--progress", o.progress, "Progress bar on standard error (default when it is a terminal)");
  app.add_flag("--no-progress", o.no_progress, "No progress bar");
  app.add_option("--engine", o.engine, "How the world finds what is near; both give the same results")
      ->check(CLI::IsMember({"literal", "indexed"}))
      ->capture_default_str();

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "swarmfield-batch: " << e.what() << "\nRun with --help for the options.\n";
    return 2;
  }
  try {
    const bool show_progress = o.progress || (!o.no_progress && isatty(STDERR_FILENO) == 1);
    return RunSingle(o, show_progress);
  } catch (const UsageError& e) {
    std::cerr << "swarmfield-batch: " << e.message << '\n';
    return 2;
  }
}
