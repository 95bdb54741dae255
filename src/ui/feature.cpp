/*
 * Keeps a text about one bot current while its window is open. Track stores only a handle, and
 * each timer tick looks it up in the world again, writes the memo and asks for a repaint of the
 * world. The constructor sets the timer to one second but leaves it stopped.
 */
#include "feature.h"

#include <QCloseEvent>
#include <QPlainTextEdit>
#include <utility>

#include "Controls.h"
#include "bot/FeatureText.h"

TfeatureForm::TfeatureForm(QWidget* owner, World& world, std::function<void()> repaint_world)
    : QWidget(owner, Qt::Window | Qt::WindowStaysOnTopHint),
      world_(world),
      repaint_world_(std::move(repaint_world)) {
  setObjectName(QStringLiteral("featureForm"));
  setWindowTitle(QStringLiteral("Selected Bot Features"));
  setAttribute(Qt::WA_DeleteOnClose);
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(11);
  setFont(font);
  PlaceWindow(this, 705, 0, 319, 275);
  featureMemo = PlaceMemo(this, "featureMemo", 8, 8, 297, 217);
  // A vertical scroll bar only: long lines wrap rather than scroll sideways.
  featureMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  featureMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, &TfeatureForm::Timer1Timer);
}

void TfeatureForm::Timer1Timer() {
  // Track does not refresh the memo, so a newly tracked bot's text appears with the next call of
  // this.
  SetMemoText(featureMemo, FeatureText(world_, world_.Find(tracked)));
  repaint_world_();
}

void TfeatureForm::closeEvent(QCloseEvent* event) {
  Timer1->stop();
  QWidget::closeEvent(event);
}
