// The field's canvas keeps pen and brush, label widths and written labels
// from one figure to the next; its pictures are still, pixel for pixel, what
// a canvas that draws everything afresh paints, with the same random draws.

#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <string>
#include <vector>

#include "FieldPainter.h"
#include "QPainterSurface.h"
#include "RandomFigures.h"
#include "ReferenceSurface.h"
#include "TempDir.h"
#include "bot/Prey.h"
#include "environment/Battery.h"
#include "environment/EnergySupply.h"
#include "environment/Hunter.h"
#include "environment/PowerLine.h"
#include "base/Clock.h"
#include "base/Colors.h"
#include "sim/Driver.h"

namespace {

QImage Blank(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::white);
  return image;
}

// Paints the world with both canvases from the same random state; the world
// is left as the paint leaves it.
void ExpectSamePaint(World& world, const CThing* selected, const std::string& what) {
  const QFont font = FieldFont();
  const Random before = world.rng;
  QImage painted = Blank(world.field_width, world.field_height);
  PaintField(painted, world, selected, font, 1);
  const std::uint32_t after = world.rng.State();

  world.rng = before;
  QImage reference = Blank(world.field_width, world.field_height);
  {
    ReferenceSurface canvas(reference, font, 1);
    canvas.FillRectangle(0, 0, canvas.Width(), canvas.Height());
    PaintFieldOn(canvas, world, selected);
  }
  EXPECT_EQ(world.rng.State(), after) << what << ": the same random draws";
  ASSERT_EQ(painted.size(), reference.size());
  long differing = 0;
  for (int y = 0; y < painted.height(); ++y)
    for (int x = 0; x < painted.width(); ++x) differing += painted.pixel(x, y) != reference.pixel(x, y);
  EXPECT_EQ(differing, 0) << what;
}

}  // namespace

// Worlds at the desktop's default density, stepped by the window's driver,
// painted twice over (the second paint finds the labels written before),
// with things across the edges, far out and on one point.
TEST(PaintIdentity, FieldsPaintAsWhenEverythingWasDrawnAfresh) {
  InstallFontSubstitutes();
  for (const int things : {150, 600}) {
    TempDir dir;
    World world(static_cast<std::uint32_t>(things));
    world.UseClock(std::make_unique<SimulatedClock>());
    const double scale = std::sqrt(things / 300.0);
    world.field_width = static_cast<int>(942 * scale);
    world.field_height = static_cast<int>(479 * scale);
    Driver driver(world, dir / "out", world.field_width, world.field_height);
    driver.place_initial_energy = false;
    driver.Construct();
    driver.controls.faster = true;
    auto at = [&] {
      return CVector2D(world.rng.Mod(world.field_width + 60) - 30.0,
                       world.rng.Mod(world.field_height + 60) - 30.0);
    };
    for (int i = 0; i < things; ++i) {
      const int kind = i % 20;
      const double heading = world.rng.Mod(628) * 0.01;
      if (kind == 0) world.Emplace<CPowerLine>(at(), kPowerLineRadius, kPi * 0.5);
      else if (kind < 10) world.Emplace<CBattery>(at(), kBatteryRadius, kPi * 0.5);
      else if (kind < 12) world.Emplace<CHunter>(at(), kHunterRadius, heading);
      else world.Emplace<CPrey>(at(), kBotRadius, heading);
    }
    world.Emplace<CPrey>(CVector2D(1e9, -1e9), kBotRadius, 1.0);
    world.Emplace<CHunter>(CVector2D(-3.0, world.field_height + 2.0), kHunterRadius, 2.0);
    for (int i = 0; i < 3; ++i) world.Emplace<CPrey>(CVector2D(40.0, 40.0), kBotRadius, i * 2.0);
    const CThing* selected = world.Things()[static_cast<std::size_t>(things / 2)].get();
    for (int tick = 0; tick < 3; ++tick) {
      driver.TimerTick();
      ExpectSamePaint(world, selected, std::to_string(things) + " things, tick " + std::to_string(tick));
      ExpectSamePaint(world, nullptr, std::to_string(things) + " things, painted again");
    }
    world.draw_sonar = false;
    ExpectSamePaint(world, nullptr, std::to_string(things) + " things, no sonar");
    driver.Close();
    driver.Destroy();
  }
}

// Every figure and label of the canvas at random, across and past the
// image's edges, labels from a small set so that most are written again,
// on the brush colour or on what is there.
TEST(PaintIdentity, RandomFiguresAndLabelsPaintTheSame) {
  const QFont font = FieldFont();
  QImage painted = Blank(160, 120), reference = Blank(160, 120);
  Random rng(7);
  QPainterSurface fast(painted, font, 1);
  ReferenceSurface plain(reference, font, 1);
  DrawRandomFigures(rng, 3000, {&fast, &plain});
  long differing = 0;
  for (int y = 0; y < painted.height(); ++y)
    for (int x = 0; x < painted.width(); ++x) differing += painted.pixel(x, y) != reference.pixel(x, y);
  EXPECT_EQ(differing, 0);
}
