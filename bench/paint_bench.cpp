// The desktop program's paint of the field, through the window's own
// QPainter canvas on an offscreen image: one "Faster" timer event with the
// paint that follows it (fifty iterations, the fans looking in the last,
// then the picture with the sonar drawn), and the paint alone.

#include <benchmark/benchmark.h>

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "BenchWorld.h"
#include "FieldPainter.h"
#include "Offscreen.h"
#include "world/Clock.h"
#include "world/Driver.h"

namespace fs = std::filesystem;

namespace {

// The desktop window's field grown to the count at the default density, its
// learning files in a folder of their own, removed at the end.
class DesktopWorld {
 public:
  explicit DesktopWorld(int things) : world_(2024) {
    std::string pattern = (fs::temp_directory_path() / "swarmfield-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
    world_.UseClock(std::make_unique<SimulatedClock>());
    const double scale = std::sqrt(things / 300.0);
    world_.field_width = static_cast<int>(942 * scale);
    world_.field_height = static_cast<int>(479 * scale);
    world_.draw_sonar = true;
    driver_ = std::make_unique<Driver>(world_, folder_, world_.field_width, world_.field_height);
    driver_->place_initial_energy = false;
    driver_->Construct();
    driver_->controls.faster = true;
    const int wires = things * 5 / 100, bots = things * 40 / 100, adversaries = things * 10 / 100;
    PlaceMix(world_, {wires, things - wires - bots - adversaries, adversaries, bots});
    image_ = QImage(world_.field_width, world_.field_height, QImage::Format_RGB32);
    image_.fill(Qt::white);
  }
  ~DesktopWorld() {
    driver_->Close();
    driver_->Destroy();
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
  }
  DesktopWorld(const DesktopWorld&) = delete;
  DesktopWorld& operator=(const DesktopWorld&) = delete;

  void Tick() { driver_->TimerTick(); }
  int SwarmsFormed() const { return world_.swarm_counter; }
  // The things, and the bots among them, the world holds now.
  void CountThings(benchmark::State& state) const {
    state.counters["things_timed"] = static_cast<double>(world_.things.size());
    state.counters["bots_timed"] = static_cast<double>(std::count_if(
        world_.things.begin(), world_.things.end(), [](const auto& t) { return t->Type() == ttBot; }));
  }
  // As the main window paints its field (the image one pixel below its top).
  void Paint(int threads = 0) { PaintField(image_, world_, nullptr, font_, 1, threads); }

 private:
  fs::path folder_;
  World world_;
  std::unique_ptr<Driver> driver_;
  QImage image_;
  QFont font_ = (InstallFontSubstitutes(), FieldFont());
};

// Timer events with their paints after `warm_up` untimed ones. The world
// thins out as it runs: the counters say how many things and bots the timed
// events began with, and how many swarm files an event created.
void FasterTicksPainted(benchmark::State& state, int warm_up) {
  EnsureOffscreenApplication();
  const int things = static_cast<int>(state.range(0));
  DesktopWorld desktop(things);
  for (int i = 0; i < warm_up; ++i) {
    desktop.Tick();
    desktop.Paint();
  }
  const int swarms_before = desktop.SwarmsFormed();
  desktop.CountThings(state);
  for (auto _ : state) {
    desktop.Tick();
    desktop.Paint();
  }
  state.counters["things"] = things;
  state.counters["swarm_files_per_tick"] =
      static_cast<double>(desktop.SwarmsFormed() - swarms_before) / static_cast<double>(state.iterations());
}

// The first events after placing.
void BM_FasterTickPainted(benchmark::State& state) { FasterTicksPainted(state, 0); }
BENCHMARK(BM_FasterTickPainted)->Arg(500)->Arg(2000)->Iterations(5)->Unit(benchmark::kMillisecond);

// The events after twenty (a thousand steps) of a running program. Only
// at 2,000 things: at 500 every bot has died by then.
void BM_FasterTickPaintedAfterWarmUp(benchmark::State& state) { FasterTicksPainted(state, 20); }
BENCHMARK(BM_FasterTickPaintedAfterWarmUp)->Arg(2000)->Iterations(5)->Unit(benchmark::kMillisecond);

// The paint alone, of a world a "Faster" tick has moved on, its fans looking.
void BM_PaintSonar(benchmark::State& state) {
  EnsureOffscreenApplication();
  const int things = static_cast<int>(state.range(0));
  DesktopWorld desktop(things);
  desktop.Tick();
  for (auto _ : state) desktop.Paint();
  state.counters["things"] = things;
}
BENCHMARK(BM_PaintSonar)->Arg(500)->Arg(2000)->Iterations(10)->Unit(benchmark::kMillisecond);

// The same paint on a given number of threads (1: the canvas alone).
void BM_PaintSonarThreads(benchmark::State& state) {
  EnsureOffscreenApplication();
  const int things = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  DesktopWorld desktop(things);
  desktop.Tick();
  for (auto _ : state) desktop.Paint(threads);
  state.counters["things"] = things;
  state.counters["threads"] = threads;
}
BENCHMARK(BM_PaintSonarThreads)
    ->ArgsProduct({{2000}, {1, 2, 4, 8, 12}})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace
