// The field painted on several threads, each on a band of the image of its
// own, is pixel for pixel the picture one canvas paints that draws
// everything afresh, with the same random draws, whatever the number of
// threads and so the bands' sizes.

#include <gtest/gtest.h>

#include <QImage>
#include <atomic>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "FieldPainter.h"
#include "BandedPaint.h"
#include "PaintRecording.h"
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
#include "base/Convert.h"
#include "sim/Driver.h"

namespace {

QImage Blank(int width, int height, QImage::Format format = QImage::Format_RGB32) {
  QImage image(width, height, format);
  image.fill(Qt::white);
  return image;
}

long Differing(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return -1;
  long differing = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) differing += a.pixel(x, y) != b.pixel(x, y);
  return differing;
}

// The field as a canvas that draws every figure afresh paints it; the world
// is left as that paint leaves it.
QImage ReferencePaint(World& world, const CThing* selected) {
  QImage reference = Blank(world.field_width, world.field_height);
  ReferenceSurface canvas(reference, FieldFont(), 1);
  canvas.FillRectangle(0, 0, canvas.Width(), canvas.Height());
  PaintFieldOn(canvas, world, selected);
  return reference;
}

// A world of `things` at the desktop's density in a field of an odd size,
// with things across the edges, far out, at huge coordinates and on one
// point, and swarm mates linked (one of them listed twice), one-sided and
// too far apart; `tall` swaps the field's sides.
class FieldWorld {
 public:
  explicit FieldWorld(int things, bool tall = false) : world_(static_cast<std::uint32_t>(things) * 7 + 1) {
    world_.UseClock(std::make_unique<SimulatedClock>());
    const double scale = std::sqrt(things / 300.0);
    world_.field_width = static_cast<int>(942 * scale) | 1;
    world_.field_height = static_cast<int>(479 * scale) | 1;
    if (tall) std::swap(world_.field_width, world_.field_height);
    driver_ = std::make_unique<Driver>(world_, dir_ / "out", world_.field_width, world_.field_height);
    driver_->place_initial_energy = false;
    driver_->Construct();
    driver_->controls.faster = true;
    auto at = [&] {
      return CVector2D(world_.rng.Mod(world_.field_width + 400) - 200.0,
                       world_.rng.Mod(world_.field_height + 400) - 200.0);
    };
    for (int i = 0; i < things; ++i) {
      const int kind = i % 20;
      const double heading = world_.rng.Mod(628) * 0.01;
      if (kind == 0) world_.Emplace<CPowerLine>(at(), kPowerLineRadius, kPi * 0.5);
      else if (kind < 10) world_.Emplace<CBattery>(at(), kBatteryRadius, kPi * 0.5);
      else if (kind < 12) world_.Emplace<CHunter>(at(), kHunterRadius, heading);
      else world_.Emplace<CPrey>(at(), kBotRadius, heading);
    }
    world_.Emplace<CPrey>(CVector2D(1e9, -1e9), kBotRadius, 1.0);
    world_.Emplace<CHunter>(CVector2D(-3e12, 5e11), kHunterRadius, 2.0);
    world_.Emplace<CPowerLine>(CVector2D(-1e6, 40.0), kPowerLineRadius, kPi * 0.5);
    world_.Emplace<CHunter>(CVector2D(-3.0, world_.field_height + 2.0), kHunterRadius, 2.0);
    for (int i = 0; i < 3; ++i) world_.Emplace<CPrey>(CVector2D(60.0, 60.0), kBotRadius, i * 2.0);
    CThing& a = *world_.Emplace<CPrey>(CVector2D(200.0, 90.0), kBotRadius, 0.5);
    CThing& b = *world_.Emplace<CPrey>(CVector2D(300.0, 150.0), kBotRadius, 2.5);
    CThing& c = *world_.Emplace<CPrey>(CVector2D(90.0, 200.0), kBotRadius, 4.0);
    CThing& far = *world_.Emplace<CPrey>(CVector2D(200.0, 400.0), kBotRadius, 1.0);
    a.swarm_members = {b.id, b.id, c.id, far.id};
    b.swarm_members = {a.id};
    far.swarm_members = {a.id};
    c.swarm_members = {};
  }
  ~FieldWorld() {
    driver_->Close();
    driver_->Destroy();
  }
  FieldWorld(const FieldWorld&) = delete;
  FieldWorld& operator=(const FieldWorld&) = delete;

