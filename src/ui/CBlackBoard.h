#pragma once
// The blackboard: table values of the oldest bots.

#include <QTimer>
#include <QWidget>

class QPlainTextEdit;
class World;

class TBlackBoardForm : public QWidget {
  Q_OBJECT

 public:
  TBlackBoardForm(QWidget* owner, const World& world);

  void Timer1Timer();

  QPlainTextEdit* BlackBoardMemo;
  QTimer* Timer1;  // started by the window that opens this one

 private:
  const World& world_;
};
