// The inspector, features, blackboard and charts windows.

#include <QCheckBox>
#include <QFile>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QValueAxis>
#include <cmath>
#include <set>
#include <QPlainTextEdit>
#include <QPushButton>

#include "CBlackBoard.h"
#include "UiFixture.h"
#include "bot/Prey.h"
#include "charting1.h"
#include "environment/Battery.h"
#include "environment/PowerLine.h"
#include "feature.h"
#include "formthing1.h"

namespace {

// Drives the main window and its side windows mostly by clicks, then reads their memos, titles,
// axes and series. The side window tests place things in the world, select one with a press on the
// form and open an inspector or features window on that selection. They call Timer1Timer by hand
// to refresh a memo rather than wait for its timer. The chart tests add samples directly or
// through the form's timer, and repaint before they read the fit, because painting is what
// recomputes it. Lines and Line take a memo apart, so a test can name the one value it cares
// about.
QStringList Lines(const QPlainTextEdit* memo) {
  return memo->toPlainText().split('\n', Qt::SkipEmptyParts);
}

// The label is matched with its ": ", so a longer label that merely starts the same is passed
// over. The first match wins. A missing label gives a null string, which fails the caller's
// comparison with the expected text.
QString Line(const QPlainTextEdit* memo, const QString& label) {
  for (const QString& line : Lines(memo))
    if (line.startsWith(label + ": ")) return line;
  return {};
}

}  // namespace

class SideWindowTest : public MainWindowTest {
 protected:
  // Selects the thing at `at` and opens an inspector on it.
  TFormThing* Inspect(CVector2D at) {
    // The select tool has to be on before the press, and the details button acts on whatever the
    // press selected, so these steps can't be reordered.
    Click(form->SpeedButtonSelect);
    Press(TruncToInt(at.x()), TruncToInt(at.y()));
    // Earlier inspectors stay children of the form, so the count is taken before the click and
    // compared as a difference.
    const auto before = form->findChildren<TFormThing*>().size();
    Click(form->ButtonThingDetails);
    const auto all = form->findChildren<TFormThing*>();
    // An EXPECT, because the fatal ASSERT macros return without a value and don't compile in a
    // function that returns a pointer. If no inspector opened but an older one exists, the older
    // one is returned and only this check tells.
    EXPECT_EQ(all.size(), before + 1) << "one more inspector per click";
    // Relies on findChildren listing the newest child last. Null is returned when there is no
    // inspector at all, which is why callers assert on the result.
    return all.isEmpty() ? nullptr : all.back();
  }
};

TEST_F(SideWindowTest, WindowsOpenWhereDesigned) {
  world().Emplace<CBattery>(CVector2D(100.0, 100.0), 10.0, 0.0);
  TFormThing* inspector = Inspect({100.0, 100.0});
  ASSERT_NE(inspector, nullptr);
  form->featureButtonClick();
  form->BlackBoardClick();
  form->ButtonChartsClick();
  struct Case {
    QWidget* window;
    const char* title;
    QPoint frame_at;  // the frame's top-left corner
  };
  const Case cases[] = {
      {inspector, "Thing", {284, 193}},
      {form->findChild<TfeatureForm*>(), "Selected Bot Features", {705, 0}},
      {form->findChild<TBlackBoardForm*>(), "BlackBoardForm", {815, 2}},
      {form->Form1, "Form1", {297, 176}},
  };
  for (const Case& c : cases) {
    // findChild gives null when no such window was opened; stopping here keeps the lines below
    // from reading through it.
    ASSERT_NE(c.window, nullptr) << c.title;
    EXPECT_TRUE(c.window->isVisible()) << c.title;
    EXPECT_EQ(c.window->windowTitle(), c.title);
    EXPECT_EQ(c.window->frameGeometry().topLeft(), c.frame_at) << c.title;
    EXPECT_TRUE(c.window->windowFlags() & Qt::WindowStaysOnTopHint) << c.title;
  }
  // size() leaves the frame out, while the frameGeometry() used above includes it, so the two
  // checks measure different rectangles.
  EXPECT_EQ(inspector->size(), QSize(313, 423)) << "its client area";
  // The inspector's dialog border: the system menu with its close box, the
  // help box, no sizing.
  const Qt::WindowFlags flags = inspector->windowFlags();
  for (Qt::WindowType hint : {Qt::WindowTitleHint, Qt::WindowSystemMenuHint,
                              Qt::WindowCloseButtonHint, Qt::WindowContextHelpButtonHint})
    EXPECT_TRUE(flags & hint) << hint;
  EXPECT_EQ(inspector->minimumSize(), inspector->maximumSize());
}

