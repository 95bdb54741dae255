#pragma once
// The canvas the things draw on. The desktop program implements it with
// QPainter; tests record the calls. Coordinates are integer image pixels,
// colours 0x00BBGGRR.

#include <string>

enum class BrushStyle { Solid, Clear };

class DrawSurface {
 public:
  virtual ~DrawSurface() = default;

  // Size of the image, and its top edge within the window that holds it.
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual int ImageTop() const = 0;

  virtual int BrushColor() const = 0;
  virtual void SetBrushColor(int color) = 0;
  virtual BrushStyle GetBrushStyle() const = 0;
  virtual void SetBrushStyle(BrushStyle style) = 0;
  virtual int PenColor() const = 0;
  virtual void SetPenColor(int color) = 0;

  // Rectangles and ellipses are given by their bounding box, right and
  // bottom exclusive.
  virtual void FillRectangle(int left, int top, int right, int bottom) = 0;
  virtual void DrawRectangle(int left, int top, int right, int bottom) = 0;
  virtual void DrawRoundedRectangle(int left, int top, int right, int bottom, int corner_w,
                                    int corner_h) = 0;
  virtual void DrawEllipse(int left, int top, int right, int bottom) = 0;
  // Pie slice and arc of the ellipse in the box, counter-clockwise from the
  // ray through (x1, y1) to the ray through (x2, y2).
  virtual void DrawPie(int left, int top, int right, int bottom, int x1, int y1, int x2,
                       int y2) = 0;
  virtual void DrawArc(int left, int top, int right, int bottom, int x1, int y1, int x2,
                       int y2) = 0;
  virtual void MoveTo(int x, int y) = 0;
  virtual void LineTo(int x, int y) = 0;

  virtual int TextWidth(const std::string& text) = 0;
  virtual int TextHeight(const std::string& text) = 0;
  // Text with its top-left corner at (x, y), on a background of the brush colour.
  virtual void WriteText(int x, int y, const std::string& text) = 0;
};

// Restores the brush colour it saw at construction.
class SavedBrushColor {
 public:
  explicit SavedBrushColor(DrawSurface& s) : surface_(s), color_(s.BrushColor()) {}
  ~SavedBrushColor() { surface_.SetBrushColor(color_); }
  SavedBrushColor(const SavedBrushColor&) = delete;
  SavedBrushColor& operator=(const SavedBrushColor&) = delete;

 private:
  DrawSurface& surface_;
  int color_;
};
