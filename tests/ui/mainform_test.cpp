// The main window: tools, placement, selection, commands and the main tick.

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineSeries>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>

#include "SignalWatcher.h"
#include "UiFixture.h"
#include "charting1.h"
#include "environment/Battery.h"
#include "environment/PowerLine.h"
#include "bot/Prey.h"
#include "environment/Hunter.h"
#include "formthing1.h"

namespace {

// Keeps the order of the world's list, so callers can compare the result with the order in which
// things were placed.
std::vector<CVector2D> Locations(const World& w, EThingType type) {
  std::vector<CVector2D> at;
  for (const auto& t : w.Things())
    if (t->Type() == type) at.push_back(t->Location());
  return at;
}

}  // namespace

TEST_F(MainWindowTest, ControlsStartAsDesigned) {
  EXPECT_EQ(form->windowTitle(), "FormMain");
  EXPECT_EQ(form->Panel1->height(), 113);
  EXPECT_TRUE(form->SpeedButtonSelect->isChecked());
  EXPECT_TRUE(form->SpeedButtonRun->isChecked());
  EXPECT_TRUE(form->CheckBoxDrawSonar->isChecked());
  EXPECT_FALSE(form->CheckBoxDrawFaster->isChecked());
  EXPECT_TRUE(form->CheckBoxAutoPopBatts->isChecked());
  EXPECT_FALSE(form->CheckBoxAutoPopPrey->isChecked());
  EXPECT_FALSE(form->CheckBoxAutoPopHunters->isChecked());
  EXPECT_TRUE(form->PBRButton->isChecked());
  // The two hidden buttons are reached through the Extras menu, which another test below covers.
  EXPECT_FALSE(form->Button1->isVisible());
  EXPECT_FALSE(form->BlackBoard->isVisible());
  EXPECT_EQ(form->versionNumber->text(), "Version: 12232004");
  EXPECT_EQ(form->ButtonThingDetails->text(), " Details");
  EXPECT_EQ(form->findChild<QToolButton*>("SpeedButtonAddBarrier")->geometry(), QRect(128, 24, 65, 17));
  EXPECT_EQ(form->findChild<QCheckBox*>("CheckBoxAutoPopHunters")->geometry(), QRect(412, 80, 113, 17));
  EXPECT_EQ(form->Image1->y(), 1) << "the wire's top edge is the image's top within its panel";
  // The field follows the world view.
  EXPECT_EQ(world().field_width, form->Image1->width());
  EXPECT_EQ(world().field_height, form->Image1->height());
}