TEST_F(SideWindowTest, InspectorShowsTwentyLinesAndMovesItsThingByHand) {
  CThing* bot = world().Emplace<CPrey>(CVector2D(100.5, 240.0), 13.0, 0.0);
  // Pressed half a unit beside the bot's centre: the press still has to hit it, and the memo has
  // to show the bot's own 100.5, not the place of the press.
  TFormThing* inspector = Inspect({100.0, 240.0});
  ASSERT_NE(inspector, nullptr);
  EXPECT_TRUE(inspector->isVisible());
  EXPECT_EQ(inspector->windowTitle(), "Thing");
  // Filled as it opens, not a second later at the first tick.
  EXPECT_EQ(Line(inspector->Memo1, "location"), "location: (100.5,240)");
  inspector->Timer1Timer();
  EXPECT_EQ(Lines(inspector->Memo1).size(), 20);
  EXPECT_EQ(Line(inspector->Memo1, "location"), "location: (100.5,240)");
  EXPECT_EQ(Line(inspector->Memo1, "Type()"), "Type(): ttBot");

  struct Case {
    const char* button;
    CVector2D by;
    bool exact;  // the arrows move along one screen axis exactly
  };
  const double d = bot->move_dist;
  bot->heading = kPi / 2;  // forward is down the screen
  // The arrow rows hold whatever the heading is; the last two follow it. With y growing downwards
  // and a heading of kPi / 2, forward is (cos, sin) = (0, 1) times move_dist.
  const Case cases[] = {
      {"ButtonUp", {0, -d}, true},       {"ButtonDown", {0, d}, true},
      {"ButtonLeft", {-d, 0}, true},     {"ButtonRight", {d, 0}, true},
      {"ButtonForward", {0, d}, false},  {"ButtonBackward", {0, -d}, false},
  };
  for (const Case& c : cases) {
    // Read again for every row, so each click is measured by itself and not from where the bot
    // began.
    const CVector2D from = bot->Location();
    Click(inspector->findChild<QPushButton*>(c.button));
    const CVector2D moved = bot->Location() - from;
    // kPi / 2 can't be held exactly in a double, so a move along the heading may leave a tiny x
    // component; only the arrows can be compared exactly.
    if (c.exact) {
      EXPECT_EQ(moved, c.by) << c.button;
    } else {
      EXPECT_NEAR(moved.x(), c.by.x(), 1e-6) << c.button;
      EXPECT_NEAR(moved.y(), c.by.y(), 1e-6) << c.button;
    }
  }
  const double heading = bot->heading;
  Click(inspector->findChild<QPushButton*>("ButtonRotateRight"));
  // Right adds to the heading, which on a screen with y downwards turns the bot clockwise. The
  // left button must then bring back the earlier value.
  EXPECT_DOUBLE_EQ(bot->heading, heading + bot->rotate_angle);
  Click(inspector->findChild<QPushButton*>("ButtonRotateLeft"));
  EXPECT_DOUBLE_EQ(bot->heading, heading);
}

