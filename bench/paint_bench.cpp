// The desktop program's paint of the field, through the window's own
// QPainter canvas on an offscreen image: one "Faster" timer event with the
// paint that follows it (fifty iterations, the fans looking in the last,
// then the picture with the sonar drawn), and the paint alone.

#include <benchmark/benchmark.h>

#include <QFont>
#include <QImage>

#include "BenchWorld.h"
#include "FieldPainter.h"
#include "Offscreen.h"

namespace {

// The desktop world with the window's picture of it, the sonar drawn.
class PaintedDesktop {
 public:
  explicit PaintedDesktop(int things, bool learning_files = true) : desktop_(things, learning_files) {
    World& world = desktop_.world();
    world.draw_sonar = true;
    image_ = QImage(world.field_width, world.field_height, QImage::Format_RGB32);
    image_.fill(Qt::white);
  }

  void Tick() { desktop_.Tick(); }
  int SwarmsFormed() const { return desktop_.SwarmsFormed(); }
  void CountThings(benchmark::State& state) const { desktop_.CountThings(state); }
  // As the main window paints its field (the image one pixel below its top).
  void Paint(int threads = 0) { PaintField(image_, desktop_.world(), nullptr, font_, 1, threads); }

 private:
  DesktopWorld desktop_;
  QImage image_;
  QFont font_ = (InstallFontSubstitutes(), FieldFont());
};

// Timer events with their paints after `warm_up` untimed ones.
void FasterTicksPainted(benchmark::State& state, int warm_up) {
  EnsureOffscreenApplication();
  PaintedDesktop desktop(static_cast<int>(state.range(0)));
  TimeFasterTicks(state, desktop, warm_up, [&] { desktop.Paint(); });
}

// The first events after placing.
void BM_FasterTickPainted(benchmark::State& state) { FasterTicksPainted(state, 0); }
BENCHMARK(BM_FasterTickPainted)->Arg(500)->Arg(2000)->Iterations(5)->Unit(benchmark::kMillisecond);

// The events after twenty (a thousand steps) of a running program. Only
// at 2,000 things: at 500 every bot has died by then.
void BM_FasterTickPaintedAfterWarmUp(benchmark::State& state) { FasterTicksPainted(state, 20); }
BENCHMARK(BM_FasterTickPaintedAfterWarmUp)->Arg(2000)->Iterations(5)->Unit(benchmark::kMillisecond);

// The same without learning files, as the runner's --no-learning-files.
void BM_FasterTickPaintedNoFiles(benchmark::State& state) {
  EnsureOffscreenApplication();
  PaintedDesktop desktop(static_cast<int>(state.range(0)), false);
  TimeFasterTicks(state, desktop, 0, [&] { desktop.Paint(); });
}
BENCHMARK(BM_FasterTickPaintedNoFiles)->Arg(2000)->Iterations(5)->Unit(benchmark::kMillisecond);

// The paint alone, of a world a "Faster" tick has moved on, its fans looking.
void BM_PaintSonar(benchmark::State& state) {
  EnsureOffscreenApplication();
  const int things = static_cast<int>(state.range(0));
  PaintedDesktop desktop(things);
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
  PaintedDesktop desktop(things);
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
