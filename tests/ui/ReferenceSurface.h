#pragma once
// The field's canvas as it was first written: every figure and every label
// drawn by the painter itself, its pen and brush set anew for each. Tests
// paint with it and with QPainterSurface to show they give the same pixels.

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <utility>

#include "QPainterSurface.h"
#include "base/Convert.h"
#include "base/DrawSurface.h"

class ReferenceSurface final : public DrawSurface {
 public:
  // Paints on `image`, which must outlive the surface; `image_top` is the
  // image's top edge within the window that holds it.
  ReferenceSurface(QImage& image, const QFont& font, int image_top = 1);

  int Width() const override { return image_.width(); }
  int Height() const override { return image_.height(); }
  int ImageTop() const override { return image_top_; }

  int BrushColor() const override { return brush_color_; }
  void SetBrushColor(int color) override { brush_color_ = color; }
  BrushStyle GetBrushStyle() const override { return brush_style_; }
  void SetBrushStyle(BrushStyle style) override { brush_style_ = style; }
  int PenColor() const override { return pen_color_; }
  void SetPenColor(int color) override { pen_color_ = color; }

  void FillRectangle(int left, int top, int right, int bottom) override;
  void DrawRectangle(int left, int top, int right, int bottom) override;
  void DrawRoundedRectangle(int left, int top, int right, int bottom, int corner_w,
                            int corner_h) override;
  void DrawEllipse(int left, int top, int right, int bottom) override;
  void DrawPie(int left, int top, int right, int bottom, int x1, int y1, int x2, int y2) override;
  void DrawArc(int left, int top, int right, int bottom, int x1, int y1, int x2, int y2) override;
  void MoveTo(int x, int y) override;
  void LineTo(int x, int y) override;

  int TextWidth(const std::string& text) override;
  int TextHeight(const std::string& text) override;
  void WriteText(int x, int y, const std::string& text) override;

 private:
  // Sets the painter's pen and brush from the canvas state.
  void Prepare(bool filled);
  // The outline box of a figure whose box has exclusive right and bottom
  // edges; empty when the box has no inside.
  static QRect OutlineBox(int left, int top, int right, int bottom);
  // Start and span, in 1/16 degree, of the counter-clockwise sweep from the
  // ray through (x1, y1) to the ray through (x2, y2).
  static void SweepAngles(const QRect& box, int x1, int y1, int x2, int y2, int& start, int& span);

  QImage& image_;
  QPainter painter_;
  int image_top_;
  int brush_color_ = 0xFFFFFF;
  int pen_color_ = 0x000000;
  BrushStyle brush_style_ = BrushStyle::Solid;
  QPoint pen_position_;
};

inline ReferenceSurface::ReferenceSurface(QImage& image, const QFont& font, int image_top)
    : image_(image), painter_(&image_), image_top_(image_top) {
  painter_.setRenderHint(QPainter::Antialiasing, false);
  painter_.setRenderHint(QPainter::TextAntialiasing, false);
  QFont plain = font;
  plain.setStyleStrategy(QFont::NoAntialias);
  painter_.setFont(plain);
}

inline void ReferenceSurface::Prepare(bool filled) {
  QPen pen(ColorFromBgr(pen_color_));
  pen.setWidth(1);
  pen.setCosmetic(true);
  painter_.setPen(pen);
  if (filled && brush_style_ == BrushStyle::Solid)
    painter_.setBrush(ColorFromBgr(brush_color_));
  else
    painter_.setBrush(Qt::NoBrush);
}

namespace reference_surface {

// The extent from a to b; boxes of things placed far out can span more than
// an int holds.
inline int Span(int a, int b) {
  return TruncToInt(static_cast<double>(static_cast<long long>(b) - a));
}

}  // namespace reference_surface

inline QRect ReferenceSurface::OutlineBox(int left, int top, int right, int bottom) {
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  // A one-pixel pen around QRect(x, y, w, h) covers x … x + w: one less than
  // the box so that the right and bottom edges stay outside.
  return QRect(left, top, reference_surface::Span(left, right) - 1, reference_surface::Span(top, bottom) - 1);
}