TEST_F(SideWindowTest, KillingABotEndsItsInspectorButNotOthers) {
  CThing* bot = world().Emplace<CPrey>(CVector2D(100.0, 100.0), 13.0, 0.0);
  CThing* source = world().Emplace<CBattery>(CVector2D(400.0, 100.0), 10.0, 0.0);
  TFormThing* on_bot = Inspect(bot->Location());
  TFormThing* on_source = Inspect(source->Location());
  ASSERT_TRUE(on_bot && on_source);

  Click(on_bot->findChild<QPushButton*>("ButtonKill"));
  // The button only drains the energy; taking the bot out of the world is left to the next step.
  // That is why the inspector can still list it as dead just below.
  EXPECT_EQ(bot->energy, 0.0);
  on_bot->Timer1Timer();
  EXPECT_EQ(Line(on_bot->Memo1, "energy"), "energy: 0");
  EXPECT_EQ(Line(on_bot->Memo1, "IsDead()"), "IsDead(): 1") << "listed until the world removes it";

  Click(form->ButtonSingleStep);
  // From here on the test uses bot as an address to look up at most and reads nothing through it,
  // since the thing has left the world.
  ASSERT_EQ(world().IndexOf(bot), -1);
  on_bot->Timer1Timer();
  EXPECT_EQ(on_bot->Memo1->toPlainText(), "Thing does not exist.");
  // A new thing, maybe in the old one's memory, is not the inspected one.
  world().Emplace<CPrey>(CVector2D(100.0, 100.0), 13.0, 0.0);
  // Were the inspector to find its thing by address alone, these clicks could drain or move the
  // new prey. Its location and energy are checked afterwards for that reason.
  for (const char* name : {"ButtonKill", "ButtonUp", "ButtonForward", "ButtonRotateLeft"})
    Click(on_bot->findChild<QPushButton*>(name));
  on_bot->Timer1Timer();
  EXPECT_EQ(on_bot->Memo1->toPlainText(), "Thing does not exist.");
  // The new prey was added last, so it is the back of the list; the battery stands before it.
  EXPECT_EQ(world().Things().back()->Location(), CVector2D(100.0, 100.0));
  EXPECT_GT(world().Things().back()->energy, 0.0);

  on_source->Timer1Timer();
  EXPECT_EQ(Line(on_source->Memo1, "Type()"), "Type(): ttBattery");
  // "Clear All" leaves every inspector pointing at nothing.
  Click(form->ButtonClearAll);
  // The refresh comes before the click, so the button is pressed on an inspector that has already
  // lost its thing, and the message must survive that.
  on_source->Timer1Timer();
  Click(on_source->findChild<QPushButton*>("ButtonKill"));
  EXPECT_EQ(on_source->Memo1->toPlainText(), "Thing does not exist.");
}

TEST_F(SideWindowTest, KillingAWireKeepsIt) {
  CThing* wire = world().Emplace<CPowerLine>(CVector2D(300.0, 200.0), 16.0, kPi / 2);
  TFormThing* inspector = Inspect(wire->Location());
  ASSERT_NE(inspector, nullptr);
  Click(inspector->findChild<QPushButton*>("ButtonKill"));
  // Several steps, so that a removal put off by a step or two would show as well.
  for (int i = 0; i < 3; ++i) Click(form->ButtonSingleStep);
  inspector->Timer1Timer();
  // The wire is the only thing placed here, so index 0 means that it was neither removed nor moved
  // in the list. Its energy is zero and yet it doesn't count as dead, unlike the prey in the test
  // above.
  EXPECT_EQ(world().IndexOf(wire), 0);
  EXPECT_EQ(Line(inspector->Memo1, "energy"), "energy: 0");
  EXPECT_EQ(Line(inspector->Memo1, "IsDead()"), "IsDead(): 0");
}

TEST_F(SideWindowTest, FeaturesOfAWanderingBot) {
  // Nothing selected: the window has nothing to show.
  Click(form->featureButton);
  auto windows = form->findChildren<TfeatureForm*>();
  ASSERT_EQ(windows.size(), 1);
  EXPECT_TRUE(windows[0]->Timer1->isActive());
  windows[0]->Timer1Timer();
  EXPECT_EQ(windows[0]->featureMemo->toPlainText(), "Thing does not exist.");

  CThing* bot = world().Emplace<CPrey>(CVector2D(300.0, 300.0), 13.0, 0.0);
  Click(form->SpeedButtonSelect);
  Press(300, 300);
  Click(form->featureButton);
  windows = form->findChildren<TfeatureForm*>();
  // Each click opens another window, and the first stays open on its empty selection. The second
  // one in the list is the one opened for the bot.
  ASSERT_EQ(windows.size(), 2);
  TfeatureForm* features = windows[1];
  EXPECT_EQ(features->windowTitle(), "Selected Bot Features");
  Click(form->ButtonSingleStep);  // alone, the bot wanders
  features->Timer1Timer();
  const QStringList lines = Lines(features->featureMemo);
  // Empty lines are dropped by Lines, so the indices below count only lines with text. The line at
  // index 1 is left unchecked.
  ASSERT_EQ(lines.size(), 5);
  EXPECT_EQ(lines[0], QString("Selected Bot ID# %1 |   Explanation").arg(bot->id));
  EXPECT_EQ(lines[2], "m1                 |   PC: {adversary:lighting detected}");
  EXPECT_EQ(lines[3], "m3                 |   Survival Value: 0.5");
  EXPECT_EQ(lines[4], "d                  |   Next Beh: {wander}");

  // The bot is out of energy before the step, so the step removes it, and the window falls back to
  // the same message as with no selection.
  bot->energy = 0.0;
  Click(form->ButtonSingleStep);
  features->Timer1Timer();
  EXPECT_EQ(features->featureMemo->toPlainText(), "Thing does not exist.");
}

