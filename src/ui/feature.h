#pragma once
// "Selected Bot Features": what one bot and its swarm mates perceive and do.

#include <QTimer>
#include <QWidget>
#include <functional>

#include "world/World.h"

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

 private:
  World& world_;
  std::function<void()> repaint_world_;
};
