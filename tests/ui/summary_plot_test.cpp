// The experiment plot: which curves a chart draws when there are many, how
// many points of a long curve, and that the picture says what it left out.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "SummaryPlot.h"
#include "TempDir.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SummaryPlot, ManyCurvesGiveTheHighestTheLowestAndEvenRanksBetween) {
  struct Case {
    const char* what;
    std::vector<double> final_means;
    std::size_t most;
    std::vector<std::size_t> picked;
  };
  const std::vector<double> twelve = {5, 11, 0, 7, 3, 9, 1, 10, 2, 8, 4, 6};  // index 1 highest, 2 lowest
  const Case cases[] = {
      {"none", {}, kMaxPlotCurves, {}},
      {"few keep their order", {3, 1, 2}, kMaxPlotCurves, {0, 1, 2}},
      {"exactly the most", std::vector<double>(kMaxPlotCurves, 1.0), kMaxPlotCurves, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      // Ranks 0, 1, 2, 3, 4, 6, 7, 8, 9, 11 of the values 11 … 0.
      {"twelve", twelve, 10, {1, 7, 5, 9, 3, 0, 10, 4, 8, 2}},
      {"ties in their order", std::vector<double>(20, 3.0), 10, {0, 2, 4, 6, 8, 10, 12, 14, 16, 19}},
      {"not a number lowest", {kNaN, 5, kNaN, 7, 6}, 3, {3, 1, 2}},
      {"two: the ends", {1, 5, 3, 2, 4}, 2, {1, 0}},
      {"one: the highest", {1, 5, 3}, 1, {1}},
      {"negative and infinite", {-1, -std::numeric_limits<double>::infinity(), 0, 2}, 3, {3, 2, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(SelectCurves(c.final_means, c.most), c.picked) << c.what;

  std::vector<double> many(10000);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<double>((i * 7919) % 10000);
  const auto picked = SelectCurves(many);
  ASSERT_EQ(picked.size(), kMaxPlotCurves);
  EXPECT_EQ(many[picked.front()], 9999.0);
  EXPECT_EQ(many[picked.back()], 0.0);
  for (std::size_t j = 1; j < picked.size(); ++j) EXPECT_GT(many[picked[j - 1]], many[picked[j]]);
}

TEST(SummaryPlot, LongCurvesDrawEveryFewPointsAndTheLast) {
  struct Case {
    std::size_t points, drawn, stride;
  };
  const Case cases[] = {{0, 0, 1}, {1, 1, 1}, {kMaxPlotPoints, kMaxPlotPoints, 1}, {kMaxPlotPoints + 1, 501, 2},
                        {2500, 834, 3},  {2501, 835, 3}};
  for (const Case& c : cases) {
    const auto drawn = DrawnPoints(c.points);
    EXPECT_EQ(PlotStride(c.points), c.stride) << c.points;
    ASSERT_EQ(drawn.size(), c.drawn) << c.points;
    if (c.points == 0) continue;
    EXPECT_EQ(drawn.front(), 0u);
    EXPECT_EQ(drawn.back(), c.points - 1) << c.points;
    EXPECT_LE(drawn.size(), kMaxPlotPoints + 1);
  }
}

// Ten thousand combinations: Qt Charts meets ten curves a chart, and the
// picture has a line saying so under its title.
TEST(SummaryPlot, TenThousandCombinationsAreDrawnAndSayWhatIsLeftOut) {
  const std::vector<double> samples = {0, 100, 200};
  std::vector<std::vector<double>> means;
  for (int i = 0; i < 10000; ++i) means.push_back({0.0, i * 0.5, static_cast<double>(i)});
  const auto panels_of = [&](std::size_t curves) {
    std::vector<PlotPanel> panels;
    for (const char* title : {"prey_cnt", "batt_cnt"}) {
      PlotPanel panel{title, {}};
      for (std::size_t i = 0; i < curves; ++i)
        panel.curves.push_back({"seed=" + std::to_string(i + 1), samples, means[i], means[i], means[i]});
      panels.push_back(std::move(panel));
    }
    return panels;
  };
  TempDir dir;
  const auto many = panels_of(10000), two = panels_of(2);
  EXPECT_EQ(PlotOmissions(many),
            "each chart shows 10 of 10000 combinations: the highest and lowest final mean and 8 spread evenly in "
            "rank between");
  EXPECT_EQ(PlotOmissions(two), "");
  ASSERT_EQ(WriteSummaryPlot((dir / "many.png").string(), "many", many), "");
  ASSERT_EQ(WriteSummaryPlot((dir / "two.png").string(), "two", two), "");
  const QImage with_note(QString::fromStdString((dir / "many.png").string()));
  const QImage without(QString::fromStdString((dir / "two.png").string()));
  ASSERT_FALSE(with_note.isNull());
  ASSERT_FALSE(without.isNull());
  // The note takes a band of its own between the title and the charts.
  const int band = with_note.height() - without.height();
  ASSERT_GT(band, 10);
  int dark = 0;
  for (int y = 40; y < 40 + band; ++y)
    for (int x = 0; x < with_note.width(); ++x) dark += qGray(with_note.pixel(x, y)) < 128 ? 1 : 0;
  EXPECT_GT(dark, 200) << "no text in the note's band";

  std::vector<PlotPanel> long_curve = panels_of(1);
  std::vector<double> ticks(3000), values(3000);
  for (std::size_t i = 0; i < ticks.size(); ++i) ticks[i] = static_cast<double>(i) * 100.0;
  for (PlotPanel& panel : long_curve) panel.curves[0] = {"long", ticks, values, values, values};
  EXPECT_EQ(PlotOmissions(long_curve), "1 in 3 sample ticks drawn, and the last");
  EXPECT_EQ(WriteSummaryPlot((dir / "long.png").string(), "long", long_curve), "");
}

}  // namespace
