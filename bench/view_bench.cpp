// The desktop program's view of a large world: what a zoom or a pan costs
// once the world's picture is painted. They show that picture anew without
// painting the world, so this is their whole cost before Qt puts the view
// on the screen.

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include "BenchWorld.h"
#include "FieldPainter.h"
#include "FieldView.h"
#include "Offscreen.h"

namespace {

// The 10,000-thing world (5439 x 2766) painted once, and a maximised
// window's view of it.
struct LargeView {
  LargeView() : desktop(10000) {
    World& world = desktop.world();
    world.draw_sonar = true;
    desktop.Tick();
    picture = FieldPicture(world);
    view.SetSizes(picture.size(), screen.size());
  }
  DesktopWorld desktop;
  QImage picture;
  QImage screen{1278, 653, QImage::Format_RGB32};
  FieldView view;
};

void Show(LargeView& v) {
  QPainter painter(&v.screen);
  DrawFieldView(painter, v.picture, v.view);
}

// range(0): the zoom in per cent, about the view's centre.
void BM_ViewZoom(benchmark::State& state) {
  EnsureOffscreenApplication();
  LargeView v;
  const double zoom = static_cast<double>(state.range(0)) / 100.0;
  const QPointF centre(v.screen.width() / 2.0, v.screen.height() / 2.0);
  for (auto _ : state) {
    v.view.ZoomAbout(zoom, centre);
    Show(v);
    v.view.ZoomAbout(zoom * FieldView::kZoomStep, centre);
    Show(v);
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
// 23: Fit World; 100: Actual Size.
BENCHMARK(BM_ViewZoom)->Arg(23)->Arg(50)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);

// A drag of 10 pixels to the right and back, at the zoom given in per cent.
void BM_ViewPan(benchmark::State& state) {
  EnsureOffscreenApplication();
  LargeView v;
  v.view.ZoomAbout(static_cast<double>(state.range(0)) / 100.0, {600, 300});
  for (auto _ : state) {
    v.view.PanBy({10, 0});
    Show(v);
    v.view.PanBy({-10, 0});
    Show(v);
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_ViewPan)->Arg(23)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);

// What a timer event of the running program repaints before the view shows
// it: the whole world at 100 %, sonar and all.
void BM_ViewWorldPaint(benchmark::State& state) {
  EnsureOffscreenApplication();
  LargeView v;
  const QFont font = (InstallFontSubstitutes(), FieldFont());
  for (auto _ : state) PaintField(v.picture, v.desktop.world(), nullptr, font, 1);
}
BENCHMARK(BM_ViewWorldPaint)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
