#include "QPainterSurface.h"

#include <QFontMetrics>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/Convert.h"

QColor ColorFromBgr(int bgr) {
  return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

int BgrFromColor(QColor color) {
  return color.red() | (color.green() << 8) | (color.blue() << 16);
}

QPainterSurface::QPainterSurface(QImage& image, const QFont& font, int image_top)
    : QPainterSurface(image, font, image_top, QRect(0, 0, image.width(), image.height())) {}

QPainterSurface::QPainterSurface(QImage& image, const QFont& font, int image_top, const QRect& clip)
    : image_(image),
      painter_(&image_),
      image_top_(image_top),
      clip_(clip & QRect(0, 0, image.width(), image.height())) {
  painter_.setRenderHint(QPainter::Antialiasing, false);
  painter_.setRenderHint(QPainter::TextAntialiasing, false);
  // With a clip of its own (all of the image gives the same pixels) the
  // raster engine sets a one-pixel pen's pixels directly instead of
  // blending them one span at a time: outlines cost about half. The
  // raster engine places lines and outlines by the device's bounds, never
  // by the clip, so a clip only cuts them.
  painter_.setClipRect(clip_);
  // Pixels that leave nothing to blend may be set in the image itself,
  // where a pixel is a 32-bit value and a painter's pixel an image's.
  if ((image_.format() == QImage::Format_RGB32 || image_.format() == QImage::Format_ARGB32_Premultiplied) &&
      image_.devicePixelRatio() == 1.0 && painter_.isActive()) {
    direct_ = image_.bits();
    direct_line_ = image_.bytesPerLine();
  }
  QFont plain = font;
  plain.setStyleStrategy(QFont::NoAntialias);
  painter_.setFont(plain);
  const QFontMetrics metrics(painter_.font());
  ascent_ = metrics.ascent();
  height_ = metrics.height();
  font_key_ = painter_.font().key();
}

void QPainterSurface::Prepare(bool filled) {
  if (painter_pen_ != pen_color_) {
    QPen pen(ColorFromBgr(pen_color_));
    pen.setWidth(1);
    pen.setCosmetic(true);
    painter_.setPen(pen);
    painter_pen_ = pen_color_;
  }
  const int brush = filled && brush_style_ == BrushStyle::Solid ? brush_color_ : kNoBrush;
  if (painter_brush_ != brush) {
    if (brush == kNoBrush)
      painter_.setBrush(Qt::NoBrush);
    else
      painter_.setBrush(ColorFromBgr(brush));
    painter_brush_ = brush;
  }
}

bool QPainterSurface::Visible(long long left, long long top, long long right, long long bottom) const {
  // A one-pixel pen never reaches two pixels past a figure's box.
  constexpr long long kReach = 2;
  return right + kReach >= clip_.left() && left - kReach <= clip_.right() &&
         bottom + kReach >= clip_.top() && top - kReach <= clip_.bottom();
}

namespace {

// The extent from a to b; boxes of things placed far out can span more than
// an int holds.
int Span(int a, int b) {
  return TruncToInt(static_cast<double>(static_cast<long long>(b) - a));
}

}  // namespace

QRect QPainterSurface::OutlineBox(int left, int top, int right, int bottom) {
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  // A one-pixel pen around QRect(x, y, w, h) covers x … x + w: one less than
  // the box so that the right and bottom edges stay outside.
  return QRect(left, top, Span(left, right) - 1, Span(top, bottom) - 1);
}

void QPainterSurface::FillRectangle(int left, int top, int right, int bottom) {
  if (right <= left || bottom <= top || brush_style_ == BrushStyle::Clear) return;
  painter_.fillRect(QRect(left, top, Span(left, right), Span(top, bottom)),
                    ColorFromBgr(brush_color_));
}

void QPainterSurface::DrawRectangle(int left, int top, int right, int bottom) {
  if (!Visible(std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom))) return;
  const QRect box = OutlineBox(left, top, right, bottom);
  if (box.width() < 0 || box.height() < 0) return;
  Prepare(true);
  painter_.drawRect(box);
}

void QPainterSurface::DrawRoundedRectangle(int left, int top, int right, int bottom, int corner_w,
                                           int corner_h) {
  if (!Visible(std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom))) return;
  const QRect box = OutlineBox(left, top, right, bottom);
  if (box.width() < 0 || box.height() < 0) return;
  Prepare(true);
  painter_.drawRoundedRect(box, corner_w / 2.0, corner_h / 2.0, Qt::AbsoluteSize);
}

void QPainterSurface::DrawEllipse(int left, int top, int right, int bottom) {
  if (!Visible(std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom))) return;
  const QRect box = OutlineBox(left, top, right, bottom);
  if (box.width() < 0 || box.height() < 0) return;
  Prepare(true);
  painter_.drawEllipse(box);
}