TEST_F(MainWindowTest, StartUpPlacesTenEnergySourcesAndWritesItsFiles) {
  TempDir other;
  // A second window in a folder of its own: the fixture's world starts empty for the other tests,
  // so the ten sources can't be counted there.
  TFormMain fresh(other.path());
  EXPECT_EQ(Locations(fresh.world(), ttBattery).size(), 10u);
  EXPECT_TRUE(std::filesystem::exists(other / "statistics.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(other / "Learning_Output"));
}

TEST_F(MainWindowTest, EachPlacementToolAddsItsKindAtThePressPoint) {
  // A best bot takes its parameters from the saved file.
  WriteFile(dir / "best_prey.txt", " 99 2.5 ");
  struct Case {
    QToolButton* tool;
    EThingType type;
    double radius;
    bool random_heading;  // else pi/2, or 0 for the best bot
  };
  // The best bot comes last, because the checks after the loop take the last thing in the world to
  // be that bot.
  const Case cases[] = {
      {form->SpeedButtonAddBarrier, ttPLine, 16.0, false},
      {form->SpeedButtonAddBattery, ttBattery, 10.0, false},
      {form->SpeedButtonAddBot, ttBot, 13.0, true},
      {form->SpeedButtonAddHunter, ttAdversary, 19.0, true},
      {form->SpeedButtonAddBestPrey, ttBot, 13.0, false},
  };
  int x = 50;
  for (const Case& c : cases) {
    Click(c.tool);
    const std::size_t before = world().Things().size();
    // The heading is a x pi / k, a drawn first, k drawn until it is not 0.
    Random rng = world().rng;
    // Drawn from a copy of the generator, so the world makes the same draws itself when the press
    // comes. With a = 3 and k = 4 the heading is 3 pi / 4. For tools with a fixed heading the two
    // numbers go unused.
    const int a = rng.Mod(11);
    int k = rng.Mod(6);
    while (k < 1) k = rng.Mod(6);
    // x runs 50, 100, 150, 200, 250, so the battery and the hunter are placed with the right
    // button and the others with the left: a press works with either, while a drag needs the left
    // one.
    Press(x, 200, x % 100 == 0 ? Qt::RightButton : Qt::LeftButton);
    ASSERT_EQ(world().Things().size(), before + 1);
    const CThing& t = *world().Things().back();
    EXPECT_EQ(t.Type(), c.type);
    EXPECT_EQ(t.Location(), CVector2D(x, 200));
    EXPECT_EQ(t.radius, c.radius);
    if (c.random_heading)
      EXPECT_EQ(t.heading, a * kPi / k);
    else if (c.tool == form->SpeedButtonAddBestPrey)
      EXPECT_EQ(t.heading, 0.0);
    else
      EXPECT_EQ(t.heading, kPi * 0.5);
    x += 50;
  }
  const CThing& best = *world().Things().back();
  // The file holds two numbers, which fill the first two parameters; the one checked after them
  // keeps its default.
  EXPECT_EQ(best.sensor_range, 99.0);
  EXPECT_EQ(best.sensor_combined_spread_angle, 2.5);
  EXPECT_EQ(best.move_dist, 5.0) << "a short file leaves the rest";
  // "Select" places nothing.
  Click(form->SpeedButtonSelect);
  const std::size_t before = world().Things().size();
  Press(400, 300);
  EXPECT_EQ(world().Things().size(), before);
}

TEST_F(MainWindowTest, DraggingLeavesTrailsMeasuredFromTheLastDraggedThing) {
  struct Case {
    QToolButton* tool;
    EThingType type;
    std::vector<double> xs;  // the press, then the dragged ones
  };
  // From (0, 0): the first x with |(x, 10)| > 32 is 31, > 20 is 18; then
  // every spacing + 1 pixels along the line.
  const Case cases[] = {
      {form->SpeedButtonAddBarrier, ttPLine, {10, 31, 64, 97}},
      {form->SpeedButtonAddBattery, ttBattery, {10, 18, 39, 60, 81}},
  };
  // The barrier drag ends with a wire at 97, yet the first battery comes at 18, as measured from
  // (0, 0). Each tool therefore keeps its own last place; with a shared one, the first move to 11
  // would already be far enough from 97 to drop a battery.
  for (const Case& c : cases) {
    world().ClearAll();
    Click(c.tool);
    // The press places a thing at x = 10 but does not move the point that drags are measured from,
    // which is why the next wire stands at 31 and not at 43.
    QTest::mousePress(image(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    // Calls the handler directly, one pixel at a time, so the exact x at which the distance is
    // first exceeded can be checked.
    for (int x = 11; x <= 100; ++x) form->Image1MouseMove(Qt::LeftButton, Qt::NoModifier, x, 10);
    QTest::mouseRelease(image(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 10));
    std::vector<double> xs;
    for (CVector2D at : Locations(world(), c.type)) {
      EXPECT_EQ(at.y(), 10.0);
      xs.push_back(at.x());
    }
    EXPECT_EQ(xs, c.xs);
  }
  // The trail goes on from where the last drag left it.
  world().ClearAll();
  // The distance must be more than 20: 101 - 81 is exactly 20 and places nothing, 102 - 81 is 21
  // and does. Clearing the world removed the source at 81 but not the memory of its place.
  form->Image1MouseMove(Qt::LeftButton, Qt::NoModifier, 101, 10);
  EXPECT_TRUE(world().Things().empty()) << "20 from the last dragged source at 81";
  form->Image1MouseMove(Qt::LeftButton, Qt::NoModifier, 102, 10);
  EXPECT_EQ(world().Things().size(), 1u);
}

TEST_F(MainWindowTest, DraggingWithoutTheLeftButtonPlacesNothing) {
  for (QToolButton* tool : {form->SpeedButtonAddBarrier, form->SpeedButtonAddBattery}) {
    Click(tool);
    // The 300 pixels go far beyond both spacings, so the missing left button is the one thing that
    // holds placement back.
    for (int x = 0; x <= 300; x += 5) {
      form->Image1MouseMove(Qt::RightButton, Qt::NoModifier, x, 300);
      form->Image1MouseMove(Qt::NoButton, Qt::NoModifier, x, 300);
    }
    QTest::mouseMove(image(), QPoint(300, 200));
  }
  EXPECT_TRUE(world().Things().empty());
}

TEST_F(MainWindowTest, SelectReachesFortyFromTheCentre) {
  world().Emplace<CBattery>(CVector2D(140.0, 100.0), 10.0, 0.0);   // 40.0 from (100, 100)
  world().Emplace<CBattery>(CVector2D(100.0, 141.0), 10.0, 0.0);   // 41.0
  // The limit is inclusive: the battery at exactly 40.0 is taken, and the one at 41.0 is out of
  // reach.
  Press(100, 100);
  EXPECT_EQ(form->SelectedIndex(), 0);
  EXPECT_EQ(form->SelectedThing(), world().Things()[0].get());

  // Both now stand just beyond 40. The press finds nothing, and it also drops the selection made
  // before instead of keeping it.
  world().Things()[0]->PlaceAt({140.1, 100.0});
  world().Things()[1]->PlaceAt({100.0, 140.2});
  Press(100, 100);
  EXPECT_EQ(form->SelectedIndex(), -1);
  EXPECT_EQ(form->SelectedThing(), nullptr);

  // Equal distances: the earlier thing wins, whatever its size.
  world().Things()[0]->PlaceAt({130.0, 100.0});
  world().Things()[1]->PlaceAt({70.0, 100.0});
  Press(100, 100);
  EXPECT_EQ(form->SelectedIndex(), 0);
}

TEST_F(MainWindowTest, ClearAllWithASelectionLeavesDetailsInert) {
  world().Emplace<CBattery>(CVector2D(100.0, 100.0), 10.0, 0.0);
  Press(100, 100);
  ASSERT_EQ(form->SelectedIndex(), 0);
  Click(form->ButtonClearAll);
  EXPECT_TRUE(world().Things().empty());
  EXPECT_EQ(form->SelectedIndex(), -1);
  EXPECT_TRUE(form->selected.IsNull()) << "the repaint clears a selection that left";
  Click(form->ButtonThingDetails);
  EXPECT_TRUE(form->findChildren<TFormThing*>().empty());

  // A gone thing also leaves " Details" inert before any repaint, even with
  // a new thing where it stood.
  world().Emplace<CBattery>(CVector2D(100.0, 100.0), 10.0, 0.0);
  Press(100, 100);
  // Clears the world behind the form's back, with no repaint to drop the selection. The new
  // battery has the same index and place as the old one, so neither can be used to tell whether
  // the selected thing still exists.
  world().ClearAll();
  world().Emplace<CBattery>(CVector2D(100.0, 100.0), 10.0, 0.0);
  form->ButtonThingDetailsClick();
  EXPECT_TRUE(form->findChildren<TFormThing*>().empty());
}

TEST_F(MainWindowTest, TheSelectionStaysWithItsThingWhenEarlierOnesLeave) {
  world().Emplace<CBattery>(CVector2D(50.0, 50.0), 10.0, 0.0);
  world().Emplace<CBattery>(CVector2D(80.0, 50.0), 10.0, 0.0);
  CThing* bot = world().Emplace<CPrey>(CVector2D(200.0, 100.0), kBotRadius, 0.0);
  world().Emplace<CBattery>(CVector2D(230.0, 100.0), 10.0, 0.0);
  // The bot is third in the list, with a battery on either side of it, so the removal of an
  // earlier thing shifts both the bot and its neighbour.
  Press(200, 100);
  ASSERT_EQ(form->SelectedThing(), bot);
  ASSERT_EQ(form->SelectedIndex(), 2);

  // An energy source listed earlier dies and is removed.
  world().Things()[0]->energy = 0.0;
  // The list closes up: the bot goes from index 2 to 1, and the battery behind it from 3 to 2. A
  // selection kept as a bare index would now point at that battery.
  ASSERT_TRUE(world().RemoveFirstDead());
  form->RepaintWorld();
  EXPECT_EQ(form->SelectedThing(), bot) << "not the neighbour that took its index";
  EXPECT_EQ(form->SelectedIndex(), 1);
  Click(form->ButtonThingDetails);
  const auto inspectors = form->findChildren<TFormThing*>();
  ASSERT_EQ(inspectors.size(), 1);
  // The inspector has to open on the selected thing itself, not on whatever stands at the index it
  // had when it was clicked.
  EXPECT_EQ(inspectors[0]->InspectedThing(), bot);

  // Once the bot itself leaves, nothing is selected.
  bot->energy = 0.0;
  ASSERT_TRUE(world().RemoveFirstDead());
  form->RepaintWorld();
  EXPECT_EQ(form->SelectedThing(), nullptr);
  EXPECT_TRUE(form->selected.IsNull());
}

TEST_F(MainWindowTest, AddSkywiresStandsTwoWiresAtThirdsOfTheWindow) {
  // Leaves any maximized state first, so that the resize takes effect.
  form->showNormal();
  form->resize(942, 592);
  const QRect outer = form->frameGeometry();
  Click(form->ButtonManyBarriers);
  const std::vector<CVector2D> wires = Locations(world(), ttPLine);
  ASSERT_EQ(wires.size(), 2u);
  // Measured on the outer frame, title bar and borders included; 113 is the height of the tool
  // panel.
  const double y = outer.height() - 113;
  EXPECT_EQ(wires[0], CVector2D(outer.width() / 3, y));
  // The third is cut to a whole number before it is doubled: a width of 944 gives 314 and 628,
  // where two thirds taken at once would give 629.
  EXPECT_EQ(wires[1], CVector2D(2 * (outer.width() / 3), y));
  // A window manager may add a frame or refuse the size, so the fixed numbers are checked just
  // when the frame came out as asked: 942 / 3 = 314 and 592 - 113 = 479.
  if (outer.size() == QSize(942, 592)) {
    EXPECT_EQ(wires[0], CVector2D(314, 479));
  }
}

TEST_F(MainWindowTest, FasterRunsFiftyIterationsPerTimerEvent) {
  const std::uint32_t tick = world().tick;
  const int steps = world().step_count;
  form->Timer1Timer();
  EXPECT_EQ(world().tick, tick + 1);
  EXPECT_EQ(world().step_count, steps + 1);
  Click(form->CheckBoxDrawFaster);
  form->Timer1Timer();
  // One iteration from the plain event and fifty from the fast one make 51.
  EXPECT_EQ(world().tick, tick + 51);
  EXPECT_EQ(world().step_count, steps + 51);
}

TEST_F(MainWindowTest, PausedTheTickCountsButNothingRuns) {
  Click(form->SpeedButtonRun);
  ASSERT_FALSE(form->SpeedButtonRun->isChecked());
  Click(form->CheckBoxDrawFaster);
  world().Emplace<CBattery>(CVector2D(100.0, 100.0), 10.0, 0.0);
  const double energy = world().Things()[0]->energy;
  const std::uint32_t tick = world().tick;
  const int steps = world().step_count;
  const int points = form->Form1->Series(1)->count();
  // Twenty events of fifty iterations pass ten multiples of 100, so a sample or a top-up that
  // ignored the pause would show.
  for (int i = 0; i < 20; ++i) form->Timer1Timer();  // 1000 iterations
  EXPECT_EQ(world().tick, tick + 1000);
  EXPECT_EQ(world().step_count, steps);
  EXPECT_EQ(world().Things().size(), 1u) << "no top-up";
  EXPECT_EQ(world().Things()[0]->energy, energy);
  EXPECT_EQ(form->Form1->Series(1)->count(), points) << "no statistics sample";

  // "Single Step" steps once and leaves the tick alone.
  Click(form->ButtonSingleStep);
  EXPECT_EQ(world().step_count, steps + 1);
  EXPECT_EQ(world().tick, tick + 1000);

  // Running again, the hooks go on from the current tick.
  Click(form->SpeedButtonRun);
  // Counted from 0, these are ticks 1000 to 1049, and 1000 is the sampling tick among them. The
  // steps add up to 51 because of the single step taken while paused.
  form->Timer1Timer();
  EXPECT_EQ(world().step_count, steps + 51);
  EXPECT_EQ(form->Form1->Series(1)->count(), points + 1) << "one multiple of 100 among 50 ticks";
}

TEST_F(MainWindowTest, SwitchesReachTheDriverAndTheWorld) {
  Click(form->CheckBoxDrawSonar);
  EXPECT_FALSE(world().draw_sonar);
  Click(form->CheckBoxDrawSonar);
  EXPECT_TRUE(world().draw_sonar);
  // Each box gets one click, so each switch ends opposite to its start: prey and hunters begin
  // off, batteries on.
  Click(form->CheckBoxAutoPopPrey);
  Click(form->CheckBoxAutoPopHunters);
  Click(form->CheckBoxAutoPopBatts);
  const DriverControls& c = form->driver().controls;
  EXPECT_TRUE(c.auto_pop_bots);
  EXPECT_TRUE(c.auto_pop_adversaries);
  EXPECT_FALSE(c.auto_pop_nrg);
  EXPECT_TRUE(c.run);

  WriteFile(dir / "tableFile.txt", "x");
  // Going over to the classical mode removes the table file as well, and the two mode buttons
  // exclude each other.
  Click(form->CRButton);
  EXPECT_EQ(world().reward_mode, rmClassical);
  EXPECT_FALSE(form->PBRButton->isChecked());
  EXPECT_FALSE(std::filesystem::exists(dir / "tableFile.txt"));
  Click(form->PBRButton);
  EXPECT_EQ(world().reward_mode, rmPatternBased);
}

TEST_F(MainWindowTest, HiddenCommandsAreOfferedInTheMenu) {
  QMenu* menu = form->menuBar()->findChild<QMenu*>("MenuExtras");
  ASSERT_NE(menu, nullptr);
  QAction* test = nullptr;
  QAction* board = nullptr;
  for (QAction* a : menu->actions()) {
    if (a->text() == "Test") test = a;
    if (a->text() == "BlackBoard") board = a;
  }
  ASSERT_NE(test, nullptr);
  ASSERT_NE(board, nullptr);
  // The entry has to do the work of the hidden button; the file that appears in the window's
  // folder proves that it ran.
  test->trigger();
  EXPECT_EQ(ReadLines(dir / "sensor_data.tab").size(), 208u);
}

namespace {

// Ages that do not depend on how fast the test runs.
class FixedClock final : public Clock {
 public:
  // With the time held at 1000, an age is 1000 less the birth time: a bot born at 990 is 10 old.
  std::int64_t NowSeconds() const override { return 1000; }
};

}  // namespace

TEST_F(MainWindowTest, TopAgesAreShownEveryTwentyRunningTicks) {
  world().UseClock(std::make_unique<FixedClock>());
  form->CheckBoxAutoPopBatts->setChecked(false);
  // The ages are 10, 3, 1 and 7, out of order on purpose: the read-out has to sort them and keep
  // the top three, so 1 is left out.
  for (auto [x, born] : {std::pair{100, 990}, {300, 997}, {500, 999}, {700, 993}})
    world().Emplace<CPrey>(CVector2D(x, 100), 13.0, 0.0)->birth_time = born;
  world().Emplace<CHunter>(CVector2D(400, 400), 19.0, 0.0)->birth_time = 980;
  // A text no read-out would give, so the first update can be told from no update.
  form->EditTopPrey->setText("stale");
  for (int i = 0; i < 19; ++i) form->Timer1Timer();  // ticks 0 … 18: the first read-out
  EXPECT_EQ(form->EditTopPrey->text(), "10, 7, 3");
  EXPECT_EQ(form->EditTopHunters->text(), "20");
  world().ClearAll();
  // The world is empty by now, but 19 is no multiple of 20, so the old text must stay until the
  // next tick clears it.
  form->Timer1Timer();  // tick 19
  EXPECT_EQ(form->EditTopPrey->text(), "10, 7, 3");
  form->Timer1Timer();  // tick 20
  EXPECT_EQ(form->EditTopPrey->text(), "");
  EXPECT_EQ(form->EditTopHunters->text(), "");
}

TEST_F(MainWindowTest, AFieldWithNoHeightKeepsTheSimulationGoing) {
  form->showNormal();
  // The panel alone takes 113 of the height, so nothing is left for the image.
  form->resize(600, 100);  // less than the tool panel
  // Lets pending events run, so the new size has reached the image and the field before the steps
  // begin.
  QTest::qWait(0);
  // Both things lie far below a field of height 0, and the wire is left of it too, so the steps
  // have to cope with places outside the field.
  world().Emplace<CBattery>(CVector2D(100.0, 1000.0), 10.0, 0.0);
  world().Emplace<CPowerLine>(CVector2D(-5.0, 1000.0), 16.0, 0.0);
  Click(form->CheckBoxDrawFaster);
  // Four events of fifty iterations; the count of 200 below shows that none was cut short.
  for (int i = 0; i < 4; ++i) form->Timer1Timer();
  EXPECT_EQ(form->Image1->height(), 0);
  EXPECT_EQ(world().field_height, 0);
  EXPECT_EQ(world().step_count, 200);
}

// The old swarm files go on the window's own thread, with the progress in
// the status bar; a window that closes before the end leaves the rest
// aside, whole, and the next one finishes it.
TEST_F(MainWindowTest, StartUpEmptiesTheOldLearningFolderWhileTheWindowRuns) {
  namespace fs = std::filesystem;
  TempDir other;
  const fs::path folder = other / "Learning_Output";
  fs::create_directories(folder);
  // So many files that the work is still going on when the first window is checked and destroyed.
  for (int i = 1; i <= 5000; ++i) WriteFile(folder / ("SwarmFile_" + std::to_string(i) + ".txt"), "old");
  // Not a swarm file: it has to be in the folder again once the work is over.
  WriteFile(folder / "notes.dat", "keep");
  const fs::path aside = other / "Learning_Output.emptying-1";
  {
    TFormMain stopped(other.path());
    // Stops the simulation's timer. The emptying must go on without it, as the second window
    // shows.
    stopped.Timer1->stop();
    EXPECT_TRUE(fs::is_directory(aside));
    EXPECT_TRUE(stopped.statusBar()->currentMessage().startsWith("Emptying the old Learning_Output"));
  }
  TFormMain fresh(other.path());
  fresh.Timer1->stop();
  // Waiting this way keeps the event loop turning, which the emptying needs because it runs on
  // this same thread; a plain sleep would stall it.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !fs::exists(aside); }, 30000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return fresh.statusBar()->currentMessage() == "Emptied the old Learning_Output"; },
                              5000))
      << fresh.statusBar()->currentMessage().toStdString();
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(other.path())) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  // No folder set aside may remain, so the exact list of names is compared, not just the presence
  // of the two wanted.
  EXPECT_EQ(left, (std::vector<std::string>{"Learning_Output", "statistics.txt"}));
  left.clear();
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"notes.dat"});
  EXPECT_FALSE(fresh.world().output_failure.has_value());
}

