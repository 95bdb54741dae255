#include "PaintRecording.h"

#include <algorithm>
#include <cstdlib>

#include "QPainterSurface.h"

PaintRecording::PaintRecording(DrawSurface& target)
    : target_(target),
      width_(target.Width()),
      height_(target.Height()),
      image_top_(target.ImageTop()),
      brush_color_(target.BrushColor()),
      pen_color_(target.PenColor()),
      brush_style_(target.GetBrushStyle()) {}

void PaintRecording::Add(Kind kind, std::initializer_list<int> values) {
  Op op{kind, brush_style_, pen_color_, brush_color_, {}};
  std::copy(values.begin(), values.end(), op.v);
  ops_.push_back(op);
}

void PaintRecording::FillRectangle(int left, int top, int right, int bottom) {
  Add(Kind::Fill, {left, top, right, bottom});
}

void PaintRecording::DrawRectangle(int left, int top, int right, int bottom) {
  Add(Kind::Rectangle, {left, top, right, bottom});
}

void PaintRecording::DrawRoundedRectangle(int left, int top, int right, int bottom, int corner_w,
                                          int corner_h) {
  Add(Kind::RoundedRectangle, {left, top, right, bottom, corner_w, corner_h});
}

void PaintRecording::DrawEllipse(int left, int top, int right, int bottom) {
  Add(Kind::Ellipse, {left, top, right, bottom});
}

void PaintRecording::DrawPie(int left, int top, int right, int bottom, int x1, int y1, int x2,
                             int y2) {
  Add(Kind::Pie, {left, top, right, bottom, x1, y1, x2, y2});
}

void PaintRecording::DrawArc(int left, int top, int right, int bottom, int x1, int y1, int x2,
                             int y2) {
  Add(Kind::Arc, {left, top, right, bottom, x1, y1, x2, y2});
}

void PaintRecording::MoveTo(int x, int y) {
  pen_x_ = x;
  pen_y_ = y;
}

void PaintRecording::LineTo(int x, int y) {
  // Every line, even one that draws nothing, so that a replay leaves the
  // pen where the drawing left it.
  Add(Kind::Line, {pen_x_, pen_y_, x, y});
  pen_x_ = x;
  pen_y_ = y;
}

void PaintRecording::WriteText(int x, int y, const std::string& text) {
  Add(Kind::Text, {x, y, static_cast<int>(texts_.size()), static_cast<int>(text.size()),
                   target_.TextHeight(text), target_.TextWidth(text)});
  texts_ += text;
}

void PaintRecording::Draw(DrawSurface& canvas, const Op& op, std::string& text) const {
  const int* v = op.v;
  canvas.SetPenColor(op.pen_color);
  canvas.SetBrushColor(op.brush_color);
  canvas.SetBrushStyle(op.brush_style);
  switch (op.kind) {
    case Kind::Fill: canvas.FillRectangle(v[0], v[1], v[2], v[3]); break;
    case Kind::Rectangle: canvas.DrawRectangle(v[0], v[1], v[2], v[3]); break;
    case Kind::RoundedRectangle:
      canvas.DrawRoundedRectangle(v[0], v[1], v[2], v[3], v[4], v[5]);
      break;
    case Kind::Ellipse: canvas.DrawEllipse(v[0], v[1], v[2], v[3]); break;
    case Kind::Pie: canvas.DrawPie(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]); break;
    case Kind::Arc: canvas.DrawArc(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]); break;
    case Kind::Line:
      canvas.MoveTo(v[0], v[1]);
      canvas.LineTo(v[2], v[3]);
      break;
    case Kind::Text:
      text.assign(texts_, static_cast<std::size_t>(v[2]), static_cast<std::size_t>(v[3]));
      canvas.WriteText(v[0], v[1], text);
      break;
  }
}

void PaintRecording::Replay(DrawSurface& canvas, std::size_t begin, std::size_t end) const {
  std::string text;
  for (std::size_t i = begin; i < end && i < ops_.size(); ++i) Draw(canvas, ops_[i], text);
}

void PaintRecording::Replay(DrawSurface& canvas, const std::vector<std::uint32_t>& indices) const {
  std::string text;
  for (const std::uint32_t i : indices) Draw(canvas, ops_[i], text);
}

void PaintRecording::Bounds(std::size_t i, long long bounds[4]) const {
  const Op& op = ops_[i];
  const int* v = op.v;
  if ((op.kind == Kind::Pie || op.kind == Kind::Arc) &&
      QPainterSurface::SectorBounds(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], op.kind == Kind::Pie,
                                    bounds))
    return;
  // A pen reaches a pixel or two past a figure's box.
  constexpr long long kReach = 4;
  if (op.kind == Kind::Text) {
    // Glyphs may stand out of a label's line and advance a little.
    const long long x = v[0], y = v[1], height = v[4], width = v[5];
    bounds[0] = x - 2 * height - kReach;
    bounds[1] = y - 3 * height - kReach;
    bounds[2] = x + std::max(width, 0LL) + 2 * height + kReach;
    bounds[3] = y + 3 * height + kReach;
    return;
  }
  // A box's corners, or a line's two ends.
  bounds[0] = static_cast<long long>(std::min(v[0], v[2])) - kReach;
  bounds[1] = static_cast<long long>(std::min(v[1], v[3])) - kReach;
  bounds[2] = static_cast<long long>(std::max(v[0], v[2])) + kReach;
  bounds[3] = static_cast<long long>(std::max(v[1], v[3])) + kReach;
}

bool PaintRecording::StartsWithFill(int& color) const {
  if (ops_.empty()) return false;
  const Op& op = ops_.front();
  if (op.kind != Kind::Fill || op.brush_style != BrushStyle::Solid) return false;
  if (op.v[0] > 0 || op.v[1] > 0 || op.v[2] < width_ || op.v[3] < height_) return false;
  color = op.brush_color;
  return true;
}

double PaintRecording::Cost(std::size_t i) const {
  // About the nanoseconds each takes here: a fixed part for the painter's
  // set-up, and a part that grows with what of the figure is on the image.
  const Op& op = ops_[i];
  const int* v = op.v;
  if (op.kind == Kind::Text) return 800.0 + 10.0 * v[3];
  const double width = Width(), height = Height();
  auto extent = [](double a, double b, double limit) {
    const double low = std::clamp(std::min(a, b), -1.0, limit + 1.0);
    const double high = std::clamp(std::max(a, b), -1.0, limit + 1.0);
    return high - low;
  };
  const double w = extent(v[0], v[2], width), h = extent(v[1], v[3], height);
  const double area = op.brush_style == BrushStyle::Solid ? w * h : 0.0;
  switch (op.kind) {
    case Kind::Line: return 500.0 + 3.0 * std::max(w, h);
    case Kind::Fill: return 500.0 + area / 8.0;
    case Kind::Pie: return 2500.0 + 13.0 * (w + h) + area / 8.0;
    case Kind::Arc: return 700.0 + 3.0 * (w + h);
    case Kind::Ellipse: return 4000.0 + 8.0 * (w + h) + area / 8.0;
    case Kind::RoundedRectangle: return 2000.0 + 8.0 * (w + h) + area / 8.0;
    default: return 2000.0 + 30.0 * (w + h) + area / 4.0;
  }
}