TEST_F(SideWindowTest, BlackBoardShowsTheOldestBotsTable) {
  form->BlackBoardClick();
  auto boards = form->findChildren<TBlackBoardForm*>();
  ASSERT_EQ(boards.size(), 1);
  EXPECT_TRUE(boards[0]->Timer1->isActive());
  boards[0]->Timer1Timer();
  EXPECT_TRUE(boards[0]->BlackBoardMemo->toPlainText().isEmpty()) << "no bots";

  world().Emplace<CPrey>(CVector2D(300.0, 300.0), 13.0, 0.0);
  // The board was opened before this bot existed, so its text must come from the world at each
  // refresh and not from a bot remembered at opening.
  boards[0]->Timer1Timer();
  EXPECT_EQ(boards[0]->BlackBoardMemo->toPlainText(),
            "changeColor 0.01\nchangeRadius 0.01\nchangeTemp 0.01\nrunAway 0.01\n");
  // The button alone isn't enough: the table changes from 0.01 to 0 in the step that follows, so
  // the step must come before the refresh.
  Click(form->CRButton);
  Click(form->ButtonSingleStep);  // a bot alone restarts its table in the new mode
  boards[0]->Timer1Timer();
  EXPECT_EQ(boards[0]->BlackBoardMemo->toPlainText(),
            "changeColor 0\nchangeRadius 0\nchangeTemp 0\nrunAway 0\n");
}

class ChartsTest : public MainWindowTest {
 protected:
  void SetUp() override {
    // The base class runs first because the next lines already use form.
    MainWindowTest::SetUp();
    charts = form->Form1;
    Click(form->ButtonCharts);
    // The fit line is checked against the plot's pixel area, so the window has to be on screen
    // before a test starts.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(charts));
  }
  // Adds one sample per value. The value goes to the first series and the other series get 0, so a
  // test that shows another series sees a flat line.
  void Append(std::initializer_list<double> nrg) {
    for (double v : nrg) {
      std::array<double, kSeriesCount> values{};
      values[0] = v;
      charts->AppendSample(values);
    }
  }
  // A paint of the chart, which refits.
  void Repaint() { charts->Chart1->grab(); }
  QString Memo() const { return charts->Memo1->toPlainText(); }

  // Borrowed from the form in SetUp; the fixture doesn't delete it.
  TForm1* charts = nullptr;
};

TEST_F(ChartsTest, StartsWithTheEnergySourceCountOnly) {
  EXPECT_EQ(charts->windowTitle(), "Form1");
  EXPECT_EQ(charts->LeftAxisTitle(), "NRG Count");
  const char* titles[] = {"NRG Count",      "Bot Count",          "Adversary Count",
                          "Bot Error Rate", "Bot Energy",         "Bot Reproduced",
                          "Bot Age",        "Adversary Error Rate", "Adversary Energy",
                          "Adversary Reproduced", "Adversary Age"};
  for (int i = 1; i <= kSeriesCount; ++i) {
    // Series are numbered from 1, the titles array from 0.
    EXPECT_EQ(charts->Series(i)->name(), titles[i - 1]);
    EXPECT_EQ(charts->Series(i)->isVisible(), i == 1);
  }
  EXPECT_FALSE(charts->CheckBox(4)->isVisible());
  EXPECT_FALSE(charts->CheckBox(8)->isVisible());
  EXPECT_FALSE(charts->CheckBox(10)->isVisible());
  Repaint();
  EXPECT_EQ(Memo(), "Not enough data, try again");
  EXPECT_EQ(charts->line_left_y, 0.0);
}

