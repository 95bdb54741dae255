#pragma once
// The blackboard: table values of the oldest bots.

#include <QTimer>
#include <QWidget>

class QCloseEvent;
class QPlainTextEdit;
class World;

class TBlackBoardForm : public QWidget {
  Q_OBJECT

 public:
  TBlackBoardForm(QWidget* owner, const World& world);

  void Timer1Timer();

  QPlainTextEdit* BlackBoardMemo;
  QTimer* Timer1;  // started by the window that opens this one

 protected:
  // A closed side window is gone: its timer stops now and the window is
  // deleted once control returns to the event loop.
  void closeEvent(QCloseEvent* event) override;

 private:
  const World& world_;
};
