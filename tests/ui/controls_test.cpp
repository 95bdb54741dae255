// The speed choice, the status bar, the shortcuts, what the window
// remembers, dialogs above the side windows and the one form of a failed
// save.

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <filesystem>

#include "Dialogs.h"
#include "Mounts.h"
#include "StatusBar.h"
#include "UiFixture.h"
#include "bot/Prey.h"
#include "charting1.h"
#include "environment/Battery.h"
#include "environment/EnergySupply.h"
#include "environment/Hunter.h"
#include "formthing1.h"

namespace {

// Drives a real main window through its widgets, actions and keys, then checks the world, the
// labels, the files and the messages that result. Commands that ask for a file get the path in
// answer, and the failure messages they would show collect in failures. A test therefore sets
// answer before it triggers a command and reads failures after it. World changes made directly by
// a test reach the labels through a timer event or a repaint.
class ControlsTest : public MainWindowTest {
 protected:
  // A missing action ends this helper only, not the test that called it: the failure is recorded
  // and the caller goes on.
  void Trigger(QObject* owner, const char* action) {
    QAction* a = owner->findChild<QAction*>(action);
    ASSERT_NE(a, nullptr) << action;
    a->trigger();
  }
  QString Text(const char* label) { return form->findChild<QLabel*>(label)->text(); }
  QString Path(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

  QString answer;
  std::vector<QString> failures;
  // Both handlers capture this and look at the members when called, so a new answer takes effect
  // at the next request. The members they use are declared first and so outlive them.
  DialogStandIn stand_in{[this](const FileRequest&) { return answer; },
                         [this](const QString&, const QString& text) { failures.push_back(text); }};
};

}  // namespace

TEST_F(ControlsTest, TheSpeedChoiceSetsTheStepsOfATimerEventAndFollowsFaster) {
  QComboBox* speed = form->ComboBoxSpeed;
  QStringList choices;
  for (int i = 0; i < speed->count(); ++i) choices << speed->itemText(i);
  EXPECT_EQ(choices, (QStringList{"1", "2", "5", "10", "50", "200", "max"}));
  EXPECT_EQ(form->StepsPerTick(), 1);

  struct Case {
    int steps;
    bool faster;
  };
  // The order switches the "Faster" box off, on and off again, and ends at 1, the choice the
  // clicks below start from.
  for (const Case c : {Case{200, false}, Case{5, false}, Case{50, true}, Case{1, false}}) {
    form->SetStepsPerTick(c.steps);
    EXPECT_EQ(form->CheckBoxDrawFaster->isChecked(), c.faster) << c.steps;
    // The world goes on counting from case to case, so each case compares differences: 200 steps
    // must add 200 to both counters.
    const std::uint32_t tick = world().tick;
    const int steps = world().step_count;
    form->Timer1Timer();
    EXPECT_EQ(world().tick - tick, static_cast<std::uint32_t>(c.steps));
    EXPECT_EQ(world().step_count - steps, c.steps);
  }
  // "Faster" is the choice of 50 and back.
  Click(form->CheckBoxDrawFaster);
  EXPECT_EQ(form->StepsPerTick(), 50);
  Click(form->CheckBoxDrawFaster);
  EXPECT_EQ(form->StepsPerTick(), 1);

  // As fast as it goes: the timer fires whenever the loop is free, and each
  // event steps for a while before its one paint.
  form->SetStepsPerTick(TFormMain::kAsFastAsItGoes);
  EXPECT_EQ(form->Timer1->interval(), 0);
  EXPECT_FALSE(form->CheckBoxDrawFaster->isChecked());
  world().Emplace<CPrey>(CVector2D(100, 100), kBotRadius, 0.0);
  // "max" has no fixed number of steps, so the checks are bounds: the event lasts at least the
  // paint gap and takes more than one step.
  const int before = world().step_count;
  QElapsedTimer took;
  took.start();
  form->Timer1Timer();
  EXPECT_GE(took.elapsed(), TFormMain::kFastestPaintGapMs);
  EXPECT_GT(world().step_count - before, 1);
  // Leaving "max" must also bring back a real interval, not the 0 set above.
  form->SetStepsPerTick(10);
  EXPECT_EQ(form->Timer1->interval(), 100);
}

TEST_F(ControlsTest, TheStatusBarShowsTickCountsSwarmsAndZoom) {
  world().Emplace<CPrey>(CVector2D(100, 100), kBotRadius, 0.0);
  CThing* mate = world().Emplace<CPrey>(CVector2D(300, 100), kBotRadius, 0.0);
  world().Emplace<CHunter>(CVector2D(500, 300), kHunterRadius, 0.0);
  world().Emplace<CBattery>(CVector2D(50, 300), kBatteryRadius, 0.0);
  form->CheckBoxAutoPopBatts->setChecked(false);  // no top-up at tick 0
  form->Timer1Timer();
  // Set by hand after the step, so no step runs between this and the check; the repaint brings it
  // to the label.
  mate->swarm_state = ssInSwarm;
  form->RepaintWorld();
  EXPECT_EQ(Text("StatusTick"), QStringLiteral("Tick %1").arg(world().tick));
  // Two prey, one hunter and one battery were placed, each counted under its own heading.
  EXPECT_EQ(Text("StatusThings"), "Bots 2  Adv. 1  NRG 1  Wires 0");
  EXPECT_EQ(Text("StatusSwarms"), "In swarms 1");
  EXPECT_EQ(Text("StatusZoom"), "100 %");
  form->SetZoomShown(2.5);
  EXPECT_EQ(Text("StatusZoom"), "250 %");
}

TEST_F(ControlsTest, AddBestBotAndTestSayWhatTheyDid) {
  Click(form->SpeedButtonAddBestPrey);
  // The click above only picks the tool; this press on the field places the bot, and the missing
  // file is reported then.
  Press(200, 200);
  EXPECT_EQ(world().Things().size(), 1u) << "a bot all the same, with the usual parameters";
  EXPECT_TRUE(form->statusBar()->currentMessage().startsWith("No best bot saved yet (" + Path(dir / "best_prey.txt") + " cannot be read)"))
      << form->statusBar()->currentMessage().toStdString();
  Trigger(form.get(), "ActionTest");
  EXPECT_EQ(form->statusBar()->currentMessage(),
            "Test: wrote 200 synthetic sensor observations to " + Path(dir / "sensor_data.tab"));
}

TEST_F(ControlsTest, ShortcutsRunTheCommands) {
  form->activateWindow();
  // Qt delivers shortcuts only to an active window, so without this wait the keys below could be
  // lost.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  ASSERT_TRUE(form->SpeedButtonRun->isChecked());
  QTest::keyClick(form.get(), Qt::Key_Space);
  EXPECT_FALSE(form->SpeedButtonRun->isChecked());
  QTest::keyClick(form.get(), Qt::Key_Space);
  EXPECT_TRUE(form->SpeedButtonRun->isChecked());
  const int steps = world().step_count;
  QTest::keyClick(form.get(), Qt::Key_Period);
  EXPECT_EQ(world().step_count, steps + 1);

  // The world must not be empty, or the doubled count checked after opening the scenario would be
  // 0 either way.
  world().Emplace<CBattery>(CVector2D(50, 300), kBatteryRadius, 0.0);
  struct Case {
    Qt::KeyboardModifiers modifiers;
    Qt::Key key;
    const char* file;
  };
  for (const Case& c : {Case{Qt::ControlModifier, Qt::Key_S, "keys.scn"},
                        Case{Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_S, "keys.checkpoint"},
                        Case{Qt::ControlModifier, Qt::Key_P, "keys.png"}}) {
    answer = Path(dir / c.file);
    QTest::keyClick(form.get(), c.key, c.modifiers);
    EXPECT_TRUE(std::filesystem::exists(dir / c.file)) << c.file;
  }
  const std::size_t things = world().Things().size();
  answer = Path(dir / "keys.scn");
  QTest::keyClick(form.get(), Qt::Key_O, Qt::ControlModifier);
  // Opening a scenario adds its things to those already there: a world of 1 thing becomes 2.
  EXPECT_EQ(world().Things().size(), 2 * things);
  answer = Path(dir / "keys.checkpoint");
  QTest::keyClick(form.get(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
  // Opening a checkpoint replaces the world instead, so the count falls back from 2 to the 1 it
  // was saved with.
  EXPECT_EQ(world().Things().size(), things);
  // The message is evaluated only when the check fails, and then the list has a first element.
  EXPECT_TRUE(failures.empty()) << failures[0].toStdString();

  // Comes last because it closes the window that the other keys need.
  QTest::keyClick(form.get(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(form->isVisible()) << "Ctrl+Q closes the window";
}

TEST_F(ControlsTest, EveryPanelControlHasATooltip) {
  // Direct children only: a compound control has inner widgets of its own, which are not expected
  // to carry a tooltip.
  for (QWidget* w : form->Panel1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (w == form->LabelOutputStatus) continue;  // a message, shown only on a failure
    EXPECT_FALSE(w->toolTip().isEmpty()) << w->objectName().toStdString();
  }
}

// Every failed save names the file the user chose and the system's reason,
// in one form, and never a temporary file of its own.
TEST_F(ControlsTest, EveryFailedSaveHasOneMessageForm) {
  world().Emplace<CBattery>(CVector2D(50, 300), kBatteryRadius, 0.0);
  form->RepaintWorld();
  // Folders that bear the very names to be saved to, so that the target exists but cannot be
  // replaced by a file.
  std::filesystem::create_directories(dir / "taken.scn");
  std::filesystem::create_directories(dir / "taken.checkpoint");
  TestMount read_only(dir / "ro", "64k", true);
  struct Case {
    const char* action;
    bool charts;
    std::filesystem::path file;
    const char* reason;
  };
  // The folder "none" is never made, so any save into it fails for want of a parent folder.
  std::vector<Case> cases = {
      {"ActionSaveScenario", false, dir / "none" / "x.scn", "No such file or directory"},
      {"ActionSaveWorld", false, dir / "none" / "x.checkpoint", "No such file or directory"},
      {"ActionSavePicture", false, dir / "none" / "x.png", "No such file or directory"},
      {"ActionSaveChart", true, dir / "none" / "x.png", "No such file or directory"},
      {"ActionExportData", true, dir / "none" / "x.tsv", "No such file or directory"},
      {"ActionSaveScenario", false, dir / "taken.scn", "is a folder"},
      {"ActionSaveWorld", false, dir / "taken.checkpoint", "is a folder"},
  };
  // The mount may not be possible where the tests run; the read-only cases join the list only if
  // it is there.
  if (read_only.mounted())
    for (const char* action : {"ActionSaveScenario", "ActionSaveWorld", "ActionSavePicture"})
      cases.push_back({action, false, read_only.path() / "x", "Read-only file system"});
  for (const Case& c : cases) {
    // Emptied for each case, so that exactly one message must come from this save.
    failures.clear();
    answer = Path(c.file);
    // The chart actions belong to the chart window and the others to the main window. The cast
    // gives both branches of the choice one pointer type.
    Trigger(c.charts ? static_cast<QObject*>(form->Form1) : form.get(), c.action);
    // Must stop the test here, since the next line reads the first message.
    ASSERT_EQ(failures.size(), 1u) << c.action << " " << c.file;
    const QString& text = failures[0];
    // For the file /d/none/x.scn the text starts "/d/none/x.scn: cannot be written (", goes on
    // with the reason and ends with a bracket.
    EXPECT_TRUE(text.startsWith(answer + ": cannot be written (")) << text.toStdString();
    EXPECT_TRUE(text.endsWith(")")) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromLatin1(c.reason))) << text.toStdString();
    EXPECT_FALSE(text.contains(".tmp")) << text.toStdString();
  }
}

TEST_F(ControlsTest, DialogsOpenAboveTheStayOnTopSideWindows) {
  // A modal dialog's flags, read while it waits, then it is dismissed.
  const auto flags_of_next_dialog = [](auto open) {
    bool on_top = false, seen = false;
    // open() blocks until its dialog is closed, so the check is queued first and runs inside the
    // dialog's own event loop. The captured locals stay alive because open() returns before they
    // go.
    QTimer::singleShot(0, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      // Without a modal window seen stays false, and the check after open() reports it.
      if (modal == nullptr) return;
      seen = true;
      on_top = modal->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
      // Rejecting the dialog ends its event loop; without it open() would not return and the test
      // would hang.
      if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
    });
    open();
    EXPECT_TRUE(seen);
    return on_top;
  };
  const auto failure_box = [this] { ShowFailure(form.get(), "Save World", "x: cannot be written (y)"); };
  const auto file_dialog = [this] { AskFileName({form.get(), "Open World", Path(dir.path()), "All files (*)", false}); };
  const auto size_dialog = [this] { AskPictureSize(form.get(), "Save Chart", QSize(1600, 900)); };
  // Takes the place of the fixture's handlers, which would answer without opening a dialog whose
  // flags could be read.
  DialogStandIn real_dialogs{nullptr, nullptr};

  EXPECT_FALSE(flags_of_next_dialog(failure_box)) << "nothing to stay above";
  world().Emplace<CPrey>(CVector2D(100, 100), kBotRadius, 0.0);
  // Selects the bot just placed, so that the details window has a thing to show.
  Press(100, 100);
  form->ButtonThingDetailsClick();
  EXPECT_TRUE(flags_of_next_dialog(failure_box));
  EXPECT_TRUE(flags_of_next_dialog(file_dialog));
  // The details windows go first, so that the chart window alone accounts for the flag in the last
  // check.
  for (TFormThing* w : form->findChildren<TFormThing*>()) w->close();
  form->ButtonChartsClick();
  EXPECT_TRUE(flags_of_next_dialog(size_dialog));
}

TEST_F(ControlsTest, WhatTheWindowRemembersComesBackInTheNextSession) {
  // The settings of the tests live in a folder of their own.
  const QString store = QSettings(QSettings::IniFormat, QSettings::UserScope, "swarmfield", "swarmfield").fileName();
  // Guards the settings of whoever runs the tests: the store must lie under the temporary folder.
  EXPECT_TRUE(store.startsWith(QDir::tempPath())) << store.toStdString();

  world().Emplace<CBattery>(CVector2D(50, 300), kBatteryRadius, 0.0);
  std::filesystem::create_directories(dir / "scenarios");
  answer = Path(dir / "scenarios" / "one.scn");
  Trigger(form.get(), "ActionSaveScenario");
  answer = Path(dir / "w.checkpoint");
  Trigger(form.get(), "ActionSaveWorld");
  // Three more than the list holds, so the oldest entries must drop out and the size stay at the
  // limit.
  for (int i = 0; i < Settings::kRecentCount + 3; ++i) Settings::AddRecentFile({FileKind::Scenario, QStringLiteral("/x/%1.scn").arg(i)});
  // Added last, so it must come first in the list, ahead of the made-up paths.
  Settings::AddRecentFile({FileKind::Scenario, Path(dir / "scenarios" / "one.scn")});
  const std::vector<RecentFile> recent = Settings::RecentFiles();
  ASSERT_EQ(recent.size(), static_cast<std::size_t>(Settings::kRecentCount));
  EXPECT_EQ(recent[0], (RecentFile{FileKind::Scenario, Path(dir / "scenarios" / "one.scn")}));
  EXPECT_EQ(std::count_if(recent.begin(), recent.end(), [&](const RecentFile& f) { return f.path == recent[0].path; }), 1);
  // Each kind of file keeps its own last folder: the scenario went to "scenarios", the checkpoint
  // to the folder above it.
  EXPECT_EQ(Settings::LastFolder(FileKind::Scenario), Path(dir / "scenarios"));
  EXPECT_EQ(Settings::LastFolder(FileKind::World), Path(dir.path()));

  form->move(40, 30);
  form->resize(800, 500);
  // Read before the window closes, to compare with the window of the next session.
  const QRect geometry = form->geometry();
  form->close();
  auto next = std::make_unique<TFormMain>(dir.path());
  next->Timer1->stop();
  // Restored before the window is shown, so that it opens at the remembered size.
  ASSERT_TRUE(next->RestoreWindowState());
  next->show();
  // Only the size is compared; the window manager may place the window elsewhere.
  EXPECT_EQ(next->geometry().size(), geometry.size());
  // The recent list reopens a scenario from the File menu.
  QAction* first = next->MenuRecent->actions().value(0);
  // value(0) gives a null pointer for an empty menu, which this check catches before the action is
  // used.
  ASSERT_NE(first, nullptr);
  // In a Qt menu text the & makes the following character, here 1, the access key.
  EXPECT_EQ(first->text(), "&1 one.scn (scenario)");
  // Opening a scenario adds to the world, so it is cleared first; the one thing counted below is
  // then the saved battery.
  next->world().ClearAll();
  first->trigger();
  EXPECT_EQ(next->world().Things().size(), 1u);
}