TEST_F(ChartsTest, FitsTheFirstShownSeriesAndDrawsTheLineAcrossThePlot) {
  Append({1, 3, 5});
  Repaint();
  // The samples lie at x = 0, 1, 2. The slope b_x is ((-1)(-2) + 0 + (1)(2)) / 2 = 2 and the
  // intercept a_x is 3 - 2 * 1 = 1, with every point on the line, so r is 1.
  EXPECT_EQ(Memo(), "Lin Regr for NRG Count\nx_mean: 1  y_mean: 3\na_x: 1  b_x: 2\nr_xy: 1\n");
  EXPECT_EQ(charts->a_x, 1.0);
  EXPECT_EQ(charts->b_x, 2.0);
  const QRectF plot = charts->PlotArea();
  ASSERT_GT(plot.height(), 10.0);
  // The fit runs from 1 to 5, just the range of the data, so it crosses the plot from corner to
  // corner. Pixel y grows downwards, so the low left end is the plot's bottom.
  EXPECT_DOUBLE_EQ(charts->line_left_y, plot.bottom());
  EXPECT_DOUBLE_EQ(charts->line_right_y, plot.top());

  // A later series switched on names the axis; the fit stays with the first.
  Click(charts->CheckBox(2));
  EXPECT_EQ(charts->LeftAxisTitle(), "Bot Count");
  Repaint();
  EXPECT_TRUE(Memo().startsWith("Lin Regr for NRG Count"));
  Click(charts->CheckBox(2));
  EXPECT_EQ(charts->LeftAxisTitle(), "Bot Count") << "unticking leaves the title";
}

TEST_F(ChartsTest, NoSeriesOrFlatDataGivesNoLine) {
  // With no spread in y the correlation would divide by zero, so equal values count as too little
  // data.
  Append({10, 10, 10});
  Repaint();
  EXPECT_EQ(Memo(), "Not enough data, try again");

  Append({12});
  Repaint();
  ASSERT_TRUE(Memo().startsWith("Lin Regr"));
  // Now x is 0 to 3 with mean 1.5 and y has mean 10.5. The slope is 3 / 5 = 0.6 and the intercept
  // 10.5 - 0.6 * 1.5 = 9.6.
  EXPECT_DOUBLE_EQ(charts->b_x, 0.6);
  EXPECT_DOUBLE_EQ(charts->a_x, 9.6);
  Click(charts->CheckBox(1));
  Repaint();
  EXPECT_EQ(Memo(), "No Selection");
  EXPECT_EQ(charts->line_left_y, 0.0);
  EXPECT_EQ(charts->line_right_y, 0.0);
  EXPECT_DOUBLE_EQ(charts->a_x, 9.6) << "the last fit is kept";

  // The hidden error-rate boxes never switch their series on.
  for (int n : {4, 8}) {
    charts->CheckBox(n)->setChecked(true);
    EXPECT_FALSE(charts->Series(n)->isVisible());
  }
  Repaint();
  EXPECT_EQ(Memo(), "No Selection");
}

TEST_F(ChartsTest, StatisticsSamplesArriveEveryHundredRunningTicks) {
  Click(form->CheckBoxDrawFaster);
  // Six calls cover 300 ticks, 50 each. Samples fall on ticks 0, 100 and 200, and tick 300 isn't
  // reached, hence three points per series.
  for (int i = 0; i < 6; ++i) form->Timer1Timer();  // ticks 0 … 299
  for (int i = 1; i <= kSeriesCount; ++i) EXPECT_EQ(charts->Series(i)->count(), 3);
  // The point is compared with its own y, so only x is tested: the index of the sample, not its
  // tick.
  EXPECT_EQ(charts->Series(1)->at(2), QPointF(2.0, charts->Series(1)->at(2).y()));
}