// A stop request that comes while a dialog holds the window cancels the
// dialog, so the code that opened it returns, and then closes the window as
// the user would: the best bot is saved.
TEST_F(MainWindowTest, AStopCancelsTheDialogsAndClosesTheWindow) {
  // A bot that has reproduced gives the closing window a best bot to save.
  world().Emplace<CPrey>(CVector2D(100, 100), 13.0, 0.0)->num_times_reproduced = 2;
  // Queued before exec() and run by the dialog's own event loop, since exec() does not return
  // until the box is closed.
  QTimer::singleShot(0, form.get(), [this] { CloseForStop(form.get()); });
  QMessageBox box(QMessageBox::Question, "Open", "Which file?", QMessageBox::Ok, form.get());
  EXPECT_EQ(box.exec(), QDialog::Rejected);
  QFileDialog native_hidden(form.get());
  // Sets the modal attribute without showing the dialog, which is the state of a QFileDialog while
  // the platform's own dialog is on screen. A search for visible dialogs alone would miss it.
  native_hidden.setAttribute(Qt::WA_ShowModal);
  bool rejected = false;
  QObject::connect(&native_hidden, &QDialog::rejected, [&rejected] { rejected = true; });
  CloseForStop(form.get());
  EXPECT_TRUE(rejected) << "a native dialog's hidden QDialog runs modal";
  // The closing may need the event loop, so the window is waited for instead of being checked at
  // once.
  EXPECT_TRUE(QTest::qWaitFor([this] { return !form->isVisible(); }, 5000));
  EXPECT_FALSE(ReadFile(dir / "best_prey.txt").empty());
}