  World& world() { return world_; }
  void Tick() { driver_->TimerTick(); }

 private:
  TempDir dir_;
  World world_;
  std::unique_ptr<Driver> driver_;
};

}  // namespace

// PaintField on 1 to 13 threads, and the recording painted in bands
// directly, against the canvas that draws everything afresh: the same
// pixels and the same random state after, frame after frame (later frames
// meet labels the threads have written before). Fields wider than tall
// are cut into columns, the others into rows; 13 threads cut 90 things'
// field into bands thinner than a fan.
TEST(BandedPaint, FieldsPaintTheSameOnAnyNumberOfThreads) {
  InstallFontSubstitutes();
  const QFont font = FieldFont();
  struct Field {
    int things;
    bool tall;
  };
  for (const Field f : {Field{90, false}, Field{500, false}, Field{300, true}}) {
    FieldWorld field(f.things, f.tall);
    World& world = field.world();
    for (int frame = 0; frame < 2; ++frame) {
      field.Tick();
      const CThing* selected = world.Things()[static_cast<std::size_t>(f.things / 3 + frame)].get();
      const Random before = world.rng;
      const QImage reference = ReferencePaint(world, selected);
      const std::uint32_t after = world.rng.State();
      for (const int threads : {1, 2, 3, 5, 8, 13}) {
        const std::string what = std::to_string(f.things) + " things, frame " +
                                 std::to_string(frame) + ", " + std::to_string(threads) + " threads";
        world.rng = before;
        QImage painted = Blank(world.field_width, world.field_height);
        PaintField(painted, world, selected, font, 1, threads);
        EXPECT_EQ(world.rng.State(), after) << what;
        EXPECT_EQ(Differing(painted, reference), 0) << what;
      }
      // The same through the bands themselves, many more than threads.
      for (const int bands : {4, 37}) {
        world.rng = before;
        QImage painted = Blank(world.field_width, world.field_height);
        {
          QImage scratch = Blank(world.field_width, world.field_height);
          QPainterSurface canvas(scratch, font, 1);
          PaintRecording recording(canvas);
          recording.FillRectangle(0, 0, recording.Width(), recording.Height());
          PaintFieldOn(recording, world, selected);
          EXPECT_TRUE(PaintInBands(painted, font, 1, bands, [&](DrawSurface& surface) {
            recording.Replay(surface, 0, recording.Size());
          }));
        }
        EXPECT_EQ(world.rng.State(), after);
        EXPECT_EQ(Differing(painted, reference), 0) << f.things << " things, in " << bands << " bands";
      }
    }
  }
}

// Every figure and label of the canvas at random, across and far past the
// image's edges, on the brush colour or on what is there, painted in bands
// of many sizes (down to a pixel or two, and of sizes that do not divide
// the image) across images wider and taller than high; and the cases the
// bands leave to one thread, painted the same.
TEST(BandedPaint, RandomFiguresPaintTheSameInBands) {
  const QFont font = FieldFont();
  struct Case {
    const char* what;
    int width, height;
    QImage::Format format;
    bool fill_first;
    int threads;
    bool banded;
  };
  const Case cases[] = {
      {"2 columns", 157, 93, QImage::Format_RGB32, true, 2, true},
      {"3 columns", 157, 93, QImage::Format_RGB32, true, 3, true},
      {"7 columns, premultiplied", 157, 93, QImage::Format_ARGB32_Premultiplied, true, 7, true},
      {"61 columns", 157, 93, QImage::Format_RGB32, true, 61, true},
      {"5 rows", 93, 157, QImage::Format_RGB32, true, 5, true},
      {"157 rows of one pixel", 93, 157, QImage::Format_RGB32, true, 157, true},
      {"more bands than pixels", 3, 2, QImage::Format_RGB32, true, 9, true},
      {"no fill first", 157, 93, QImage::Format_RGB32, false, 4, true},
      {"one thread", 157, 93, QImage::Format_RGB32, true, 1, false},
      {"another format", 157, 93, QImage::Format_RGB888, true, 4, false},
  };
  for (const Case& c : cases) {
    QImage scratch = Blank(c.width, c.height, c.format), reference = Blank(c.width, c.height, c.format);
    QImage painted = Blank(c.width, c.height, c.format);
    QPainterSurface canvas(scratch, font, 1);
    PaintRecording recording(canvas);
    ReferenceSurface plain(reference, font, 1);
    if (c.fill_first) {
      recording.SetBrushColor(0x00C0FF);
      plain.SetBrushColor(0x00C0FF);
      recording.FillRectangle(-5, -5, 200, 200);
      plain.FillRectangle(-5, -5, 200, 200);
    }
    Random rng(11);
    DrawRandomFigures(rng, 2000, {&recording, &plain}, true);
    EXPECT_EQ(recording.PenColor(), plain.PenColor());
    EXPECT_EQ(PaintInBands(painted, font, 1, c.threads,
                           [&](DrawSurface& surface) { recording.Replay(surface, 0, recording.Size()); }),
              c.banded)
        << c.what;
    EXPECT_EQ(Differing(painted, reference), 0) << c.what;
  }
}

