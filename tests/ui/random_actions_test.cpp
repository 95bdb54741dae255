// A long session in a few seconds: thousands of seeded random actions on the
// main window and its side windows. Under the sanitizers this shows any
// touch of freed memory; here it checks that no closed window lives on.

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QWheelEvent>
#include <random>

#include "CBlackBoard.h"
#include "Dialogs.h"
#include "UiFixture.h"
#include "charting1.h"
#include "feature.h"
#include "formthing1.h"

namespace {

class RandomActionsTest : public MainWindowTest {
 protected:
  int Draw(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  // Anywhere in the field or a little beyond its edges.
  QPoint Somewhere() {
    const QSize s = image()->size();
    return {Draw(s.width() + 81) - 40, Draw(s.height() + 81) - 40};
  }
  std::vector<QWidget*> SideWindows() {
    std::vector<QWidget*> windows;
    for (QWidget* w : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (qobject_cast<TFormThing*>(w) || qobject_cast<TfeatureForm*>(w) ||
          qobject_cast<TBlackBoardForm*>(w))
        windows.push_back(w);
    return windows;
  }
  void Act() {
    switch (Draw(14)) {
      case 0:
      case 1:
        Press(Somewhere().x(), Somewhere().y(), Draw(5) == 0 ? Qt::RightButton : Qt::LeftButton);
        break;
      case 2: {  // a drag
        QPoint at = Somewhere();
        QTest::mousePress(image(), Qt::LeftButton, Qt::NoModifier, at);
        for (int i = Draw(12); i > 0; --i) {
          at += QPoint(Draw(61) - 30, Draw(61) - 30);
          QMouseEvent move(QEvent::MouseMove, at, image()->mapToGlobal(at), Qt::NoButton,
                           Qt::LeftButton, Qt::NoModifier);
          QApplication::sendEvent(image(), &move);
        }
        QTest::mouseRelease(image(), Qt::LeftButton, Qt::NoModifier, at);
        break;
      }
      case 3: {  // any control of the panel, the hidden ones too
        const auto buttons = form->Panel1->findChildren<QAbstractButton*>();
        QAbstractButton* b = buttons[Draw(static_cast<int>(buttons.size()))];
        // "Faster" runs fifty steps a tick; it stays rare.
        if (b == form->CheckBoxDrawFaster && Draw(4) != 0) break;
        b->click();
        break;
      }
      case 4:
      case 5:
        form->Timer1Timer();
        break;
      case 6: {  // a side window acts, refreshes or closes
        const auto windows = SideWindows();
        if (windows.empty()) break;
        QWidget* w = windows[static_cast<std::size_t>(Draw(static_cast<int>(windows.size())))];
        const int what = Draw(4);
        if (what == 0) {
          ++closed_total;
          closed.emplace_back(w);
          w->close();
        } else if (what == 1) {
          const auto buttons = w->findChildren<QPushButton*>();
          if (!buttons.isEmpty()) buttons[Draw(static_cast<int>(buttons.size()))]->click();
        } else if (auto* i = qobject_cast<TFormThing*>(w)) {
          i->Timer1Timer();
        } else if (auto* f = qobject_cast<TfeatureForm*>(w)) {
          f->Timer1Timer();
        } else if (auto* b = qobject_cast<TBlackBoardForm*>(w)) {
          b->Timer1Timer();
        }
        break;
      }
      case 7:
        switch (Draw(5)) {
          case 0: form->ButtonThingDetailsClick(); break;
          case 1: form->featureButtonClick(); break;
          case 2: form->BlackBoardClick(); break;
          case 3: form->ButtonChartsClick(); break;
          default: form->Form1->close();
        }
        break;
      case 8: {  // down to nothing, up to more than the screen
        const int w = Draw(3) == 0 ? 1 : Draw(1300) + 1, h = Draw(3) == 0 ? 1 : Draw(900) + 1;
        form->resize(w, h);
        break;
      }
      case 9:
        if (Draw(3) == 0) Click(form->ButtonClearAll);
        break;
      case 10: {  // the File menu, with the dialogs answered here
        const char* actions[] = {"ActionSaveScenario", "ActionOpenScenario", "ActionSavePicture"};
        const int i = Draw(3);
        // Reopening a large save doubles the field; keep it small.
        if (i == 1 && world().Things().size() > 40) break;
        answer = QString::fromStdString((dir / (i == 2 ? "field.png" : "saved.scn")).string());
        form->findChild<QAction*>(actions[i])->trigger();
        break;
      }
      case 11: {  // a speed, or a shortcut of the window
        if (Draw(2) == 0) {
          // The big steps stay rare, as "Faster" does.
          const int choices[] = {1, 2, 5, 10, 50, 200, TFormMain::kAsFastAsItGoes};
          const int steps = choices[Draw(7)];
          if ((steps >= 50 || steps == TFormMain::kAsFastAsItGoes) && Draw(4) != 0) break;
          form->SetStepsPerTick(steps);
          break;
        }
        const char* keys[] = {"ActionRun", "ActionSingleStep", "ActionSaveScenario", "ActionSaveWorld",
                              "ActionOpenWorld", "ActionSavePicture"};
        const int i = Draw(6);
        answer = QString::fromStdString((dir / (i == 5 ? "keys.png" : i == 2 ? "keys.scn" : "keys.checkpoint")).string());
        QAction* a = form->findChild<QAction*>(keys[i]);
        ASSERT_FALSE(a->shortcut().isEmpty()) << keys[i];
        a->trigger();
        break;
      }
      case 12: {  // the view: a wheel, a middle-button drag, or a View command
        const int what = Draw(3);
        if (what == 0) {
          const QPoint at = Somewhere();
          const int notches = (Draw(2) == 0 ? 120 : -120) * (Draw(3) + 1);
          QWheelEvent wheel(at, image()->mapToGlobal(at), QPoint(), QPoint(0, notches), Qt::NoButton, Qt::NoModifier,
                            Qt::NoScrollPhase, false);
          QApplication::sendEvent(image(), &wheel);
        } else if (what == 1) {
          QPoint at = Somewhere();
          QTest::mousePress(image(), Qt::MiddleButton, Qt::NoModifier, at);
          for (int i = Draw(6); i > 0; --i) {
            at += QPoint(Draw(121) - 60, Draw(121) - 60);
            QMouseEvent move(QEvent::MouseMove, at, image()->mapToGlobal(at), Qt::NoButton, Qt::MiddleButton,
                             Qt::NoModifier);
            QApplication::sendEvent(image(), &move);
          }
          QTest::mouseRelease(image(), Qt::MiddleButton, Qt::NoModifier, at);
        } else {
          const char* actions[] = {"ActionZoomIn", "ActionZoomOut", "ActionFitWorld", "ActionActualSize",
                                   "ActionKeepThisSize", "ActionFollowWindow"};
          form->findChild<QAction*>(actions[Draw(6)])->trigger();
        }
        break;
      }
      default:
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
  }

  std::mt19937 rng{20261222};
  QString answer;
  std::vector<QPointer<QWidget>> closed;
  int closed_total = 0;
  DialogStandIn stand_in{[this](const FileRequest&) { return answer; },
                         [](const QString&, const QString&) {}};
};

}  // namespace

TEST_F(RandomActionsTest, ThousandsOfActionsLeaveNoClosedWindowAlive) {
  for (int i = 0; i < 4000; ++i) {
    Act();
    if (i % 100 == 99) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      for (const QPointer<QWidget>& w : closed) ASSERT_TRUE(w.isNull()) << "after action " << i;
      closed.clear();
      // Open side windows, the charts window and the main window: no more.
      int top_level = 0;
      for (QWidget* w : QApplication::topLevelWidgets()) top_level += w->isWindow() && !w->isHidden();
      int open = 1 + (form->Form1->isVisible() ? 1 : 0);
      for (QWidget* w : SideWindows()) open += w->isVisible();
      EXPECT_LE(top_level, open) << "after action " << i;
    }
  }
  EXPECT_TRUE(form->isVisible());
  EXPECT_GT(closed_total, 50) << "side windows were opened and closed";
}
