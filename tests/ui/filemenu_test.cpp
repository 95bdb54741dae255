// The File menus: scenarios opened and saved, pictures of the field and of
// the chart, the chart's data; file dialogs answered by the test.

#include <QFile>
#include <QImage>
#include <QLineSeries>
#include <QMenu>
#include <QMenuBar>

#include "Dialogs.h"
#include "UiFixture.h"
#include "bot/Prey.h"
#include "charting1.h"
#include "environment/Battery.h"
#include "environment/Hunter.h"
#include "environment/PowerLine.h"
#include "sim/Scenario.h"

namespace {

class FileMenuTest : public MainWindowTest {
 protected:
  // Answers the next file dialog with `path` (empty: cancelled).
  void Answer(const std::filesystem::path& path) { answer = QString::fromStdString(path.string()); }
  // Finds the action by its object name, not its caption. A failed ASSERT leaves just this helper,
  // so the test itself runs on after a wrong name.
  void Trigger(const char* action) {
    QAction* a = form->findChild<QAction*>(action);
    ASSERT_NE(a, nullptr) << action;
    a->trigger();
  }

  // Stays set until the next Answer(), so several dialogs in a row may get the same path.
  QString answer;
  std::vector<FileRequest> requests;
  std::vector<QString> failures;
  // Declared last because its callbacks write to the members above: they exist before it is built
  // and are still there when it is destroyed.
  DialogStandIn stand_in{[this](const FileRequest& r) {
                           requests.push_back(r);
                           return answer;
                         },
                         [this](const QString&, const QString& text) { failures.push_back(text); }};
};

}  // namespace

TEST_F(FileMenuTest, FileStandsBesideExtras) {
  const QList<QAction*> menus = form->menuBar()->actions();
  ASSERT_GE(menus.size(), 2);
  EXPECT_EQ(menus[0]->menu(), form->MenuFile);
  EXPECT_EQ(menus[1]->menu()->objectName(), "MenuExtras");
  QStringList captions;
  for (QAction* a : form->MenuFile->actions()) captions << a->text();
  // An action without text, as a separator has, adds an empty string, so the list also fixes where
  // the groups break.
  EXPECT_EQ(captions, (QStringList{"Open Scenario\u2026", "Save Scenario\u2026", "Save Picture\u2026",
                                   "Open World\u2026", "Save World\u2026", "", "Open &Recent", "",
                                   "&Quit"}));
}

TEST_F(FileMenuTest, OpenPlacesAScenarioAsTheRunnerDoes) {
  WriteFile(dir / "two.scn", "nrg 100 100\nadversary 300.7 200.2 1.5 energy=3\n");
  Answer(dir / "two.scn");
  Trigger("ActionOpenScenario");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].save);
  EXPECT_TRUE(failures.empty());
  ASSERT_EQ(world().Things().size(), 2u);
  EXPECT_EQ(world().Things()[0]->Type(), ttBattery);
  EXPECT_EQ(world().Things()[1]->Type(), ttAdversary);
  // The file says 300.7 200.2, so the fractions are dropped, not rounded: rounding would give 301.
  EXPECT_EQ(world().Things()[1]->Location(), CVector2D(300.0, 200.0));
  EXPECT_EQ(world().Things()[1]->energy, 3.0);

  // An empty path means the user cancelled; the two things placed before must neither go nor
  // double.
  Answer({});
  Trigger("ActionOpenScenario");
  EXPECT_EQ(world().Things().size(), 2u) << "cancelled";
}

TEST_F(FileMenuTest, ABadScenarioShowsItsLineAndPlacesNothing) {
  // The first two lines are good and the fault is on the third, so an empty world afterwards shows
  // that nothing is placed until the whole file has been read.
  WriteFile(dir / "bad.scn", "nrg 100 100\nbot 1 2\nrock 5 5\n");
  Answer(dir / "bad.scn");
  Trigger("ActionOpenScenario");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(failures[0].contains("bad.scn:3: unknown kind 'rock'")) << failures[0].toStdString();
  EXPECT_TRUE(world().Things().empty());

  Answer(dir / "missing.scn");
  Trigger("ActionOpenScenario");
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_TRUE(failures[1].contains("missing.scn: cannot be read")) << failures[1].toStdString();

  // What would never end is refused as the runner refuses it, and so is
  // more than the program's limits allow.
  Answer("/dev/zero");
  Trigger("ActionOpenScenario");
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures[2].toStdString(), "/dev/zero: cannot be read (it is a device, not a file)");
  form->scenario_limits.max_things = 1;
  Answer(dir / "bad.scn");
  Trigger("ActionOpenScenario");
  ASSERT_EQ(failures.size(), 4u);
  EXPECT_TRUE(failures[3].endsWith("bad.scn: holds more than 1 things (--max-things)")) << failures[3].toStdString();
  EXPECT_TRUE(world().Things().empty());
}