void QPainterSurface::SweepAngles(const QRect& box, int x1, int y1, int x2, int y2, int& start,
                                  int& span) {
  const double cx = box.x() + box.width() / 2.0;
  const double cy = box.y() + box.height() / 2.0;
  const double a = box.width() / 2.0, b = box.height() / 2.0;
  // Qt measures ellipse angles parametrically; a radial point gives the
  // true direction, so map it onto the ellipse first. Screen y points down,
  // Qt's angles turn counter-clockwise on screen.
  auto angle = [&](int x, int y) {
    const double dx = x - cx, dy = cy - y;
    if (dx == 0.0 && dy == 0.0) return 0.0;
    return std::atan2(dy * a, dx * b) * 180.0 / kPi;
  };
  const double from = angle(x1, y1);
  double sweep = angle(x2, y2) - from;
  while (sweep <= 0.0) sweep += 360.0;
  while (sweep > 360.0) sweep -= 360.0;
  start = TruncToInt(std::round(from * 16.0));
  span = TruncToInt(std::round(sweep * 16.0));
}

bool QPainterSurface::SectorBounds(int left, int top, int right, int bottom, int x1, int y1, int x2,
                                   int y2, bool pie, long long bounds[4]) {
  // Beyond this the curves' error, a small share of the radius, is not
  // worth bounding.
  constexpr long long kLargest = 20000;
  if (std::llabs(static_cast<long long>(right) - left) > kLargest ||
      std::llabs(static_cast<long long>(bottom) - top) > kLargest)
    return false;
  const QRect box = OutlineBox(left, top, right, bottom);
  if (box.width() < 0 || box.height() < 0) return false;
  int start = 0, span = 0;
  SweepAngles(box, x1, y1, x2, y2, start, span);
  // The sweep as Qt draws it: from the start angle, counter-clockwise on
  // screen, on the ellipse through the box, parametrically.
  const double cx = box.x() + box.width() / 2.0, cy = box.y() + box.height() / 2.0;
  const double a = box.width() / 2.0, b = box.height() / 2.0;
  double low_x = cx, high_x = cx, low_y = cy, high_y = cy;
  bool first = !pie;
  auto take = [&](double degrees) {
    const double t = degrees * kPi / 180.0;
    const double x = cx + a * std::cos(t), y = cy - b * std::sin(t);
    if (first) {
      low_x = high_x = x;
      low_y = high_y = y;
      first = false;
      return;
    }
    low_x = std::min(low_x, x);
    high_x = std::max(high_x, x);
    low_y = std::min(low_y, y);
    high_y = std::max(high_y, y);
  };
  const double from = start / 16.0, to = (start + span) / 16.0;
  take(from);
  take(to);
  // The ellipse's extremes the sweep passes.
  for (double quarter = std::ceil(from / 90.0) * 90.0; quarter < to; quarter += 90.0) take(quarter);
  // The curves stand for the ellipse to well within a pixel at these
  // sizes, and meet the ends of the sweep closely; the pen reaches a pixel
  // past them.
  const double margin = 4.0 + 0.01 * (a + b);
  bounds[0] = static_cast<long long>(std::floor(low_x - margin));
  bounds[1] = static_cast<long long>(std::floor(low_y - margin));
  bounds[2] = static_cast<long long>(std::ceil(high_x + margin));
  bounds[3] = static_cast<long long>(std::ceil(high_y + margin));
  return true;
}

void QPainterSurface::DrawPie(int left, int top, int right, int bottom, int x1, int y1, int x2,
                              int y2) {
  if (!Visible(std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom))) return;
  const QRect box = OutlineBox(left, top, right, bottom);
  if (box.width() < 0 || box.height() < 0) return;
  int start = 0, span = 0;
  SweepAngles(box, x1, y1, x2, y2, start, span);
  Prepare(true);
  painter_.drawPie(box, start, span);
}

void QPainterSurface::DrawArc(int left, int top, int right, int bottom, int x1, int y1, int x2,
                              int y2) {
  if (!Visible(std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom))) return;
  const QRect box = OutlineBox(left, top, right, bottom);
  if (box.width() < 0 || box.height() < 0) return;
  int start = 0, span = 0;
  SweepAngles(box, x1, y1, x2, y2, start, span);
  Prepare(false);
  painter_.drawArc(box, start, span);
}

void QPainterSurface::MoveTo(int x, int y) { pen_position_ = QPoint(x, y); }

