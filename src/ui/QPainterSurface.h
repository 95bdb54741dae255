#pragma once
// The things' canvas on a QImage: pen and brush state kept as the things
// expect it, figures by bounding box with right and bottom exclusive, pies
// and arcs from radial points, no antialiasing. A field of thousands of
// things writes the same few labels over and over: their widths and, once a
// label is seen again, its written pixels are kept for later paints in the
// same font, on any thread.

#include <QFont>
#include <QImage>
#include <QPainter>

#include "base/DrawSurface.h"

QColor ColorFromBgr(int bgr);
int BgrFromColor(QColor color);

class QPainterSurface final : public DrawSurface {
 public:
  // Paints on `image`, which must outlive the surface; `image_top` is the
  // image's top edge within the window that holds it.
  QPainterSurface(QImage& image, const QFont& font, int image_top = 1);
  // Paints only the pixels within `clip`, each as the surface above would
  // paint it: figures and labels are placed by the whole image, only cut
  // to the clip. Surfaces with clips that do not overlap may paint one
  // image's pixels side by side, each through its own QImage on them.
  QPainterSurface(QImage& image, const QFont& font, int image_top, const QRect& clip);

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

  // A pixel box, first and last column and row, beyond which a pie with
  // this box and these radial points (an arc, without the pie's centre)
  // leaves every pixel as it was: its sweep's, with room to spare. False
  // when the figure is too large to bound more closely than by its box.
  static bool SectorBounds(int left, int top, int right, int bottom, int x1, int y1, int x2, int y2,
                           bool pie, long long bounds[4]);

 private:
  // Sets the painter's pen and brush from the canvas state; the painter is
  // told only of a change.
  void Prepare(bool filled);
  // False when nothing of the box, grown by a pen's reach, is within the
  // clip: then the figure cannot change a pixel there.
  bool Visible(long long left, long long top, long long right, long long bottom) const;
  // The outline box of a figure whose box has exclusive right and bottom
  // edges; empty when the box has no inside.
  static QRect OutlineBox(int left, int top, int right, int bottom);
  // Start and span, in 1/16 degree, of the counter-clockwise sweep from the
  // ray through (x1, y1) to the ray through (x2, y2).
  static void SweepAngles(const QRect& box, int x1, int y1, int x2, int y2, int& start, int& span);

  QImage& image_;
  QPainter painter_;
  int image_top_;
  // Where the surface paints: all of the image, or a part of it.
  QRect clip_;
  int brush_color_ = 0xFFFFFF;
  int pen_color_ = 0x000000;
  BrushStyle brush_style_ = BrushStyle::Solid;
  QPoint pen_position_;
  // What the painter holds: kUnknown before the first figure and after
  // text, kNoBrush for a brush that paints nothing.
  static constexpr int kUnknown = -1;
  static constexpr int kNoBrush = -2;
  int painter_pen_ = kUnknown;
  int painter_brush_ = kUnknown;
  int ascent_ = 0;
  int height_ = 0;
  // The font's key in the labels' cache.
  QString font_key_;
  // The image's pixels, where labels kept may be copied in; null where the
  // image's pixels are not 32-bit values the painter sets one to one.
  uchar* direct_ = nullptr;
  long long direct_line_ = 0;
};
