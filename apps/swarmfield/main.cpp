// The desktop program: the main window, maximised, until it is closed.
// Its files go to the folder --out names, the current one by default.

#include <CLI/CLI.hpp>
#include <QApplication>
#include <QScreen>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "SignalWatcher.h"
#include "base/BuildInfo.h"
#include "base/Escape.h"
#include "base/FieldSize.h"
#include "base/OutputFolder.h"
#include "mainFormCode.h"
#include "sim/Scenario.h"

namespace fs = std::filesystem;

namespace {

int UsageFailure(const std::string& message) {
  std::cerr << "swarmfield: " << message << "\nRun with --help for the options.\n";
  return 2;
}

// "WIDTHxHEIGHT", read as the runner reads its --field; a world the window
// is to show needs some room.
std::optional<QSize> ParseFieldSize(const std::string& text, std::string& problem) {
  const auto read = ParseFieldText(text);
  if (!read) {
    problem = FieldTextProblem(text);
    return std::nullopt;
  }
  const QSize size(read->first, read->second);
  if (size.isEmpty()) {
    problem = "--field: the width and the height must be at least 1, got '" + Escaped(text) + "'";
    return std::nullopt;
  }
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  // The command line is read, and checked, before Qt starts: --help and bad
  // input need no display and open no window.
  CLI::App cli{
      "The swarmfield desktop program: bots, adversaries, energy sources and sky wires "
      "on a field, in a window.",
      "swarmfield"};
  cli.set_version_flag("--version", std::string("swarmfield ") + SWARMFIELD_VERSION + " (" + kVersionText +
                                        ")\n" + BuildDescription());
  std::string scenario_file;
  std::string out = ".";
  std::uint32_t seed = 1;
  AddPathOption(cli, "--scenario", scenario_file,
                "Things to place after start-up, as the runner does");
  AddCountOption(cli, "--seed", seed, "Seed of the random generator")
      ->default_str(std::to_string(seed));
  AddPathOption(cli, "--out", out, "Folder for the output files")->default_str(out);
  std::string learning_store = "files";
  cli.add_option("--learning-store", learning_store,
                 "Swarm files into Learning_Output, or all into one database learning.sqlite")
      ->check(CLI::IsMember({"files", "sqlite"}))
      ->capture_default_str();
  ScenarioLimits limits;
  AddCountOption(cli, "--max-input-bytes", limits.max_bytes, "Refuse a scenario file longer than this")
      ->default_str(std::to_string(limits.max_bytes));
  AddCountOption(cli, "--max-things", limits.max_things, "Refuse a scenario of more things than this")
      ->default_str(std::to_string(limits.max_things));
  // The model's parameters, as the runner takes them.
  std::vector<std::string> model_settings;
  cli.add_option("--set", model_settings, "Set a model parameter (repeatable; swarmfield-batch --params lists them)")
      ->type_name("NAME=VALUE")
      ->allow_extra_args(false);
  std::string field_text;
  const CLI::Option* field_option = cli.add_option("--field", field_text,
                 "Give the world this size WIDTHxHEIGHT whatever the window does (default: the field "
                 "follows the window)")
      ->type_name("WxH");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return cli.exit(e);
  } catch (const CLI::ParseError& e) {
    return UsageFailure(e.what());
  }
  QSize field;
  if (field_option->count() > 0) {
    std::string problem;
    const auto size = ParseFieldSize(field_text, problem);
    if (!size) return UsageFailure(problem);
    field = *size;
  }
  ModelParameters model;
  for (const std::string& setting : model_settings)
    if (const auto problem = SetModelParameter(model, setting)) return UsageFailure(*problem);
  ScenarioEntries scenario;
  if (!scenario_file.empty()) {
    try {
      scenario = ReadScenario(scenario_file, limits);
    } catch (const ScenarioError& e) {
      return UsageFailure(e.what());
    }
  }
  if (const auto problem = NotAFolder("--out", out)) return UsageFailure(*problem);

  // Ctrl+C or a termination request closes the window as a user would, so
  // the best bot is still saved and the learning folder pruned; one that
  // comes while the window is being made is heard once it is. A second one
  // ends the program at once.
  if (!SignalWatcher::Install()) {
    std::cerr << "swarmfield: cannot watch for signals: " << std::strerror(errno) << '\n';
    return 1;
  }

  // Everything is checked; from here on files may be written.
  std::error_code ec;
  fs::create_directories(out, ec);
  if (!ec && !fs::is_directory(out, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) {
    std::cerr << "swarmfield: cannot create the folder '" << out << "': " << ec.message() << '\n';
    return 1;
  }
  // Qt sees no arguments of ours.
  int qt_argc = 1;
  QApplication application(qt_argc, argv);
  SignalWatcher signal_watcher;
  InstallFontSubstitutes();
  int output_failures = 0;
  auto form_main = std::make_unique<TFormMain>(out, nullptr, seed, model, field, learning_store == "sqlite");
  form_main->CountFailuresIn(&output_failures);
  form_main->scenario_limits = limits;
  // The timer below cannot run while a step does: a step still going a
  // moment after the signal (a crowd makes one long) is cut short, and the
  // window closes from where it stands.
  form_main->world().stop_requested =
      StopOnceFlagHeld(SignalWatcher::Flag(), std::chrono::milliseconds(250));
  for (const ScenarioEntry& e : scenario) PlaceScenarioEntry(form_main->driver(), e);
  ScenarioEntries().swap(scenario);  // placed: the window needs it no more
  QObject::connect(&signal_watcher, &SignalWatcher::StopRequested, form_main.get(),
                   [window = form_main.get()] { CloseForStop(window); });
  int status = 0;
  if (SignalWatcher::Received() != 0) {
    // Asked to stop while the window was being made: it closes unseen.
    form_main->close();
  } else {
    // Maximised also where no window manager does it.
    form_main->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    // Where and how large the user last left it; maximised the first time.
    if (form_main->RestoreWindowState())
      form_main->show();
    else
      form_main->showMaximized();
    status = QApplication::exec();
  }
  // Its destruction closes the files, which may fail as well.
  form_main.reset();
  // A failed output file (told on standard error) leaves the run's files short.
  return status == 0 && output_failures > 0 ? 1 : status;
}
