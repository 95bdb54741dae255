/*
 * Drawing calls such as FillRectangle, LineTo and WriteText paint no pixels; they pass a name and
 * their arguments to Log, which appends one line to the public calls vector. Setting the brush or
 * pen only changes stored state, so a new colour shows up in the next recorded line and not as a
 * line of its own. Size queries and text measurements leave no line either. Lines stay in call
 * order, so a test can pick one by index or count the lines a single Draw produced.
 */
#pragma once
// A drawing surface that records every call as a line of text, with the
// brush and pen in force, so tests can compare what was drawn.

#include <sstream>
#include <string>
#include <vector>

#include "base/DrawSurface.h"

class RecordingSurface : public DrawSurface {
 public:
  RecordingSurface(int width = 942, int height = 479) : width_(width), height_(height) {}

  int Width() const override { return width_; }
  int Height() const override { return height_; }
  int ImageTop() const override { return 1; }
  int BrushColor() const override { return brush_; }
  void SetBrushColor(int c) override { brush_ = c; }
  BrushStyle GetBrushStyle() const override { return style_; }
  void SetBrushStyle(BrushStyle s) override { style_ = s; }
  int PenColor() const override { return pen_; }
  void SetPenColor(int c) override { pen_ = c; }

  void FillRectangle(int l, int t, int r, int b) override { Log("fill", {l, t, r, b}); }
  void DrawRectangle(int l, int t, int r, int b) override { Log("rectangle", {l, t, r, b}); }
  void DrawRoundedRectangle(int l, int t, int r, int b, int cw, int ch) override {
    Log("roundrect", {l, t, r, b, cw, ch});
  }
  void DrawEllipse(int l, int t, int r, int b) override { Log("ellipse", {l, t, r, b}); }
  void DrawPie(int l, int t, int r, int b, int x1, int y1, int x2, int y2) override {
    Log("pie", {l, t, r, b, x1, y1, x2, y2});
  }
  void DrawArc(int l, int t, int r, int b, int x1, int y1, int x2, int y2) override {
    Log("arc", {l, t, r, b, x1, y1, x2, y2});
  }
  void MoveTo(int x, int y) override { Log("moveto", {x, y}); }
  void LineTo(int x, int y) override { Log("lineto", {x, y}); }
  // A fixed-pitch font: 6 pixels a character, 13 high.
  int TextWidth(const std::string& text) override { return 6 * static_cast<int>(text.size()); }
  int TextHeight(const std::string&) override { return 13; }
  void WriteText(int x, int y, const std::string& text) override {
    Log("text", {x, y}, " \"" + text + "\"");
  }

  std::vector<std::string> calls;

 private:
  // Coordinates are written in decimal before std::hex takes effect, and colours after it, in
  // lower case without a prefix. With the initial brush and pen, FillRectangle(1, 2, 3, 4) records
  // "fill 1 2 3 4 brush=ffffff pen=0".
  void Log(const char* what, std::initializer_list<int> args, const std::string& extra = "") {
    std::ostringstream line;
    line << what;
    for (int a : args) line << ' ' << a;
    line << extra << std::hex << " brush=" << brush_ << " pen=" << pen_
         << (style_ == BrushStyle::Clear ? " clear" : "");
    calls.push_back(line.str());
  }

  int width_, height_;
  int brush_ = 0xFFFFFF;
  int pen_ = 0x000000;
  BrushStyle style_ = BrushStyle::Solid;
};
