// The desktop program: the main window, maximised, until it is closed.
// Its files go to the folder --out names, the current one by default.

#include <CLI/CLI.hpp>
#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "mainFormCode.h"
#include "world/Scenario.h"

namespace fs = std::filesystem;

namespace {

std::atomic<int> stop_requested{0};
static_assert(std::atomic<int>::is_always_lock_free);

void RequestStop(int) { stop_requested.store(1); }

int UsageFailure(const std::string& message) {
  std::cerr << "swarmfield: " << message << "\nRun with --help for the options.\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The command line is read, and checked, before Qt starts: --help and bad
  // input need no display and open no window.
  CLI::App cli{"The swarmfield desktop program: bots, adversaries, energy sources and sky wires "
               "on a field, in a window.",
               "swarmfield"};
  cli.set_version_flag("--version",
                       std::string("swarmfield ") + SWARMFIELD_VERSION + " (" + kVersionText + ")");
  std::string scenario_file;
  std::string out = ".";
  std::uint32_t seed = 1;
  cli.add_option("--scenario", scenario_file, "Things to place after start-up, as the runner does");
  cli.add_option("--seed", seed, "Seed of the random generator")->capture_default_str();
  cli.add_option("--out", out, "Folder for the output files")->capture_default_str();
  try {
    cli.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return cli.exit(e);
  } catch (const CLI::ParseError& e) {
    return UsageFailure(e.what());
  }
  std::vector<ScenarioEntry> scenario;
  if (!scenario_file.empty()) {
    try {
      scenario = ReadScenario(scenario_file);
    } catch (const ScenarioError& e) {
      return UsageFailure(e.what());
    }
  }
  std::error_code ec;
  if (fs::exists(out, ec) && !fs::is_directory(out, ec))
    return UsageFailure("--out: '" + out + "' is not a directory");

  // Ctrl+C or a termination request closes the window as a user would, so
  // the best bot is still saved and the learning folder pruned; one that
  // comes while the window is being made waits for it.
  std::signal(SIGINT, RequestStop);
  std::signal(SIGTERM, RequestStop);

  // Everything is checked; from here on files may be written.
  fs::create_directories(out, ec);
  if (!fs::is_directory(out, ec)) {
    std::cerr << "swarmfield: cannot create the folder '" << out << "'\n";
    return 1;
  }
  // Qt sees no arguments of ours.
  int qt_argc = 1;
  QApplication application(qt_argc, argv);
  InstallFontSubstitutes();
  TFormMain form_main(out, nullptr, seed);
  // The timer below cannot run while a step does: a step still going a
  // moment after the signal (a crowd makes one long) is cut short, and the
  // window closes from where it stands.
  form_main.world().stop_requested = StopOnceFlagHeld(stop_requested, std::chrono::milliseconds(250));
  for (const ScenarioEntry& e : scenario) PlaceScenarioEntry(form_main.driver(), e);
  // Maximised also where no window manager does it.
  form_main.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
  form_main.showMaximized();

  QTimer stop_watch;
  QObject::connect(&stop_watch, &QTimer::timeout, &form_main, [&form_main] {
    if (stop_requested.load() != 0) form_main.close();
  });
  stop_watch.start(100);
  return QApplication::exec();
}
