/*
 * Shows one thing's details, refreshed every second, with buttons that act on it. The window holds
 * a handle instead of a pointer and asks InspectedThing before each use, because the thing can
 * vanish between two events; the memo then says so and the buttons do nothing. Timer ticks and
 * Operate also ask for a repaint of the world.
 */
#include "formthing1.h"

#include <QCloseEvent>
#include <QPlainTextEdit>
#include <utility>

#include "Controls.h"
#include "bot/FeatureText.h"
#include "stats/ThingDetails.h"

TFormThing::TFormThing(QWidget* owner, World& world, std::function<void()> repaint_world)
    // A dialog border with the system menu (and so the close box) and the
    // help box. Naming one title-bar hint drops Qt's defaults, so all are named.
    : QWidget(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint |
                         Qt::WindowStaysOnTopHint),
      world_(world),
      repaint_world_(std::move(repaint_world)) {
  setObjectName(QStringLiteral("FormThing"));
  setWindowTitle(QStringLiteral("Thing"));
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(11);
  setFont(font);
  setAttribute(Qt::WA_DeleteOnClose);
  PlaceWindow(this, 284, 193, 313, 423);
  // A dialog border does not size.
  setFixedSize(313, 423);

  Memo1 = PlaceMemo(this, "Memo1", 24, 24, 281, 313);
  AddButton("ButtonKill", "Kill", 112, 0, 75, 17, &TFormThing::ButtonKillClick);
  AddButton("ButtonBackward", "Backward", 16, 344, 75, 25, &TFormThing::ButtonBackwardClick);
  AddButton("ButtonForward", "Forward", 96, 344, 75, 25, &TFormThing::ButtonForwardClick);
  AddButton("ButtonRotateLeft", "Rotate Left", 16, 368, 75, 25, &TFormThing::ButtonRotateLeftClick);
  AddButton("ButtonRotateRight", "Rotate Right", 96, 368, 75, 25,
            &TFormThing::ButtonRotateRightClick);
  AddButton("ButtonLeft", "<", 176, 352, 25, 25, &TFormThing::ButtonLeftClick);
  AddButton("ButtonUp", "^", 208, 344, 25, 25, &TFormThing::ButtonUpClick);
  AddButton("ButtonDown", "v", 208, 368, 25, 25, &TFormThing::ButtonDownClick);
  AddButton("ButtonRight", ">", 240, 352, 25, 25, &TFormThing::ButtonRightClick);

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, &TFormThing::Timer1Timer);
  // Runs from construction on, so Inspect is best called right away; the first tick comes a second
  // later and shows whatever the handle then finds.
  Timer1->start();
}

// Places a button on the window, its parent and so its owner, and connects its click to a member
// function of this form.
QPushButton* TFormThing::AddButton(const char* name, const char* caption, int x, int y, int w,
                                   int h, void (TFormThing::*handler)()) {
  auto* button = PlaceControl<QPushButton>(this, name, x, y, w, h);
  button->setText(QString::fromLatin1(caption));
  connect(button, &QPushButton::clicked, this, handler);
  return button;
}

// Shows the details at once instead of leaving the previous text up until the next tick.
void TFormThing::Inspect(const CThing* thing) {
  inspected = ThingHandle(thing);
  ShowDetails();
}

void TFormThing::ShowDetails() {
  if (const CThing* thing = InspectedThing())
    SetMemoText(Memo1, DetailsText(*thing));
  else
    SetMemoText(Memo1, kThingGoneText);
}

void TFormThing::Timer1Timer() {
  ShowDetails();
  repaint_world_();
}

void TFormThing::ButtonKillClick() {
  // Only the energy is set to 0; the thing is not removed here. No refresh follows either, so the
  // memo changes with the next tick.
  if (CThing* thing = InspectedThing()) thing->energy = 0.0;
}

// Runs one of the thing's own member functions on it, then repaints at once so that the effect
// shows without waiting for the timer.
void TFormThing::Operate(void (CThing::*operation)()) {
  CThing* thing = InspectedThing();
  if (thing == nullptr) return;
  (thing->*operation)();
  repaint_world_();
}

void TFormThing::closeEvent(QCloseEvent* event) {
  Timer1->stop();
  QWidget::closeEvent(event);
}
