#pragma once
// Runs a world the way the main window's timer does: one iteration per timer
// event (fifty with "Faster"), the periodic hooks in their fixed order, and
// the start-up, close and shutdown sequences. The desktop program and the
// headless runner drive exactly this code.

#include <filesystem>
#include <string>

#include "world/World.h"

struct StatisticsSample;
class LearningFolderSweep;

inline constexpr const char* kVersionText = "Version: 12232004";

// The main window's switches that the driver and its hooks read.
struct DriverControls {
  bool run = true;                    // "Run"
  bool faster = false;                // "Faster"
  bool auto_pop_nrg = true;           // "Auto Pop. NRG"
  bool auto_pop_bots = false;         // "Auto Pop. Bot"
  bool auto_pop_adversaries = false;  // "Auto Pop. Adv."
};

// What the driver tells the window that shows it.
class DriverListener {
 public:
  virtual ~DriverListener() = default;
  virtual void TopAgesChanged(const std::string& /*bots*/, const std::string& /*adversaries*/) {}
  // Every statistics row's sample, for the charts.
  virtual void StatisticsSampled(const StatisticsSample& /*sample*/) {}
};

class Driver {
 public:
  // window_width and window_field_height are the main window's outer width
  // and its outer height less the tool panel: start-up placement and the
  // adversaries' entry point use them.
  Driver(World& world, std::filesystem::path output_dir, int window_width, int window_field_height);

  // The main window's construction hooks, in order.
  void Construct();
  // Instead of Construct, for a world restored from a checkpoint: goes on
  // writing the files its run began (statistics.txt is appended to, the
  // learning folder is kept as it is).
  void Resume();
  // One timer event: one iteration, or fifty with "Faster".
  void TimerTick();
  // One iteration of the timer loop.
  void Iteration();
  // The close event and the window's destruction.
  void Close();
  void Destroy();

  World& world() { return world_; }
  const std::filesystem::path& output_dir() const { return world_.output_dir; }

  DriverControls controls;
  DriverListener* listener = nullptr;
  int window_width;
  int window_field_height;
  // Whether the start-up places its ten energy sources.
  bool place_initial_energy = true;
  // When set, the start-up sets the old learning folder aside here to be
  // swept by the caller, instead of emptying it before going on.
  LearningFolderSweep* learning_sweep = nullptr;

 private:
  void OpenStatistics();
  void EnergyTopUp();
  void AutoPopulateBots();
  void AutoPopulateAdversaries();
  void ShowTopAges();
  void WriteStatistics();

  World& world_;
};
