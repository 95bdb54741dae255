#pragma once
// Every figure and label of the field's canvas at random, drawn alike on
// several canvases: across and far past the image's edges, labels from a
// small set so that most are written again, on the brush colour or on what
// is there.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Colors.h"
#include "base/DrawSurface.h"
#include "base/Random.h"

// Draws `count` figures on each of `canvases`; the last one answers the text
// sizes the others must give too. With `fills`, filled rectangles as well.
inline void DrawRandomFigures(Random& rng, int count, const std::vector<DrawSurface*>& canvases,
                              bool fills = false) {
  const std::vector<std::string> texts = {"5 0 g +", "13 2 r P", "19 0 y H", "", "0", "123 4 ", "# ."};
  const std::vector<int> palette = {colors::clLime, colors::clRed, colors::clBlack, colors::clYellow,
                                    colors::clAqua, 0x123456};
  DrawSurface& plain = *canvases.back();
  // Far out, but with differences that an int holds, as a line's must.
  auto coordinate = [&] { return rng.Mod(8) == 0 ? (rng.Mod(2) ? 1000000000 : -1000000000) : rng.Mod(240) - 40; };
  for (int i = 0; i < count; ++i) {
    const int op = rng.Mod(fills ? 10 : 9);
    int v[8];
    for (int& c : v) c = coordinate();
    const int pen = palette[static_cast<std::size_t>(rng.Mod(6))];
    const int brush = palette[static_cast<std::size_t>(rng.Mod(6))];
    const BrushStyle style = rng.Mod(2) ? BrushStyle::Solid : BrushStyle::Clear;
    const std::string& text = texts[static_cast<std::size_t>(rng.Mod(static_cast<int>(texts.size())))];
    for (DrawSurface* s : canvases) {
      s->SetPenColor(pen);
      s->SetBrushColor(brush);
      s->SetBrushStyle(style);
      switch (op) {
        case 0: s->DrawRectangle(v[0], v[1], v[2], v[3]); break;
        case 1: s->DrawEllipse(v[0], v[1], v[2], v[3]); break;
        case 2: s->DrawPie(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]); break;
        case 3: s->DrawArc(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]); break;
        case 4: s->MoveTo(v[0], v[1]); s->LineTo(v[2], v[3]); break;
        case 5: s->LineTo(v[0], v[1]); break;
        case 6: s->DrawRoundedRectangle(v[0], v[1], v[2], v[3], 6, 4); break;
        case 9: s->FillRectangle(v[0] % 200, v[1] % 200, v[2] % 200, v[3] % 200); break;
        default:
          EXPECT_EQ(s->TextWidth(text), plain.TextWidth(text));
          EXPECT_EQ(s->TextHeight(text), plain.TextHeight(text));
          s->WriteText(v[0] % 200, v[1] % 200, text);
      }
    }
  }
}