TEST_F(FileMenuTest, SavedScenariosReopenIntoTheSameThings) {
  world().Emplace<CPrey>({120.25, 80.5}, kBotRadius, 0.3);
  world().Emplace<CHunter>({400.0, 300.0}, kHunterRadius, 1.1);
  world().Emplace<CBattery>({130.0, 85.0}, 10.0, kPi * 0.5);
  Click(form->ButtonManyBarriers);
  // Thirty steps let the simulation work on the poses, so the comparison below is not limited to
  // the short numbers typed above.
  for (int i = 0; i < 30; ++i) world().SingleStep();
  struct Pose {
    EThingType type;
    double x, y, heading, energy;
  };
  // The values are copied out because the world is cleared before they are compared.
  std::vector<Pose> before;
  for (const auto& t : world().Things())
    before.push_back({t->Type(), t->Location().x(), t->Location().y(), t->heading, t->energy});

  Answer(dir / "saved.scn");
  Trigger("ActionSaveScenario");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].save);
  ASSERT_TRUE(failures.empty());

  Click(form->ButtonClearAll);
  // The answer given for saving still stands, so this opens the file just written.
  Trigger("ActionOpenScenario");
  ASSERT_EQ(world().Things().size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    const CThing& t = *world().Things()[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(t.Type(), before[i].type);
    // Exact comparison of doubles, with no tolerance: the file has to hold enough digits for each
    // number to read back as the same value.
    EXPECT_EQ(t.Location().x(), before[i].x);
    EXPECT_EQ(t.Location().y(), before[i].y);
    EXPECT_EQ(t.heading, before[i].heading);
    EXPECT_EQ(t.energy, before[i].energy);
  }

  // The parent folder does not exist, so the save has to fail and name the file.
  Answer(dir / "no-such-folder" / "x.scn");
  Trigger("ActionSaveScenario");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(failures[0].contains("x.scn")) << failures[0].toStdString();
}

TEST_F(FileMenuTest, SavePictureWritesTheFieldAsLastPainted) {
  world().Emplace<CPrey>({200.0, 150.0}, kBotRadius, 0.0);
  form->RepaintWorld();
  // A deep copy, so a later repaint of the bitmap cannot change what the saved file is compared
  // with.
  const QImage shown = form->Image1->bitmap.copy();
  Answer(dir / "field.png");
  Trigger("ActionSavePicture");
  ASSERT_TRUE(failures.empty());
  QImage saved(QString::fromStdString((dir / "field.png").string()));
  ASSERT_FALSE(saved.isNull());
  EXPECT_EQ(saved.size(), form->Image1->size());
  // QImage equality also depends on the format, and a loaded PNG need not have the one painted in,
  // so both sides are brought to RGB32 first.
  EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), shown.convertToFormat(QImage::Format_RGB32));

  Answer(dir / "no-such-folder" / "field.png");
  Trigger("ActionSavePicture");
  ASSERT_EQ(failures.size(), 1u);
  // The message gives the system's reason, not only that it failed.
  EXPECT_TRUE(failures[0].endsWith(QStringLiteral("field.png: cannot be written (No such file or directory)")))
      << failures[0].toStdString();
}

TEST_F(FileMenuTest, TheChartSavesItsPictureAndItsData) {
  TForm1* charts = form->Form1;
  form->ButtonChartsClick();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(charts));
  for (double v : {1.0, 3.0, 5.5}) {
    // The braces set the whole array to zero; just series 0, 1 and 10 get other values, which
    // makes a shifted column show up in the table.
    std::array<double, kSeriesCount> values{};
    values[0] = v;
    values[1] = v * 2;
    values[10] = 0.1;
    charts->AppendSample(values);
  }
  // The fixture's Trigger searches the main form; this one searches the chart window, where these
  // actions are looked up.
  auto trigger = [&](const char* name) {
    QAction* a = charts->findChild<QAction*>(name);
    ASSERT_NE(a, nullptr) << name;
    a->trigger();
  };

  Answer(dir / "chart.png");
  trigger("ActionSaveChart");
  QImage picture(QString::fromStdString((dir / "chart.png").string()));
  ASSERT_FALSE(picture.isNull());
  // At the size offered, whatever the window's.
  EXPECT_EQ(picture.size(), TForm1::kChartPictureSize);

  Answer(dir / "chart.tsv");
  trigger("ActionExportData");
  ASSERT_TRUE(failures.empty());
  const auto table = ReadLines(dir / "chart.tsv");
  // One header line and one row for each of the three samples.
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(table[0],
            "epoch\tNRG Count\tBot Count\tAdversary Count\tBot Error Rate\tBot Energy\t"
            "Bot Reproduced\tBot Age\tAdversary Error Rate\tAdversary Energy\t"
            "Adversary Reproduced\tAdversary Age");
  // Epochs count from 0. The first sample gives 1, its double 2, eight zeros for series 2 to 9,
  // then 0.1 in its short form; the third has epoch 2 with 5.5 and 11.
  EXPECT_EQ(table[1], "0\t1\t2\t0\t0\t0\t0\t0\t0\t0\t0\t0.1");
  EXPECT_EQ(table[3], "2\t5.5\t11\t0\t0\t0\t0\t0\t0\t0\t0\t0.1");
}
