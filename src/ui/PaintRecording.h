#pragma once
// A canvas that keeps the figures and labels drawn on it, each with the pen
// and brush it was drawn with, to be painted later on any other canvas. The
// questions a drawing asks (sizes, colours, text sizes) are answered by the
// canvas it stands for, so that a drawing cannot tell the two apart. The
// operations are kept in blocks of consecutive ones that do not change once
// complete, so that other threads may paint them while the drawing goes on.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/DrawSurface.h"

class PaintRecording final : public DrawSurface {
 public:
  // Answers as `target` does, which must outlive the drawing but not the
  // replays; the pen, brush and brush style start as `target` holds them,
  // the pen's position at (0, 0) as on a new canvas.
  explicit PaintRecording(DrawSurface& target);

  int Width() const override { return width_; }
  int Height() const override { return height_; }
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

  int TextWidth(const std::string& text) override { return target_.TextWidth(text); }
  int TextHeight(const std::string& text) override { return target_.TextHeight(text); }
  void WriteText(int x, int y, const std::string& text) override;

  std::size_t Size() const { return size_; }
  // Draws operations [begin, end) on `canvas` in their order, each with its
  // own pen and brush; the canvas keeps the last of them.
  void Replay(DrawSurface& canvas, std::size_t begin, std::size_t end) const;
  // The pixel box, first and last column and row, beyond which operation
  // `i` cannot change a pixel when a QPainterSurface draws it (with room to
  // spare); it may lie far outside the image.
  void Bounds(std::size_t i, long long bounds[4]) const;

  class Block;
  // Hands each block to `sink` on the drawing thread as soon as it is
  // complete, the last one at Finish(); blocks and the recording must
  // outlive the threads that paint them.
  void StreamTo(std::function<void(const Block&)> sink) { sink_ = std::move(sink); }
  // Completes the last block: nothing more will be drawn.
  void Finish();
  // Draws those of the block's operations, in their order, whose bounds
  // meet the columns (`across`) or rows [first, last].
  static void ReplayMeeting(DrawSurface& canvas, const Block& block, bool across, long long first,
                            long long last);

 private:
  enum class Kind : std::uint8_t { Fill, Rectangle, RoundedRectangle, Ellipse, Pie, Arc, Line, Text };
  struct Op {
    Kind kind;
    BrushStyle brush_style;
    int pen_color;
    int brush_color;
    // Box and radial points; a line's ends; a text's place, its span in
    // its block's texts, its line's height and its width.
    int v[8];
  };
  static void Draw(DrawSurface& canvas, const Op& op, const std::string& texts, std::string& text);
  // `close`: pies and arcs by their sweep rather than their box.
  static void OpBounds(const Op& op, long long bounds[4], bool close);
  Block& Open();
  void Add(Kind kind, std::initializer_list<int> values);
  const Op& At(std::size_t i) const;

  DrawSurface& target_;
  int width_;
  int height_;
  int image_top_;
  int brush_color_;
  int pen_color_;
  BrushStyle brush_style_;
  int pen_x_ = 0;
  int pen_y_ = 0;
  std::vector<std::unique_ptr<Block>> blocks_;
  std::size_t size_ = 0;
  std::function<void(const Block&)> sink_;
};

class PaintRecording::Block {
 public:
  static constexpr std::size_t kSize = 512;

 private:
  friend class PaintRecording;
  Op ops[kSize];
  std::size_t size = 0;
  // The block's labels, one after the other.
  std::string texts;
};
