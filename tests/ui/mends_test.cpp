// What a long session finds: side windows that outlive their closing, a
// fitted line off its data, an inspector that scrolls back to the top.

#include <QApplication>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QScrollBar>

#include "CBlackBoard.h"
#include "UiFixture.h"
#include "bot/Prey.h"
#include "charting1.h"
#include "environment/Battery.h"
#include "feature.h"
#include "formthing1.h"

namespace {

// Hidden windows count too, so a side window that was merely hidden at its closing would still
// raise the number.
int TopLevelWindows() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) n += w->isWindow();
  return n;
}

// Deletions asked for with deleteLater normally wait for the event loop; this carries them out at
// once, for all objects.
void ProcessDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

}  // namespace

TEST_F(MainWindowTest, ClosedSideWindowsAreDestroyedAndTheirTimersStop) {
  world().Emplace<CPrey>(CVector2D(100.0, 100.0), kBotRadius, 0.0);
  Press(100, 100);
  // Deletions still pending from the setup must not fall between the two window counts compared in
  // this test.
  ProcessDeletes();
  const int before = TopLevelWindows();
  // Counts the timeouts of the side windows' timers, whatever those timers then do. The lambdas
  // below hold it by reference, so it has to outlive the timers.
  int field_repaints = 0;
  for (int i = 0; i < 50; ++i) {
    form->ButtonThingDetailsClick();
    form->featureButtonClick();
    form->BlackBoardClick();
  }
  const auto inspectors = form->findChildren<TFormThing*>();
  const auto features = form->findChildren<TfeatureForm*>();
  const auto boards = form->findChildren<TBlackBoardForm*>();
  ASSERT_EQ(inspectors.size(), 50);
  ASSERT_EQ(features.size(), 50);
  ASSERT_EQ(boards.size(), 50);
  std::vector<QTimer*> timers;
  std::vector<QWidget*> windows(inspectors.begin(), inspectors.end());
  windows.insert(windows.end(), features.begin(), features.end());
  windows.insert(windows.end(), boards.begin(), boards.end());
  for (QWidget* window : windows) {
    QTimer* t = window->findChild<QTimer*>("Timer1");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->isActive()) << window->objectName().toStdString();
    timers.push_back(t);
    QObject::connect(t, &QTimer::timeout, [&field_repaints] { ++field_repaints; });
  }
  for (TFormThing* w : inspectors) w->close();
  for (TfeatureForm* w : features) w->close();
  for (TBlackBoardForm* w : boards) w->close();
  // Checked before the deletions run, while the timers still exist: it is the close itself that
  // stops them, not their destruction. After ProcessDeletes the pointers in these lists dangle and
  // must not be used.
  for (QTimer* t : timers) EXPECT_FALSE(t->isActive()) << "stopped at the close";
  ProcessDeletes();
  EXPECT_TRUE(form->findChildren<TFormThing*>().empty());
  EXPECT_TRUE(form->findChildren<TfeatureForm*>().empty());
  EXPECT_TRUE(form->findChildren<TBlackBoardForm*>().empty());
  EXPECT_EQ(TopLevelWindows(), before);
  // Runs the event loop for a while, so that a timer still alive would get its chance to fire and
  // be counted.
  QTest::qWait(1100);
  EXPECT_EQ(field_repaints, 0);

  // The charts window is the run's one: closing only hides it.
  form->ButtonChartsClick();
  form->Form1->close();
  ProcessDeletes();
  // The count comes first: had the close destroyed the window, the test would stop here rather
  // than reach through a dangling Form1.
  ASSERT_EQ(form->findChildren<TForm1*>().size(), 1);
  EXPECT_FALSE(form->Form1->isVisible());
  form->ButtonChartsClick();
  EXPECT_TRUE(form->Form1->isVisible());
}

