#pragma once
// "Selected Bot Features": what one bot and its swarm mates perceive and do.

#include <QTimer>
#include <QWidget>
#include <functional>

#include "world/World.h"

class QCloseEvent;
class QPlainTextEdit;

class TfeatureForm : public QWidget {
  Q_OBJECT

 public:
  TfeatureForm(QWidget* owner, World& world, std::function<void()> repaint_world);

  void Track(const CThing* thing) { tracked = ThingHandle(thing); }
  void Timer1Timer();

  QPlainTextEdit* featureMemo;
  QTimer* Timer1;  // started by the window that opens this one
  ThingHandle tracked;

 protected:
  // A closed side window is gone: its timer stops now and the window is
  // deleted once control returns to the event loop.
  void closeEvent(QCloseEvent* event) override;

 private:
  World& world_;
  std::function<void()> repaint_world_;
};
