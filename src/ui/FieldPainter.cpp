#include "FieldPainter.h"

#include <QSaveFile>
#include <QStringList>
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "BandedPaint.h"
#include "base/Colors.h"
#include "base/Convert.h"
#include "base/DrawSurface.h"
#include "world/World.h"

namespace {

void DrawSwarmLinks(DrawSurface& canvas, const World& w) {
  // The things of each id in list order: a mate's id leads to the very
  // things, in the same order, that a walk through the whole list meets.
  std::vector<const CThing*> snapshot;
  std::unordered_map<int, std::vector<const CThing*>> by_id;
  for (const auto& t : w.Things()) {
    snapshot.push_back(t.get());
    by_id[t->id].push_back(t.get());
  }
  const std::vector<const CThing*> none;
  const BrushStyle saved = canvas.GetBrushStyle();
  canvas.SetBrushStyle(BrushStyle::Clear);
  for (const CThing* i : snapshot) {
    if (i->Type() != ttBot) continue;
    for (int mate : i->swarm_members) {
      const auto found = by_id.find(mate);
      for (const CThing* k : found == by_id.end() ? none : found->second) {
        if (k == i) continue;
        // Swarm mates this far apart are out of radio range.
        if (!((k->Location() - i->Location()).Length() < static_cast<double>(w.model.radio_range))) continue;
        const auto& back = k->swarm_members;
        if (std::find(back.begin(), back.end(), i->id) == back.end()) continue;
        canvas.MoveTo(TruncToInt(i->Location().x()), TruncToInt(i->Location().y()));
        canvas.LineTo(TruncToInt(k->Location().x()), TruncToInt(k->Location().y()));
      }
    }
  }
  canvas.SetBrushStyle(saved);
}

void DrawSelectionMarker(DrawSurface& canvas, const CThing& thing) {
  const int saved = canvas.PenColor();
  canvas.SetPenColor(colors::clBlue);
  const int a = TruncToInt(thing.Location().x());
  const int b = TruncToInt(thing.Location().y());
  const int c = TruncToInt(thing.radius + 3.0);
  const int q = c / 2;
  const int left = AddPixels(a, -c), right = AddPixels(a, c);
  const int top = AddPixels(b, -c), bottom = AddPixels(b, c);
  auto line = [&](int x1, int y1, int x2, int y2) {
    canvas.MoveTo(x1, y1);
    canvas.LineTo(x2, y2);
  };
  line(left, top, left, bottom);
  line(right, bottom, right, top);
  line(left, top, AddPixels(left, q), top);
  line(right, bottom, AddPixels(right, -q), bottom);
  line(left, bottom, AddPixels(left, q), bottom);
  line(right, top, AddPixels(right, -q), top);
  canvas.SetPenColor(saved);
}

}  // namespace

void InstallFontSubstitutes() {
  const QStringList sans = {QStringLiteral("Liberation Sans"), QStringLiteral("Nimbus Sans"),
                            QStringLiteral("Arial"), QStringLiteral("Helvetica")};
  QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), sans);
}

QFont FieldFont() {
  // Whoever paints first, the face is the program's: a paint made before
  // the substitutes were in would differ from the window's and the runner's
  // wherever a substitute is installed.
  static const bool substituted = [] {
    InstallFontSubstitutes();
    return true;
  }();
  (void)substituted;
  return QFont(QStringLiteral("MS Sans Serif"), 8);
}

void PaintField(QImage& image, World& world, const CThing* selected, const QFont& font,
                int image_top, int threads) {
  if (image.isNull()) return;
  // A few dozen things are painted sooner than the threads are woken.
  constexpr std::size_t kThingsPerThread = 32;
  if (threads <= 0)
    threads = static_cast<int>(std::clamp<std::size_t>(world.Things().size() / kThingsPerThread, 1,
                                                        static_cast<std::size_t>(PaintThreads())));
  // The things draw on this thread, in their order, making their random
  // draws as they always do; only the painting is shared out.
  PaintInBands(image, font, image_top, threads, [&](DrawSurface& canvas) {
    canvas.FillRectangle(0, 0, canvas.Width(), canvas.Height());
    PaintFieldOn(canvas, world, selected);
  });
}

void PaintFieldOn(DrawSurface& canvas, World& world, const CThing* selected) {
  // By index: a thing's drawing never adds or removes things.
  for (std::size_t i = 0; i < world.Things().size(); ++i) world.Things()[i]->Draw(canvas);
  DrawSwarmLinks(canvas, world);
  if (selected != nullptr) DrawSelectionMarker(canvas, *selected);
}

QImage FieldPicture(World& world, const CThing* selected) {
  QImage picture(std::max(1, world.field_width), std::max(1, world.field_height),
                 QImage::Format_RGB32);
  picture.fill(Qt::white);
  PaintField(picture, world, selected, FieldFont());
  return picture;
}

bool SavePng(const QImage& picture, const QString& file, QString* why) {
  QSaveFile out(file);
  const auto fail = [&] {
    if (why) *why = out.errorString();
    return false;
  };
  if (!out.open(QIODevice::WriteOnly)) return fail();
  // The buffer is flushed and checked here: on a full disk the commit alone
  // was seen to report success and leave an empty file.
  if (!picture.save(&out, "PNG") || !out.flush() || out.error() != QFileDevice::NoError) {
    const bool failed = fail();
    out.cancelWriting();
    return failed;
  }
  return out.commit() || fail();
}