TEST_F(MainWindowTest, TheInspectorKeepsItsScrollPositionAcrossTheRefresh) {
  CThing* bot = world().Emplace<CPrey>(CVector2D(100.0, 100.0), kBotRadius, 0.0);
  Press(100, 100);
  form->ButtonThingDetailsClick();
  TFormThing* inspector = form->findChild<TFormThing*>();
  ASSERT_NE(inspector, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(inspector));
  // Small enough that the details outrun the memo in any of the faces the
  // window's font may come out as.
  inspector->Memo1->resize(60, 60);
  inspector->Timer1Timer();
  QScrollBar* down = inspector->Memo1->verticalScrollBar();
  QScrollBar* across = inspector->Memo1->horizontalScrollBar();
  // A scroll bar clamps what it is given, so 3 and 2 must lie within the ranges. Being strictly
  // below the maximum, they also tell a kept position from a jump to the end.
  ASSERT_GT(down->maximum(), 3);
  ASSERT_GT(across->maximum(), 2);
  down->setValue(3);
  across->setValue(2);
  // Each energy differs from the one before, so each refresh has new text to write; an unchanged
  // memo would keep its position without proving anything.
  for (double energy : {12.5, 7.25}) {
    bot->energy = energy;
    const QString old = inspector->Memo1->toPlainText();
    inspector->Timer1Timer();
    ASSERT_NE(inspector->Memo1->toPlainText(), old);
    EXPECT_EQ(down->value(), 3);
    EXPECT_EQ(across->value(), 2);
  }
}

TEST_F(MainWindowTest, FeaturesWrapTheirLinesAndScrollOnlyDownwards) {
  form->featureButtonClick();
  TfeatureForm* features = form->findChild<TfeatureForm*>();
  ASSERT_NE(features, nullptr);
  EXPECT_EQ(features->featureMemo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(features->featureMemo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(features->featureMemo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  form->BlackBoardClick();
  for (QWidget* w : {static_cast<QWidget*>(features),
                     static_cast<QWidget*>(form->findChild<TBlackBoardForm*>())}) {
    EXPECT_EQ(w->font().family(), "MS Sans Serif") << w->objectName().toStdString();
    // Qt gives -1 here for a font sized in points, so this also checks that the size was set in
    // pixels.
    EXPECT_EQ(w->font().pixelSize(), 11) << w->objectName().toStdString();
  }
  form->ButtonChartsClick();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Form1));
  EXPECT_EQ(form->Form1->frameGeometry().size(), QSize(523, 336)) << "frame included";
}

// The tests append samples, paint, and only then read where the line went, since the checks
// concern the line as last drawn.
class ChartLineTest : public MainWindowTest {
 protected:
  // The base setup goes first because it provides the form. A failed assertion here keeps the test
  // body from running.
  void SetUp() override {
    MainWindowTest::SetUp();
    charts = form->Form1;
    form->ButtonChartsClick();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(charts));
  }
  // Samples of the first two series.
  void Append(std::initializer_list<std::pair<double, double>> samples) {
    // The series not named in a sample get 0 from the empty braces.
    for (auto [nrg, bots] : samples) {
      std::array<double, kSeriesCount> values{};
      values[0] = nrg;
      values[1] = bots;
      charts->AppendSample(values);
    }
  }
  // Grabbing renders the chart immediately, without waiting for the event loop; some tests call it
  // for that effect alone and drop the picture.
  QImage Paint() { return charts->Chart1->grab().toImage(); }
  // Where the drawn line crosses the plot's middle column.
  QPoint LineMiddle() const {
    // On a straight line the height at the middle column is the mean of the heights at its two
    // ends.
    const QRectF plot = charts->PlotArea();
    return QPoint(TruncToInt((plot.left() + plot.right()) / 2),
                  TruncToInt((charts->line_left_y + charts->line_right_y) / 2));
  }
  // Black pixels of a column a few pixels either side of `at`.
  static int BlackNear(const QImage& picture, QPoint at) {
    // Looks at five pixels, which leaves room for rounding of the line's position. Only pure black
    // counts, not a blended shade.
    int n = 0;
    for (int dy = -2; dy <= 2; ++dy) n += picture.pixelColor(at.x(), at.y() + dy) == Qt::black;
    return n;
  }

  TForm1* charts = nullptr;
};