void QPainterSurface::LineTo(int x, int y) {
  const QPoint to(x, y);
  // A line ends one pixel short of its end point, as the classic canvas
  // draws it, so that joined lines do not paint their joints twice.
  if (to != pen_position_ &&
      Visible(std::min(to.x(), pen_position_.x()), std::min(to.y(), pen_position_.y()),
              std::max(to.x(), pen_position_.x()), std::max(to.y(), pen_position_.y()))) {
    const QPoint d = to - pen_position_;
    const int steps = std::max(std::abs(d.x()), std::abs(d.y()));
    const QPoint last = (QPointF(to) - QPointF(d) / steps).toPoint();
    Prepare(false);
    if (last == pen_position_)
      painter_.drawPoint(last);
    else
      painter_.drawLine(pen_position_, last);
  }
  pen_position_ = to;
}

namespace {

// A label as the painter writes it: the pixels it sets, transparent
// elsewhere, and where they go from the point the label is written at.
struct LabelPixels {
  QImage pixels;
  QPoint offset;
  // The runs of wholly opaque pixels in each row, when every other pixel
  // is wholly transparent: drawn over anything, such a label leaves
  // exactly these pixels, so they can be copied.
  struct Run {
    int y, x, end;
  };
  std::vector<Run> runs;
  bool copyable = false;
};

// Finds the label's opaque runs; false when a pixel is neither wholly
// opaque nor wholly transparent.
bool FindRuns(LabelPixels& label) {
  const QImage& pixels = label.pixels;
  for (int y = 0; y < pixels.height(); ++y) {
    const auto* row = reinterpret_cast<const quint32*>(pixels.constScanLine(y));
    for (int x = 0; x < pixels.width();) {
      const quint32 alpha = row[x] >> 24;
      if (alpha == 0) {
        ++x;
        continue;
      }
      if (alpha != 0xFF) return false;
      const int start = x;
      while (x < pixels.width() && (row[x] >> 24) == 0xFF) ++x;
      label.runs.push_back({y, start, x});
    }
  }
  return true;
}

// A label's writes so far, and its pixels once it has been written twice.
struct WrittenLabel {
  int writes = 0;
  std::shared_ptr<const LabelPixels> pixels;
};

// The labels of every canvas's paints in one font, by text and by
// background (a colour, or -1 for none), shared by the threads that paint
// parts of one field. Bounded: a long run writes ever new numbers.
class LabelCache {
 public:
  static LabelCache& Shared() {
    static LabelCache cache;
    return cache;
  }

  std::optional<int> Width(const QString& font_key, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    UseFont(font_key);
    const auto found = widths_.find(text);
    if (found == widths_.end()) return std::nullopt;
    return found->second;
  }
  void AddWidth(const QString& font_key, const std::string& text, int width) {
    std::lock_guard<std::mutex> lock(mutex_);
    UseFont(font_key);
    widths_.emplace(text, width);
  }
  // Counts one more write of the label; its writes before this one and its
  // pixels, where kept.
  WrittenLabel Write(const QString& font_key, const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    UseFont(font_key);
    WrittenLabel& label = written_[key];
    WrittenLabel before = label;
    ++label.writes;
    return before;
  }
  // Keeps the label's pixels unless another canvas kept them first; the
  // pixels kept.
  std::shared_ptr<const LabelPixels> Keep(const QString& font_key, const std::string& key,
                                          std::shared_ptr<const LabelPixels> pixels) {
    std::lock_guard<std::mutex> lock(mutex_);
    UseFont(font_key);
    WrittenLabel& label = written_[key];
    if (label.pixels == nullptr) label.pixels = std::move(pixels);
    return label.pixels;
  }

 private:
  static constexpr std::size_t kMaxEntries = 20000;
  void UseFont(const QString& key) {
    if (key == font_key_ && widths_.size() < kMaxEntries && written_.size() < kMaxEntries) return;
    font_key_ = key;
    widths_.clear();
    written_.clear();
  }

  std::mutex mutex_;
  QString font_key_;
  std::unordered_map<std::string, int> widths_;
  std::unordered_map<std::string, WrittenLabel> written_;
};

// What one thread has already found in the shared cache, so that its
// later paints need no lock for it: a label's pixels and widths, once
// known, are the same for every later paint in the same font.
struct KnownLabels {
  static constexpr std::size_t kMaxEntries = 20000;
  QString font_key;
  std::unordered_map<std::string, int> widths;
  std::unordered_map<std::string, std::shared_ptr<const LabelPixels>> pixels;

