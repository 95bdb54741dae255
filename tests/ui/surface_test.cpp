// The QPainter canvas: figures by bounding box, pies and arcs from radial
// points, text on the brush colour, colours as 0x00BBGGRR.

#include <gtest/gtest.h>

#include <QApplication>
#include <limits>

#include "QPainterSurface.h"
#include "base/Colors.h"

namespace {

class SurfaceTest : public ::testing::Test {
 protected:
  SurfaceTest() : image(100, 100, QImage::Format_RGB32) { image.fill(Qt::white); }
  // The colour of one pixel as 0x00BBGGRR.
  int At(int x, int y) const { return BgrFromColor(image.pixelColor(x, y)); }
  QImage image;
};

}  // namespace

TEST_F(SurfaceTest, ColoursAreBlueGreenRed) {
  EXPECT_EQ(ColorFromBgr(colors::clRed), QColor(255, 0, 0));
  EXPECT_EQ(ColorFromBgr(colors::clAqua), QColor(0, 255, 255));
  EXPECT_EQ(ColorFromBgr(0x000080FF), QColor(255, 128, 0));
  EXPECT_EQ(BgrFromColor(QColor(255, 128, 0)), 0x000080FF);
}

TEST_F(SurfaceTest, FiguresLeaveTheirRightAndBottomEdgesOut) {
  {
    QPainterSurface s(image, QApplication::font());
    s.SetBrushColor(colors::clRed);
    s.FillRectangle(0, 0, 5, 5);
    s.SetBrushColor(colors::clYellow);
    s.DrawRectangle(10, 10, 20, 20);
    s.DrawEllipse(30, 10, 50, 30);
    s.SetPenColor(colors::clBlue);
    s.MoveTo(10, 40);
    s.LineTo(20, 40);
  }
  EXPECT_EQ(At(4, 4), colors::clRed);
  EXPECT_EQ(At(5, 4), colors::clWhite);
  EXPECT_EQ(At(4, 5), colors::clWhite);

  EXPECT_EQ(At(10, 10), colors::clBlack) << "outlined with the pen";
  EXPECT_EQ(At(19, 19), colors::clBlack);
  EXPECT_EQ(At(15, 15), colors::clYellow) << "filled with the brush";
  EXPECT_EQ(At(20, 15), colors::clWhite);
  EXPECT_EQ(At(15, 20), colors::clWhite);

  EXPECT_EQ(At(30, 20), colors::clBlack) << "ellipse touches its box";
  EXPECT_EQ(At(49, 20), colors::clBlack);
  EXPECT_EQ(At(50, 20), colors::clWhite);
  EXPECT_EQ(At(40, 29), colors::clBlack);
  EXPECT_EQ(At(40, 30), colors::clWhite);
  EXPECT_EQ(At(40, 20), colors::clYellow);
  EXPECT_EQ(At(31, 11), colors::clWhite) << "outside the curve";

  EXPECT_EQ(At(10, 40), colors::clBlue);
  EXPECT_EQ(At(19, 40), colors::clBlue);
  EXPECT_EQ(At(20, 40), colors::clWhite) << "a line stops short of its end point";
}

TEST_F(SurfaceTest, BoxesWiderThanAnIntDoNotOverflow) {
  constexpr int lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
  {
    QPainterSurface s(image, QApplication::font());
    s.SetBrushColor(colors::clRed);
    s.FillRectangle(lo, 0, hi, 5);
    s.DrawRectangle(lo, 50, hi, 60);
  }
  EXPECT_EQ(At(0, 0), colors::clWhite);  // the span saturates: the box ends left of the image
}

TEST_F(SurfaceTest, PiesAndArcsRunCounterClockwiseFromTheFirstRadialPoint) {
  {
    QPainterSurface s(image, QApplication::font());
    s.SetBrushColor(colors::clRed);
    // From the ray to the right to the ray upwards: the upper right quarter.
    s.DrawPie(10, 10, 91, 91, 90, 50, 50, 0);
    s.SetPenColor(colors::clBlue);
    // From the ray to the left to the ray downwards: the lower left quarter.
    s.DrawArc(20, 20, 81, 81, 0, 50, 50, 100);
  }
  EXPECT_EQ(At(70, 30), colors::clRed);
  EXPECT_EQ(At(30, 30), colors::clWhite);
  EXPECT_EQ(At(70, 70), colors::clWhite);
  EXPECT_EQ(At(30, 70), colors::clWhite) << "an arc is not filled";

  int arc_upper = 0, arc_lower_left = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) {
      if (At(x, y) != colors::clBlue) continue;
      if (y < 49) ++arc_upper;
      if (x < 50 && y > 50) ++arc_lower_left;
    }
  EXPECT_EQ(arc_upper, 0);
  EXPECT_GT(arc_lower_left, 30);
}

TEST_F(SurfaceTest, TextIsWrittenOnTheBrushColourUnlessTheBrushIsClear) {
  int w = 0, h = 0;
  {
    QPainterSurface s(image, QApplication::font());
    w = s.TextWidth("12");
    h = s.TextHeight("12");
    EXPECT_GT(s.TextWidth("123"), w);
    s.SetBrushColor(colors::clAqua);
    s.WriteText(10, 10, "12");
    s.SetBrushStyle(BrushStyle::Clear);
    s.WriteText(10, 50, "12");
    EXPECT_EQ(s.BrushColor(), colors::clAqua) << "the canvas keeps its state";
    EXPECT_EQ(s.GetBrushStyle(), BrushStyle::Clear);
  }
  ASSERT_GT(w, 0);
  ASSERT_GT(h, 0);
  int aqua = 0, black = 0;
  for (int y = 10; y < 10 + h; ++y)
    for (int x = 10; x < 10 + w; ++x) {
      aqua += At(x, y) == colors::clAqua;
      black += At(x, y) == colors::clBlack;
    }
  EXPECT_GT(aqua, w * h / 2);
  EXPECT_GT(black, 0);
  EXPECT_EQ(At(10 + w + 1, 10 + h / 2), colors::clWhite);
  int clear_background = 0, clear_ink = 0;
  for (int y = 50; y < 50 + h; ++y)
    for (int x = 10; x < 10 + w; ++x) {
      clear_background += At(x, y) == colors::clAqua;
      clear_ink += At(x, y) == colors::clBlack;
    }
  EXPECT_EQ(clear_background, 0);
  EXPECT_GT(clear_ink, 0);
}

// Labels of things placed at the far ends of the int range, written for the
// first time and again (then from kept pixels): nothing reaches the image,
// and no baseline is computed past the int range.
TEST_F(SurfaceTest, TextAtTheEndsOfTheIntRangeWritesNothing) {
  const QImage before = image.copy();
  {
    QPainterSurface s(image, QApplication::font());
    for (int pass = 0; pass < 3; ++pass)
      for (const int y : {std::numeric_limits<int>::max(), std::numeric_limits<int>::max() - 5,
                          std::numeric_limits<int>::min()})
        s.WriteText(10, y, "7 12 ");
  }
  EXPECT_EQ(image, before);
}
