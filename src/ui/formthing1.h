#pragma once
// The thing inspector: the live details of one thing, manual moves and "Kill".

#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "world/World.h"

class QCloseEvent;
class QPlainTextEdit;

class TFormThing : public QWidget {
  Q_OBJECT

 public:
  // `repaint_world` repaints the main window's world view at once.
  TFormThing(QWidget* owner, World& world, std::function<void()> repaint_world);

  // Binds the window to `thing` for good, and shows its details at once
  // rather than at the first tick of the timer.
  void Inspect(const CThing* thing);

  // The thing, or null once it has left the world.
  CThing* InspectedThing() const { return world_.Find(inspected); }

  void Timer1Timer();
  void ButtonKillClick();
  // The memo's text for the thing as it is now.
  void ShowDetails();
  void ButtonForwardClick() { Operate(&CThing::StepForward); }
  void ButtonBackwardClick() { Operate(&CThing::StepBackward); }
  void ButtonRotateLeftClick() { Operate(&CThing::RotateLeft); }
  void ButtonRotateRightClick() { Operate(&CThing::RotateRight); }
  void ButtonUpClick() { Operate(&CThing::NudgeUp); }
  void ButtonDownClick() { Operate(&CThing::NudgeDown); }
  void ButtonLeftClick() { Operate(&CThing::NudgeLeft); }
  void ButtonRightClick() { Operate(&CThing::NudgeRight); }

  QPlainTextEdit* Memo1;
  QTimer* Timer1;
  // A handle, not a pointer: the world may delete the thing at any step.
  ThingHandle inspected;

 protected:
  // A closed side window is gone: its timer stops now and the window is
  // deleted once control returns to the event loop.
  void closeEvent(QCloseEvent* event) override;

 private:
  void Operate(void (CThing::*operation)());
  QPushButton* AddButton(const char* name, const char* caption, int x, int y, int w, int h,
                         void (TFormThing::*handler)());

  World& world_;
  std::function<void()> repaint_world_;
};
