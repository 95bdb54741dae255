// The experiment plot: which curves a chart draws when there are many, how
// many points of a long curve, and that the picture says what it left out.

#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "SummaryPlot.h"
#include "TempDir.h"

namespace {

// Tests the plot's decisions first as plain functions: the choice of curves, the thinning of
// points, axis ticks, labels and notes are compared with tables of worked cases. The picture tests
// then write files into a temporary directory and read them back, judging them by size, colour
// counts and page count rather than against stored images. WriteSummaryPlot and PlotOmissions both
// return text, and an empty string means no error from the first and nothing left out for the
// second.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SummaryPlot, ManyCurvesGiveTheHighestTheLowestAndEvenRanksBetween) {
  struct Case {
    const char* what;
    std::vector<double> final_means;
    std::size_t most;
    std::vector<std::size_t> picked;
  };
  const std::vector<double> twelve = {5, 11, 0, 7, 3, 9, 1, 10, 2, 8, 4, 6};  // index 1 highest, 2 lowest
  // The expected answer when there are exactly as many curves as allowed: every index in its own
  // order, with nothing dropped.
  std::vector<std::size_t> every(kMaxPlotCurves);
  std::iota(every.begin(), every.end(), std::size_t{0});
  // With n curves and k places, pick j has rank j * (n - 1) / (k - 1), rounded down. For twelve
  // curves and ten places, j = 3 gives 33 / 9, so rank 3, and j = 5 gives 55 / 9, so rank 6. A
  // single place has no such step and takes the highest. When all fit, the input order is kept
  // instead of the ranking.
  const Case cases[] = {
      {"none", {}, kMaxPlotCurves, {}},
      {"few keep their order", {3, 1, 2}, kMaxPlotCurves, {0, 1, 2}},
      {"exactly the most", std::vector<double>(kMaxPlotCurves, 1.0), kMaxPlotCurves, every},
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
  // 7919 shares no factor with 10000, so each value from 0 to 9999 occurs once, in scattered
  // order. With no ties the picks must fall strictly, which also rules out a curve picked twice.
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
  // The last point is added when the stride misses it. At stride 3, 2500 points end on index 2499
  // by themselves and give 834; with 2501 the stride again stops at 2499, so index 2500 is added
  // and makes 835.
  const Case cases[] = {{0, 0, 1}, {1, 1, 1}, {kMaxPlotPoints, kMaxPlotPoints, 1}, {kMaxPlotPoints + 1, 501, 2},
                        {2500, 834, 3},  {2501, 835, 3}};
  for (const Case& c : cases) {
    const auto drawn = DrawnPoints(c.points);
    EXPECT_EQ(PlotStride(c.points), c.stride) << c.points;
    ASSERT_EQ(drawn.size(), c.drawn) << c.points;
    // With no points there is no front or back to read.
    if (c.points == 0) continue;
    EXPECT_EQ(drawn.front(), 0u);
    EXPECT_EQ(drawn.back(), c.points - 1) << c.points;
    // The one extra is the last point, added after the regular ones.
    EXPECT_LE(drawn.size(), kMaxPlotPoints + 1);
  }
}

// Ten thousand combinations: the picture draws twenty for each measure,
// and has a line saying so under its title.
TEST(SummaryPlot, TenThousandCombinationsAreDrawnAndSayWhatIsLeftOut) {
  const std::vector<double> samples = {0, 100, 200};
  std::vector<std::vector<double>> means;
  // The last value of a combination is its index, so final means rise with i and none are equal.
  // The middle value only gives the curve a shape.
  for (int i = 0; i < 10000; ++i) means.push_back({0.0, i * 0.5, static_cast<double>(i)});
  // Builds two measures with the first `curves` combinations each, so the argument can't exceed
  // the 10000 rows of means. Low and high equal the mean, which leaves the band without width.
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
  // Both pictures end up drawing the same number of curves, so a difference in height can be put
  // down to the note.
  const auto many = panels_of(10000), two = panels_of(kMaxPlotCurves);
  EXPECT_EQ(PlotOmissions(many),
            "each measure shows 20 of 10000 combinations: the highest and lowest final mean and 18 spread evenly in "
            "rank between");
  EXPECT_EQ(PlotOmissions(two), "");
  EXPECT_EQ(PlotOmissions(panels_of(2)), "");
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
  // Counts dark pixels in a strip as high as the note's band, starting at row 40. Dark text must
  // show up there; an empty band would give close to none.
  for (int y = 40; y < 40 + band; ++y)
    for (int x = 0; x < with_note.width(); ++x) dark += qGray(with_note.pixel(x, y)) < 128 ? 1 : 0;
  EXPECT_GT(dark, 200) << "no text in the note's band";

  // Past a handful the combinations leave the shared panel for a panel each.
  ASSERT_EQ(WriteSummaryPlot((dir / "few.png").string(), "few", panels_of(kOverlaidCurves)), "");
  ASSERT_EQ(WriteSummaryPlot((dir / "six.png").string(), "six", panels_of(kOverlaidCurves + 1)), "");
  EXPECT_GT(QImage(QString::fromStdString((dir / "six.png").string())).height(),
            2 * QImage(QString::fromStdString((dir / "few.png").string())).height());

  std::vector<PlotPanel> long_curve = panels_of(1);
  std::vector<double> ticks(3000), values(3000);
  for (std::size_t i = 0; i < ticks.size(); ++i) ticks[i] = static_cast<double>(i) * 100.0;
  // One combination means no curve is left out, so the note can speak of points alone. With 3000
  // points at stride 3 the regular ones stop at index 2997, and 2999 is added.
  for (PlotPanel& panel : long_curve) panel.curves[0] = {"long", ticks, values, values, values};
  EXPECT_EQ(PlotOmissions(long_curve), "1 in 3 sample ticks drawn, and the last");
  EXPECT_EQ(WriteSummaryPlot((dir / "long.png").string(), "long", long_curve), "");
}

TEST(SummaryPlot, AxesRunOverRoundTicksThatHoldEverySample) {
  struct Case {
    double lo, hi;
    double low, high, step;
  };
  const Case cases[] = {
      {0, 4900, 0, 5000, 1000},   // --ticks 5000 ends the samples at 4900
      {0, 3675, 0, 4000, 1000},   // not 1225, 2450, 3675
      {0, 7.3, 0, 8, 2},
      {0, 0.057, 0, 0.06, 0.02},  // 0.01 would take six steps
      {11, 11, 10, 15, 5},        // flat: the axis still has a height
      {0, 0, 0, 1, 0.2},
      {-3.2, 7.9, -5, 10, 5},     // 2 would take six steps
      {0, 1e6, 0, 1e6, 2e5},
      {100, 1000000, 0, 1000000, 200000},
      {0.3, 0.3, 0.2, 0.4, 0.2},
  };
  for (const Case& c : cases) {
    // The last argument limits the steps. Both ends are then moved outwards to multiples of the
    // step: for 0 to 3675 a step of 1000 gives 0 to 4000, while 500 would need eight steps.
    const AxisTicks t = RoundTicks(c.lo, c.hi, 5);
    EXPECT_DOUBLE_EQ(t.low, c.low) << c.lo << " " << c.hi;
    EXPECT_DOUBLE_EQ(t.high, c.high) << c.lo << " " << c.hi;
    EXPECT_DOUBLE_EQ(t.step, c.step) << c.lo << " " << c.hi;
    EXPECT_LE(t.low, c.lo);
    EXPECT_GE(t.high, c.hi);
    // Count() is the number of ticks, one more than the number of steps.
    EXPECT_LE(t.Count(), 7u);
    EXPECT_DOUBLE_EQ(t.Tick(t.Count() - 1), t.high);
  }
  struct Label {
    double value, step;
    const char* text;
  };
  // The step decides how many decimals are shown, so rounding noise in the value disappears. Large
  // values are written without an exponent, and a negative zero without its sign.
  const Label labels[] = {{0.30000000000000004, 0.1, "0.3"}, {1e6, 2e5, "1000000"}, {-0.0, 1, "0"},
                          {0.06, 0.01, "0.06"},          {2500, 500, "2500"},       {-4, 2, "-4"}};
  for (const Label& l : labels) EXPECT_EQ(TickLabel(l.value, l.step), l.text) << l.value;
  const AxisTicks tenths = RoundTicks(0, 0.5, 5);
  // In doubles 3 * 0.1 is slightly more than 0.3, so this tick needs the rounding in TickLabel.
  EXPECT_EQ(TickLabel(tenths.Tick(3), tenths.step), "0.3");
}

TEST(SummaryPlot, TheBandSaysWhatItIsAndOverHowManyRuns) {
  const std::vector<double> x = {0, 100};
  const std::vector<std::size_t> twenty = {20, 20}, fewer = {20, 18}, one = {1, 1};
  const PlotCurve a{"a", x, x, x, x, twenty}, b{"b", x, x, x, x, fewer}, c{"c", x, x, x, x, one};
  EXPECT_EQ(BandNote({&a}), "mean and 95% CI, n = 20");
  // The range covers all the curves passed and all their samples: 20 throughout in one, 20 and 18
  // in the other, hence 18–20.
  EXPECT_EQ(BandNote({&a, &b}), "mean and 95% CI, n = 18–20");
  EXPECT_EQ(BandNote({&c}), "mean, n = 1 (no interval)");
}

// The three formats hold one figure; a count's band stops at zero.
TEST(SummaryPlot, PngSvgAndPdfOfCountsThatStayAboveZero) {
  // The first curve's band goes down to -3 although its mean stays above zero; the axis checks at
  // the end depend on that.
  const std::vector<double> ticks = {0, 100, 200, 300}, mean = {1, 2, 1, 0.5}, low = {-3, -2, -1, -2},
                            high = {5, 6, 3, 3}, mean2 = {2, 3, 4, 4}, low2 = {1, 2, 3, 3}, high2 = {3, 4, 5, 5};
  const std::vector<std::size_t> n = {4, 4, 4, 4};
  std::vector<PlotPanel> panels = {{"prey_cnt", {}, "bots (count)", true}};
  panels[0].curves.push_back({"reward=pattern", ticks, mean, low, high, n});
  panels[0].curves.push_back({"reward=classical", ticks, mean2, low2, high2, n});
  TempDir dir;
  for (const char* name : {"p.png", "p.svg", "p.pdf"})
    ASSERT_EQ(WriteSummaryPlot((dir / name).string(), "counts", panels), "") << name;
  const QImage png(QString::fromStdString((dir / "p.png").string()));
  ASSERT_FALSE(png.isNull());
  QSvgRenderer svg(QString::fromStdString((dir / "p.svg").string()));
  ASSERT_TRUE(svg.isValid());
  // Equal sizes let the SVG be drawn at one unit per pixel, so that its colour counts can be set
  // against those of the PNG.
  EXPECT_EQ(svg.viewBox().size(), png.size());
  QImage drawn(png.size(), QImage::Format_RGB32);
  drawn.fill(Qt::white);
  {
    // The inner block ends the painter before the image is read.
    QPainter painter(&drawn);
    svg.render(&painter);
  }
  QFile pdf(QString::fromStdString((dir / "p.pdf").string()));
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  const QByteArray pdf_bytes = pdf.readAll();
  EXPECT_TRUE(pdf_bytes.startsWith("%PDF-"));
  // The line ending is part of the pattern because "/Type /Page" alone would also match "/Type
  // /Pages", the page tree.
  EXPECT_EQ(pdf_bytes.count("/Type /Page\n") + pdf_bytes.count("/Type /Page\r"), 1) << "one page";

  // Both curves' colours, and the figure the same in the PNG and the SVG:
  // their pixels differ only at the edges of what antialiasing smooths.
  const auto count_near = [](const QImage& image, QColor color) {
    int near = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor p = image.pixelColor(x, y);
        // Adds up the differences of the three channels and accepts less than 40 in total, so
        // strongly blended edge pixels are not counted.
        near += std::abs(p.red() - color.red()) + std::abs(p.green() - color.green()) +
                         std::abs(p.blue() - color.blue()) < 40
                 ? 1
                 : 0;
      }
    return near;
  };
  const QColor blue(0, 114, 178), orange(230, 159, 0);
  EXPECT_GT(count_near(png, blue), 200);
  EXPECT_GT(count_near(png, orange), 200);
  EXPECT_NEAR(count_near(drawn, blue), count_near(png, blue), count_near(png, blue) / 4);
  // A count's axis starts at 0, whatever its band's lower end; a quantity
  // that may be negative keeps the band's.
  EXPECT_EQ(ValueAxis(panels[0]).low, 0.0);
  EXPECT_EQ(ValueAxis(panels[0]).high, 6.0);
  panels[0].never_negative = false;
  // The bands span -3 to 6. A step of 2 rounds the lower end down to -4, and 6 is already a
  // multiple.
  EXPECT_EQ(ValueAxis(panels[0]).low, -4.0);
}

}  // namespace