inline void ReferenceSurface::FillRectangle(int left, int top, int right, int bottom) {
  if (right <= left || bottom <= top || brush_style_ == BrushStyle::Clear) return;
  painter_.fillRect(QRect(left, top, reference_surface::Span(left, right), reference_surface::Span(top, bottom)),
                    ColorFromBgr(brush_color_));
}

inline void ReferenceSurface::DrawRectangle(int left, int top, int right, int bottom) {
  const QRect box = OutlineBox(left, top, right, bottom);
  if (box.width() < 0 || box.height() < 0) return;
  Prepare(true);
  painter_.drawRect(box);
}

inline void ReferenceSurface::DrawRoundedRectangle(int left, int top, int right, int bottom, int corner_w,
                                           int corner_h) {
  const QRect box = OutlineBox(left, top, right, bottom);
  if (box.width() < 0 || box.height() < 0) return;
  Prepare(true);
  painter_.drawRoundedRect(box, corner_w / 2.0, corner_h / 2.0, Qt::AbsoluteSize);
}

inline void ReferenceSurface::DrawEllipse(int left, int top, int right, int bottom) {
  const QRect box = OutlineBox(left, top, right, bottom);
  if (box.width() < 0 || box.height() < 0) return;
  Prepare(true);
  painter_.drawEllipse(box);
}

inline void ReferenceSurface::SweepAngles(const QRect& box, int x1, int y1, int x2, int y2, int& start,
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

inline void ReferenceSurface::DrawPie(int left, int top, int right, int bottom, int x1, int y1, int x2,
                              int y2) {
  const QRect box = OutlineBox(left, top, right, bottom);
  if (box.width() < 0 || box.height() < 0) return;
  int start = 0, span = 0;
  SweepAngles(box, x1, y1, x2, y2, start, span);
  Prepare(true);
  painter_.drawPie(box, start, span);
}

inline void ReferenceSurface::DrawArc(int left, int top, int right, int bottom, int x1, int y1, int x2,
                              int y2) {
  const QRect box = OutlineBox(left, top, right, bottom);
  if (box.width() < 0 || box.height() < 0) return;
  int start = 0, span = 0;
  SweepAngles(box, x1, y1, x2, y2, start, span);
  Prepare(false);
  painter_.drawArc(box, start, span);
}

inline void ReferenceSurface::MoveTo(int x, int y) { pen_position_ = QPoint(x, y); }

inline void ReferenceSurface::LineTo(int x, int y) {
  Prepare(false);
  const QPoint to(x, y);
  // A line ends one pixel short of its end point, as the classic canvas
  // draws it, so that joined lines do not paint their joints twice.
  if (to != pen_position_) {
    const QPoint d = to - pen_position_;
    const int steps = std::max(std::abs(d.x()), std::abs(d.y()));
    const QPoint last = (QPointF(to) - QPointF(d) / steps).toPoint();
    if (last == pen_position_)
      painter_.drawPoint(last);
    else
      painter_.drawLine(pen_position_, last);
  }
  pen_position_ = to;
}

inline int ReferenceSurface::TextWidth(const std::string& text) {
  return QFontMetrics(painter_.font()).horizontalAdvance(QString::fromStdString(text));
}

inline int ReferenceSurface::TextHeight(const std::string& /*text*/) {
  return QFontMetrics(painter_.font()).height();
}

inline void ReferenceSurface::WriteText(int x, int y, const std::string& text) {
  const QFontMetrics metrics(painter_.font());
  // Nothing of a text far above or below the image can show; its baseline
  // might not be an int.
  if (static_cast<long long>(y) + 2LL * metrics.height() < 0 ||
      static_cast<long long>(y) - metrics.height() >= image_.height())
    return;
  painter_.setPen(QColor(Qt::black));
  // A clear brush writes on what is there; otherwise on the brush colour.
  if (brush_style_ == BrushStyle::Solid) {
    painter_.setBackgroundMode(Qt::OpaqueMode);
    painter_.setBackground(ColorFromBgr(brush_color_));
  } else {
    painter_.setBackgroundMode(Qt::TransparentMode);
  }
  painter_.drawText(QPoint(x, y + metrics.ascent()), QString::fromStdString(text));
  painter_.setBackgroundMode(Qt::TransparentMode);
}