TEST_F(ChartLineTest, TwoPointsGiveALineFromCornerToCorner) {
  // Two samples are fitted exactly, so the line starts at the smallest value, 2, on the plot's
  // bottom and ends at the largest, 6, on its top.
  Append({{2, 0}, {6, 0}});
  Paint();
  ASSERT_TRUE(charts->line_shown);
  const QRectF plot = charts->PlotArea();
  EXPECT_NEAR(charts->line_left_y, plot.bottom(), 0.5);
  EXPECT_NEAR(charts->line_right_y, plot.top(), 0.5);
  EXPECT_GT(BlackNear(Paint(), LineMiddle()), 0);
}

TEST_F(ChartLineTest, TheLineLiesOnItsDataWhateverElseIsShown) {
  // NRG Count 10, 12, 14 beside Bot Count 0, 20, 40: the axis spans 0 … 40.
  Append({{10, 0}, {12, 20}, {14, 40}});
  Click(charts->CheckBox(2));
  Paint();
  ASSERT_TRUE(charts->Memo1->toPlainText().startsWith("Lin Regr for NRG Count"));
  QLineSeries* nrg = charts->Series(1);
  // The samples lie on 10 + 2x, so the fit passes through 10 at x = 0 and 14 at x = 2.
  EXPECT_NEAR(charts->line_left_y, charts->ValueToViewport({0, 10}, nrg).y(), 1e-6);
  EXPECT_NEAR(charts->line_right_y, charts->ValueToViewport({2, 14}, nrg).y(), 1e-6);
  const QRectF plot = charts->PlotArea();
  // The same heights worked out from the plot alone: 10 of 40 is a quarter of the way up, 14 of 40
  // is 0.35. The height is floating-point and multiplied first, so nothing is lost to integer
  // division.
  EXPECT_NEAR(charts->line_left_y, plot.bottom() - plot.height() * 10 / 40, 1.0);
  EXPECT_NEAR(charts->line_right_y, plot.bottom() - plot.height() * 14 / 40, 1.0);
}

TEST_F(ChartLineTest, NoFitDrawsNoLineAndLeavesNoStaleOne) {
  Append({{1, 5}, {3, 5}, {5, 5}});
  const QImage sloped = Paint();
  ASSERT_TRUE(charts->line_shown);
  // Kept from the sloped picture, because both cases below look for leftovers at this same spot.
  const QPoint middle = LineMiddle();
  ASSERT_GT(BlackNear(sloped, middle), 0);

  struct Case {
    const char* what;
    // Box numbers, with 0 in tick for none. The cases build on each other: the first leaves only
    // series 2 shown, which the second then unticks.
    int untick, tick;
  } cases[] = {{"a flat series first", 1, 2}, {"no series shown", 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Click(charts->CheckBox(c.untick));
    if (c.tick) Click(charts->CheckBox(c.tick));
    const QImage picture = Paint();
    EXPECT_FALSE(charts->line_shown);
    EXPECT_EQ(BlackNear(picture, middle), 0) << "the sloped line is gone";
    // Nor a stray line along the chart's top edge.
    int top_black = 0;
    for (int x = 0; x < picture.width(); ++x) top_black += picture.pixelColor(x, 0) == Qt::black;
    EXPECT_EQ(top_black, 0);
  }
}

TEST_F(ChartLineTest, AFlatSeriesStaysInsideThePlot) {
  Append({{7, 0}, {7, 0}, {7, 0}});
  Paint();
  const QRectF plot = charts->PlotArea();
  // The middle sample. With all values equal the data has no height of its own, yet the point must
  // lie over 10 pixels from both the top and the bottom.
  const QPointF p = charts->ValueToViewport({1, 7}, charts->Series(1));
  EXPECT_GT(p.y(), plot.top() + 10);
  EXPECT_LT(p.y(), plot.bottom() - 10);
}
