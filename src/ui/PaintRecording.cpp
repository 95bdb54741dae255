/*
 * Records drawing calls as a list of operations and plays them back on other canvases. Each
 * operation carries the pen colour, brush colour and brush style in force when it was added, so a
 * replay can start at any of them. Operations fill blocks that also hold their labels' text; a
 * block goes to the sink, if one is set, once it is full, and Finish hands over the last one.
 * Replay draws a run of operations, ReplayMeeting only those of one block that may touch a band.
 */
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

// The block the next operation goes into. A full block is not added to again, and each is
// allocated on its own, so a growing list does not move one already given to the sink.
PaintRecording::Block& PaintRecording::Open() {
  // Operations are written before they are read: no need to clear them.
  if (blocks_.empty() || blocks_.back()->size == Block::kSize) blocks_.push_back(std::unique_ptr<Block>(new Block));
  return *blocks_.back();
}

void PaintRecording::Add(Kind kind, std::initializer_list<int> values) {
  Block& block = Open();
  Op& op = block.ops[block.size];
  op = Op{kind, brush_style_, pen_color_, brush_color_, {}};
  std::copy(values.begin(), values.end(), op.v);
  ++block.size;
  ++size_;
  if (block.size == Block::kSize && sink_) sink_(block);
}

// A last block that is exactly full already went to the sink from Add, so only a part-filled one
// is handed over here.
void PaintRecording::Finish() {
  if (!blocks_.empty() && blocks_.back()->size < Block::kSize && sink_) sink_(*blocks_.back());
  sink_ = nullptr;
}

const PaintRecording::Op& PaintRecording::At(std::size_t i) const {
  return blocks_[i / Block::kSize]->ops[i % Block::kSize];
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

// Records nothing: the position goes into the next line's operation as its start.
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
  // Measured now, on the target, because OpBounds needs the label's size later and has no canvas
  // to ask.
  const int height = target_.TextHeight(text), width = target_.TextWidth(text);
  // The text goes into the block its operation goes into, before the
  // operation may complete the block.
  Block& block = Open();
  // Where this label starts in the block's joined text. After "ab", the label "cde" is stored at 2
  // with length 3, and Draw cuts it out again.
  const auto at = static_cast<int>(block.texts.size());
  block.texts += text;
  Add(Kind::Text, {x, y, at, static_cast<int>(text.size()), height, width});
}

void PaintRecording::Draw(DrawSurface& canvas, const Op& op, const std::string& texts, std::string& text) {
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
      text.assign(texts, static_cast<std::size_t>(v[2]), static_cast<std::size_t>(v[3]));
      canvas.WriteText(v[0], v[1], text);
      break;
  }
}

void PaintRecording::Replay(DrawSurface& canvas, std::size_t begin, std::size_t end) const {
  std::string text;
  for (std::size_t i = begin; i < end && i < size_; ++i)
    Draw(canvas, At(i), blocks_[i / Block::kSize]->texts, text);
}

// Draws, in recorded order, the block's operations whose bounds meet the band from first to last,
// both included: columns when across is set, rows otherwise. For rows 100 to 199, an operation
// with its lower bound at 99 is skipped and one at 100 is drawn.
void PaintRecording::ReplayMeeting(DrawSurface& canvas, const Block& block, bool across, long long first,
                                   long long last) {
  const std::size_t low = across ? 0 : 1, high = across ? 2 : 3;
  std::string text;
  for (std::size_t j = 0; j < block.size; ++j) {
    const Op& op = block.ops[j];
    long long bounds[4];
    OpBounds(op, bounds, false);
    if (bounds[high] < first || bounds[low] > last) continue;
    // A fan's sweep is worth working out only once its box meets the band.
    if (op.kind == Kind::Pie || op.kind == Kind::Arc) {
      OpBounds(op, bounds, true);
      if (bounds[high] < first || bounds[low] > last) continue;
    }
    Draw(canvas, op, block.texts, text);
  }
}

void PaintRecording::Bounds(std::size_t i, long long bounds[4]) const { OpBounds(At(i), bounds, true); }

void PaintRecording::OpBounds(const Op& op, long long bounds[4], bool close) {
  const int* v = op.v;
  // When the sector gives no closer bounds, the plain box below is used instead, as it is when
  // close is false.
  if (close && (op.kind == Kind::Pie || op.kind == Kind::Arc) &&
      QPainterSurface::SectorBounds(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], op.kind == Kind::Pie,
                                    bounds))
    return;
  // A pen reaches a pixel or two past a figure's box.
  constexpr long long kReach = 4;
  if (op.kind == Kind::Text) {
    // Glyphs may stand out of a label's line and advance a little.
    const long long x = v[0], y = v[1], height = v[4], width = v[5];
    // A label at (50, 100), 30 wide and 10 high, gets 26 to 104 across and 66 to 134 down.
    bounds[0] = x - 2 * height - kReach;
    bounds[1] = y - 3 * height - kReach;
    bounds[2] = x + std::max(width, 0LL) + 2 * height + kReach;
    bounds[3] = y + 3 * height + kReach;
    return;
  }
  // A box's corners, or a line's two ends.
  bounds[0] = static_cast<long long>(std::min(v[0], v[2])) - kReach;
  // Widened to long long before the reach is applied, so that corners near the int limits do not
  // overflow.
  bounds[1] = static_cast<long long>(std::min(v[1], v[3])) - kReach;
  bounds[2] = static_cast<long long>(std::max(v[0], v[2])) + kReach;
  bounds[3] = static_cast<long long>(std::max(v[1], v[3])) + kReach;
}