  static KnownLabels& Mine(const QString& font_key) {
    thread_local KnownLabels known;
    if (font_key != known.font_key || known.widths.size() >= kMaxEntries ||
        known.pixels.size() >= kMaxEntries) {
      known.font_key = font_key;
      known.widths.clear();
      known.pixels.clear();
    }
    return known;
  }
};

// Writes `text` with its baseline's left end at `at`, black, on `background`
// unless that is -1, as the surface always has.
void WriteLabel(QPainter& painter, QPoint at, const QString& text, int background) {
  painter.setPen(QColor(Qt::black));
  if (background >= 0) {
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackground(ColorFromBgr(background));
  } else {
    painter.setBackgroundMode(Qt::TransparentMode);
  }
  painter.drawText(at, text);
  painter.setBackgroundMode(Qt::TransparentMode);
}

}  // namespace

int QPainterSurface::TextWidth(const std::string& text) {
  KnownLabels& known = KnownLabels::Mine(font_key_);
  if (const auto found = known.widths.find(text); found != known.widths.end()) return found->second;
  LabelCache& labels = LabelCache::Shared();
  int width = 0;
  if (const auto shared = labels.Width(font_key_, text)) {
    width = *shared;
  } else {
    width = QFontMetrics(painter_.font()).horizontalAdvance(QString::fromStdString(text));
    labels.AddWidth(font_key_, text, width);
  }
  known.widths.emplace(text, width);
  return width;
}

int QPainterSurface::TextHeight(const std::string& /*text*/) { return height_; }

void QPainterSurface::WriteText(int x, int y, const std::string& text) {
  const int background = brush_style_ == BrushStyle::Solid ? brush_color_ : -1;
  std::string key = text;
  key += '\0';
  key += std::to_string(background);
  KnownLabels& known = KnownLabels::Mine(font_key_);
  std::shared_ptr<const LabelPixels> kept;
  if (const auto found = known.pixels.find(key); found != known.pixels.end()) kept = found->second;
  LabelCache& labels = LabelCache::Shared();
  const WrittenLabel seen = kept != nullptr ? WrittenLabel{} : labels.Write(font_key_, key);
  if (kept == nullptr) kept = seen.pixels;
  if (kept == nullptr && seen.writes >= 1) {
    const QString qtext = QString::fromStdString(text);
    // Seen before: keep its pixels, written into an image of their own at
    // the same offset within a pixel, with room for every glyph's ink.
    const QFontMetrics metrics(painter_.font());
    const QRect ink = metrics.boundingRect(qtext);
    const QRect back(0, -ascent_, metrics.horizontalAdvance(qtext), height_);
    const QRect box = ink.united(back).adjusted(-4, -4, 4, 4);
    auto label = std::make_shared<LabelPixels>();
    label->pixels = QImage(box.size(), QImage::Format_ARGB32_Premultiplied);
    label->pixels.fill(Qt::transparent);
    {
      QPainter painter(&label->pixels);
      painter.setRenderHints(painter_.renderHints());
      painter.setFont(painter_.font());
      WriteLabel(painter, -box.topLeft(), qtext, background);
    }
    label->offset = QPoint(box.x(), ascent_ + box.y());
    label->copyable = FindRuns(*label);
    kept = labels.Keep(font_key_, key, std::move(label));
  }
  if (kept != nullptr) known.pixels.emplace(key, kept);
  if (kept == nullptr) {
    // Text whose lines lie wholly above or below the clip cannot reach
    // it; the baseline of a label placed at the far end of the int range
    // would not even be an int.
    if (static_cast<long long>(y) + 2LL * height_ < clip_.top() ||
        static_cast<long long>(y) - height_ > clip_.bottom())
      return;
    WriteLabel(painter_, QPoint(x, y + ascent_), QString::fromStdString(text), background);
    painter_pen_ = kUnknown;
    return;
  }
  const LabelPixels& label = *kept;
  const long long left = static_cast<long long>(x) + label.offset.x();
  const long long top = static_cast<long long>(y) + label.offset.y();
  if (!Visible(left, top, left + label.pixels.width(), top + label.pixels.height())) return;
  if (!label.copyable || direct_ == nullptr) {
    painter_.drawImage(QPoint(static_cast<int>(left), static_cast<int>(top)), label.pixels);
    return;
  }
  const long long clip_left = clip_.left(), clip_right = clip_.right() + 1LL;
  const long long clip_top = clip_.top(), clip_bottom = clip_.bottom() + 1LL;
  for (const LabelPixels::Run& run : label.runs) {
    const long long row = top + run.y;
    if (row < clip_top || row >= clip_bottom) continue;
    const long long from = std::max(left + run.x, clip_left), to = std::min(left + run.end, clip_right);
    if (from >= to) continue;
    const auto* source = reinterpret_cast<const quint32*>(label.pixels.constScanLine(run.y)) + (from - left);
    quint32* target = reinterpret_cast<quint32*>(direct_ + direct_line_ * row) + from;
    std::memcpy(target, source, static_cast<std::size_t>(to - from) * sizeof(quint32));
  }
}