// A drawing of nothing leaves the image as it was; a drawing that fails
// part way lets its error through once the bands are done, and the next
// paint paints in bands as ever.
TEST(BandedPaint, EmptyAndFailedDrawingsLeaveTheThreadsReady) {
  const QFont font = FieldFont();
  QImage painted = Blank(120, 80);
  EXPECT_TRUE(PaintInBands(painted, font, 1, 4, [](DrawSurface&) {}));
  EXPECT_EQ(Differing(painted, Blank(120, 80)), 0);

  auto figures = [](DrawSurface& surface) {
    for (int i = 0; i < 700; ++i) {
      surface.SetBrushColor(i % 2 ? colors::clRed : colors::clLime);
      surface.DrawEllipse(i % 130 - 5, i % 90 - 5, i % 130 + 15, i % 90 + 9);
    }
  };
  EXPECT_THROW(PaintInBands(painted, font, 1, 4,
                            [&](DrawSurface& surface) {
                              figures(surface);
                              throw std::runtime_error("drawing failed");
                            }),
               std::runtime_error);
  QImage reference = Blank(120, 80);
  {
    ReferenceSurface plain(reference, font, 1);
    figures(plain);
  }
  painted = Blank(120, 80);
  EXPECT_TRUE(PaintInBands(painted, font, 1, 4, figures));
  EXPECT_EQ(Differing(painted, reference), 0);
}

// A band paints only the operations whose bounds meet it: every pixel an
// operation changes lies within them, for every kind of figure and label
// at random, pies and arcs of every sweep among them, and for the field's
// own fans.
TEST(BandedPaint, OperationsChangeNoPixelOutsideTheirBounds) {
  const QFont font = FieldFont();
  QImage scratch = Blank(160, 120);
  QPainterSurface canvas(scratch, font, 1);
  PaintRecording recording(canvas);
  Random rng(23);
  DrawRandomFigures(rng, 1500, {&recording, &canvas}, true);
  // Fans of the field's size at every heading, some across the edges.
  for (int i = 0; i < 200; ++i) {
    const int x = rng.Mod(200) - 20, y = rng.Mod(160) - 20, r = 40 + rng.Mod(30);
    const double axis = rng.Mod(628) * 0.01, half = 0.39;
    recording.SetBrushStyle(rng.Mod(2) ? BrushStyle::Solid : BrushStyle::Clear);
    recording.DrawPie(x - r, y - r, x + r, y + r, x + TruncToInt(r * std::cos(axis + half)),
                      y - TruncToInt(r * std::sin(axis + half)), x + TruncToInt(r * std::cos(axis - half)),
                      y - TruncToInt(r * std::sin(axis - half)));
    recording.DrawArc(x - r / 2, y - r / 2, x + r / 2, y + r / 2, x, y - r, x + r, y);
  }
  constexpr QRgb kUntouched = 0xFF010203;
  long outside = 0;
  for (std::size_t i = 0; i < recording.Size(); ++i) {
    QImage image(160, 120, QImage::Format_RGB32);
    image.fill(kUntouched);
    {
      QPainterSurface one(image, font, 1);
      recording.Replay(one, i, i + 1);
    }
    long long bounds[4];
    recording.Bounds(i, bounds);
    for (int y = 0; y < image.height(); ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        if (row[x] == kUntouched) continue;
        const bool inside = x >= bounds[0] && x <= bounds[2] && y >= bounds[1] && y <= bounds[3];
        if (!inside && outside++ < 5) ADD_FAILURE() << "operation " << i << " sets (" << x << ", " << y << ")";
      }
    }
  }
  EXPECT_EQ(outside, 0);
}
