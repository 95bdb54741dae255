/*
 * A small side window that rewrites its memo from the world once a second while its timer runs. It
 * keeps only a reference to the world, which must therefore outlive the window.
 */
#include "CBlackBoard.h"

#include <QCloseEvent>
#include <QPlainTextEdit>

#include "Controls.h"
#include "bot/FeatureText.h"

TBlackBoardForm::TBlackBoardForm(QWidget* owner, const World& world)
    : QWidget(owner, Qt::Window | Qt::WindowStaysOnTopHint), world_(world) {
  setObjectName(QStringLiteral("BlackBoardForm"));
  setWindowTitle(QStringLiteral("BlackBoardForm"));
  setAttribute(Qt::WA_DeleteOnClose);
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(11);
  setFont(font);
  PlaceWindow(this, 815, 2, 209, 138);
  BlackBoardMemo = PlaceMemo(this, "BlackBoardMemo", 8, 8, 185, 89);
  BlackBoardMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(1000);
  // Only connected here: the memo stays empty until the timer is started and first fires, or
  // Timer1Timer is called directly.
  connect(Timer1, &QTimer::timeout, this, &TBlackBoardForm::Timer1Timer);
}

void TBlackBoardForm::Timer1Timer() { SetMemoText(BlackBoardMemo, BlackBoardText(world_)); }

void TBlackBoardForm::closeEvent(QCloseEvent* event) {
  // Deletion on close is deferred, so a running timer could still fire before it.
  Timer1->stop();
  QWidget::closeEvent(event);
}