TEST_F(MainWindowTest, CloseSavesAndDestructionPrunes) {
  world().Emplace<CPrey>(CVector2D(100, 100), 13.0, 0.0)->num_times_reproduced = 2;
  std::filesystem::create_directories(dir / "Learning_Output");
  // Written after the window was made, so it is not among the old files dealt with at start-up;
  // its removal belongs to the end of the window's life.
  WriteFile(dir / "Learning_Output" / "SwarmFile_1.txt", "short\r\n");
  form->close();
  // Closing and destroying are separate steps and both are needed here. After this line neither
  // `form` nor `world()` may be used.
  form.reset();
  EXPECT_FALSE(std::filesystem::exists(dir / "Learning_Output" / "SwarmFile_1.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir / "statistics.txt"));
  EXPECT_FALSE(ReadFile(dir / "best_prey.txt").empty()) << "the bot that reproduced most";
}

// An output failure is shown once, in a message box and the status line;
// the run pauses and the world stays as it is.
TEST_F(MainWindowTest, AnOutputFailureIsShownOnceAndPausesTheRun) {
  TempDir other;
  WriteFile(other / "target", "keep");
  // The link stands where the statistics file should go. The window must refuse to write through
  // it, so the target keeps its text.
  std::filesystem::create_symlink(other / "target", other / "statistics.txt");
  TFormMain fresh(other.path());
  // From here the ticks come only from the calls below, so the moment at which the box appears is
  // exact.
  fresh.Timer1->stop();
  const auto boxes = [&] { return fresh.findChildren<QMessageBox*>("OutputFailureBox"); };
  EXPECT_TRUE(boxes().isEmpty());  // shown by the window's first tick, not before
  fresh.Timer1Timer();
  ASSERT_EQ(boxes().size(), 1);
  const QString what = QString::fromStdString((other / "statistics.txt").string()) + ": is a symbolic link";
  EXPECT_TRUE(boxes()[0]->text().startsWith(what)) << boxes()[0]->text().toStdString();
  // Asks whether the label would show if its window did; isVisible() would be false for a window
  // that has not been shown.
  EXPECT_TRUE(fresh.LabelOutputStatus->isVisibleTo(&fresh));
  EXPECT_TRUE(fresh.LabelOutputStatus->text().endsWith(what)) << fresh.LabelOutputStatus->text().toStdString();
  EXPECT_FALSE(fresh.SpeedButtonRun->isChecked());
  EXPECT_FALSE(fresh.driver().controls.run);
  // The failure is handled before the tick's iteration, so not even one step is taken and the ten
  // starting sources are untouched.
  EXPECT_EQ(fresh.world().step_count, 0);
  EXPECT_EQ(fresh.world().Things().size(), 10u);
  EXPECT_EQ(ReadFile(other / "target"), "keep");

  // Shown once: running on drops the file's rows without a second box, and
  // the same failure again does not stop the run.
  fresh.SpeedButtonRun->setChecked(true);
  // Long enough to pass tick 100, a sampling tick, at which the statistics file would get a row.
  for (int i = 0; i < 150; ++i) fresh.Timer1Timer();
  fresh.world().ReportOutputFailure({(other / "statistics.txt").string(), "is a symbolic link"});
  fresh.Timer1Timer();
  EXPECT_EQ(boxes().size(), 1);
  EXPECT_TRUE(fresh.SpeedButtonRun->isChecked());
  EXPECT_GT(fresh.world().step_count, 100);
  // Another one does.
  fresh.world().ReportOutputFailure({"Learning_Output/SwarmFile_1.txt", "No space left on device"});
  fresh.Timer1Timer();
  EXPECT_EQ(boxes().size(), 2);
  EXPECT_FALSE(fresh.SpeedButtonRun->isChecked());
}

TEST_F(MainWindowTest, AFailureDuringTheRunPausesIt) {
  // A folder in the place of the output file makes opening it for writing fail, whatever the
  // user's rights.
  std::filesystem::create_directory(dir / "sensor_data.tab");
  Click(form->SpeedButtonAddBot);
  Press(200, 200);
  // One good tick first, to show that the run goes on normally until the command fails.
  form->Timer1Timer();
  ASSERT_TRUE(form->SpeedButtonRun->isChecked());
  const std::size_t things = world().Things().size();
  form->Button1Click();  // "Test"
  // The pause and the box are there as soon as the command returns, with no further tick in
  // between.
  EXPECT_FALSE(form->SpeedButtonRun->isChecked());
  EXPECT_EQ(form->findChildren<QMessageBox*>("OutputFailureBox").size(), 1);
  EXPECT_NE(form->LabelOutputStatus->text().indexOf("sensor_data.tab: Is a directory"), -1);
  const int steps = world().step_count;
  form->Timer1Timer();
  EXPECT_EQ(world().step_count, steps);  // paused
  EXPECT_EQ(world().Things().size(), things);
}