TEST_F(ChartsTest, TheLegendNamesEveryShownSeriesInAColourOfItsOwn) {
  std::set<QRgb> colours;
  // A set drops repeats, so two series with the same pen colour would make it smaller than
  // kSeriesCount.
  for (int i = 1; i <= kSeriesCount; ++i) colours.insert(charts->Series(i)->pen().color().rgb());
  EXPECT_EQ(colours.size(), static_cast<std::size_t>(kSeriesCount));

  // Leaves out 4, 8 and 10, whose boxes are not visible. Box 1 is ticked from the start, so
  // setting it changes nothing.
  for (int n : {1, 2, 3, 5, 6, 7, 9, 11}) charts->CheckBox(n)->setChecked(true);
  Repaint();
  QStringList shown;
  for (QLegendMarker* m : charts->Chart1->chart()->legend()->markers())
    if (m->isVisible()) shown << m->label();
  EXPECT_EQ(shown, (QStringList{"NRG Count", "Bot Count", "Adversary Count", "Bot Energy", "Bot Reproduced",
                                "Bot Age", "Adversary Energy", "Adversary Age"}));
  // Each label has the room it needs: none is cut to a few letters.
  const QLegend* legend = charts->Chart1->chart()->legend();
  const QFontMetricsF metrics(legend->font());
  double widest = 0.0;
  for (const QString& label : shown) widest = std::max(widest, metrics.horizontalAdvance(label));
  EXPECT_GE(legend->geometry().width(), widest);
}

TEST_F(ChartsTest, TheAxisNamesTheLastSeriesSwitchedOnAndNothingWhenNoneIsShown) {
  Click(charts->CheckBox(7));
  EXPECT_EQ(charts->LeftAxisTitle(), "Bot Age");
  // Box 1 was on from the start, so this click hides its series and leaves only series 7.
  Click(charts->CheckBox(1));
  EXPECT_EQ(charts->LeftAxisTitle(), "Bot Age") << "another still shown: the title stays";
  Click(charts->CheckBox(7));
  EXPECT_EQ(charts->LeftAxisTitle(), "") << "none shown: no stale title";
  Click(charts->CheckBox(2));
  EXPECT_EQ(charts->LeftAxisTitle(), "Bot Count");
}

TEST_F(ChartsTest, CountsAndSampleNumbersHaveWholeNumberTicks) {
  Append({10, 11, 13});
  auto* y = qobject_cast<QValueAxis*>(charts->Chart1->chart()->axes(Qt::Vertical).first());
  auto* x = qobject_cast<QValueAxis*>(charts->Chart1->chart()->axes(Qt::Horizontal).first());
  for (QValueAxis* axis : {x, y}) {
    EXPECT_EQ(axis->tickType(), QValueAxis::TicksDynamic);
    EXPECT_EQ(axis->tickInterval(), std::floor(axis->tickInterval()));
    // Needed beside the check for a whole number, which an interval of 0 would also pass.
    EXPECT_GE(axis->tickInterval(), 1.0);
    // Dynamic ticks stand at the anchor plus multiples of the interval, so both must be whole for
    // every tick to be whole.
    EXPECT_EQ(axis->tickAnchor(), std::floor(axis->tickAnchor()));
  }
  // A mean is no count: its axis keeps its decimals.
  Click(charts->CheckBox(5));
  EXPECT_EQ(y->tickType(), QValueAxis::TicksFixed);
}

TEST_F(ChartsTest, SaveChartWritesTheChosenSizeAsPngOrSvg) {
  Append({1, 3, 5});
  const QString png = QString::fromStdString((dir / "chart.png").string());
  ASSERT_EQ(charts->SaveChart(png, TForm1::kChartPictureSize), std::nullopt);
  const QImage picture(png);
  EXPECT_EQ(picture.size(), QSize(1600, 900));
  const QString svg = QString::fromStdString((dir / "chart.svg").string());
  ASSERT_EQ(charts->SaveChart(svg, QSize(800, 450)), std::nullopt);
  QFile file(svg);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  EXPECT_TRUE(text.contains("<svg")) << text.left(200).toStdString();
  // The second pattern has no closing quote, so it accepts any width that begins with 282, with
  // decimals or a unit after it.
  EXPECT_TRUE(text.contains("width=\"800\"") || text.contains("width=\"282")) << text.left(400).toStdString();
  // The window's own chart is back at its size.
  EXPECT_EQ(charts->Chart1->chart()->size(), QSizeF(charts->Chart1->viewport()->size()));
}
