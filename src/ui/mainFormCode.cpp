/*
 * Builds the main window of a field simulation and connects it to the world and to the driver that
 * steps it. A timer tick runs a batch of steps, reports a failed output write and then repaints;
 * painting draws the world into a bitmap, which the view shows zoomed and panned. Mouse events
 * pass from the image widget, converted to world points, to the tool that is down. Things are
 * remembered by handle and looked up again at use, since a step may remove them. The field either
 * follows the window's size or keeps its own, and sizing, painting and the adversaries' corner
 * depend on which. Construction order matters: controls first, then their connections, then the
 * driver, then the timer.
 */
#include "mainFormCode.h"

#include <QActionGroup>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QCursor>
#include <QFile>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <vector>

#include "CBlackBoard.h"
#include "Controls.h"
#include "Dialogs.h"
#include "StatusBar.h"
#include "bot/LearningDatabase.h"
#include "bot/LearningFiles.h"
#include "bot/LearningFolderSweep.h"
#include "bot/Prey.h"
#include "charting1.h"
#include "environment/Battery.h"
#include "environment/EnergySupply.h"
#include "environment/Hunter.h"
#include "environment/PowerLine.h"
#include "feature.h"
#include "formthing1.h"
#include "stats/SensorData.h"
#include "stats/Statistics.h"
#include "sim/Checkpoint.h"
#include "sim/Scenario.h"

namespace {

// The window as designed; start-up placement uses this size.
constexpr int kDesignWidth = 942;
constexpr int kDesignHeight = 592;
// The design height less this panel gives the driver its first field height: 592 - 113 = 479.
constexpr int kPanelHeight = 113;
// Nearer than this to a centre selects the thing.
constexpr double kSelectReach = 40.0;
// Spacing of the trails that dragging leaves.
constexpr double kBarrierDragSpacing = 32.0;
// The test is "farther than", so a pointer 20 units from the last source adds nothing and one at
// 21 does.
constexpr double kNrgDragSpacing = 20.0;

// Makes a button that stays down when pressed. It releases no other button by itself; that comes
// from the QButtonGroup it is put into, and "Run" is in none because it toggles alone.
QToolButton* SpeedButton(QWidget* parent, const char* name, const char* caption, int x, int y, int w,
                         int h, bool down) {
  auto* button = PlaceControl<QToolButton>(parent, name, x, y, w, h);
  button->setText(QString::fromLatin1(caption));
  button->setCheckable(true);
  button->setChecked(down);
  return button;
}

QPushButton* Button(QWidget* parent, const char* name, const char* caption, int x, int y, int w,
                    int h) {
  auto* button = PlaceControl<QPushButton>(parent, name, x, y, w, h);
  button->setText(QString::fromLatin1(caption));
  return button;
}

QCheckBox* CheckBox(QWidget* parent, const char* name, const char* caption, int x, int y, int w,
                    bool checked) {
  auto* box = PlaceControl<QCheckBox>(parent, name, x, y, w, 17);
  box->setText(QString::fromLatin1(caption));
  box->setChecked(checked);
  return box;
}

// A file of the output folder as the messages name it.
QString Shown(const std::filesystem::path& folder, const char* name) {
  return QString::fromStdString(ShownPath(folder, name));
}

// The speed choices, steps per timer event; "Faster" is the 50.
struct SpeedChoice {
  const char* caption;
  // Stored as the data of the speed box's item, which StepsPerTick reads back, so the caption can
  // be anything.
  int steps;
};
// The order here is the order in the box. A combo box selects the first item it receives, so the
// program starts at 1 step.
constexpr SpeedChoice kSpeeds[] = {{"1", 1},   {"2", 2},     {"5", 5},
                                   {"10", 10}, {"50", 50},   {"200", 200},
                                   {"max", TFormMain::kAsFastAsItGoes}};
// Has to be one of the values in kSpeeds: SetStepsPerTick looks it up there and changes nothing
// when it is missing.
constexpr int kFasterSteps = 50;

}  // namespace

TImage1::TImage1(QWidget* parent, TFormMain* owner) : QWidget(parent), owner_(owner) {
  setObjectName(QStringLiteral("Image1"));
  // Tells Qt that paintEvent covers the whole widget, so no background is erased before it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // A click gives it the keyboard, so that Space held over it pans.
  setFocusPolicy(Qt::ClickFocus);
}

// Two steps: FormPaint renders the world into the bitmap when that is due, then the bitmap is
// drawn through the view. With paints_only_when_asked the world is rendered on request alone, so
// an uncovered window shows the old picture again. Otherwise it is rendered unless ShowViewChange
// announced a mere zoom or pan.
void TImage1::paintEvent(QPaintEvent* /*event*/) {
  if (paints_only_when_asked ? world_asked_ : !view_only_) owner_->FormPaint();
  // Both marks count for one paint and are used up here.
  view_only_ = false;
  world_asked_ = false;
  QPainter painter(this);
  DrawFieldView(painter, bitmap, view);
}

void TImage1::resizeEvent(QResizeEvent* /*event*/) { owner_->FormResize(); }

// Asks for a paint that reuses the bitmap. update() queues it, so several changes in one go end in
// one paint.
void TImage1::ShowViewChange() {
  view_only_ = true;
  update();
}

// A pointer at (10.7, 20.2) counts as view pixel (10, 20), and that pixel is what the view
// converts.
CVector2D TImage1::WorldPoint(QPointF view_point) const {
  // Whole pixels of the view, as the tools always took them: at 100 % the
  // world point is the pixel itself.
  return view.ToWorld(QPointF(TruncToInt(view_point.x()), TruncToInt(view_point.y())));
}

// A press either starts a pan or goes to the tool, not both. pan_button_ remembers which button
// started the pan and doubles as the "panning" flag.
void TImage1::mousePressEvent(QMouseEvent* event) {
  const QPointF p = event->position();
  if (pan_button_ == Qt::NoButton &&
      (event->button() == Qt::MiddleButton || (event->button() == Qt::LeftButton && space_held_))) {
    pan_button_ = event->button();
    pan_from_ = p;
    setCursor(Qt::ClosedHandCursor);
    return;
  }
  // A second button pressed during a pan is swallowed, so it places or selects nothing.
  if (pan_button_ != Qt::NoButton) return;
  owner_->Image1MouseDown(event->button(), event->modifiers(), WorldPoint(p));
}

void TImage1::mouseMoveEvent(QMouseEvent* event) {
  const QPointF p = event->position();
  if (pan_button_ != Qt::NoButton) {
    // Moves by the distance since the last event, not since the press; that is why pan_from_
    // advances each time. The distance is in view pixels.
    owner_->PanView(p - pan_from_);
    pan_from_ = p;
    return;
  }
  owner_->Image1MouseMove(event->buttons(), event->modifiers(), WorldPoint(p));
}

void TImage1::mouseReleaseEvent(QMouseEvent* event) {
  // The button that began the pan ends it. With no pan under way pan_button_ is NoButton, which no
  // release carries, so ordinary releases stop here too.
  if (event->button() != pan_button_) return;
  pan_button_ = Qt::NoButton;
  // Space may have gone down or up during the pan, when SpaceHeld left the cursor alone; this sets
  // the cursor that fits now.
  SpaceHeld(space_held_);
}

void TImage1::wheelEvent(QWheelEvent* event) {
  // The raw angle, not yet a count of notches: 120 gives the exponent 1, 60 gives 0.5 and -120
  // gives -1, so a turn back undoes a turn forward. A purely horizontal scroll has 0 here and does
  // not zoom.
  const int notches = event->angleDelta().y();
  if (notches == 0) return;
  // 120 to a notch; touchpads send fractions of one.
  owner_->ZoomViewAbout(std::pow(FieldView::kZoomStep, notches / 120.0), event->position());
  event->accept();
}

bool TImage1::event(QEvent* event) {
  // Seen before any shortcut takes the key: Space may start a Run as well,
  // and is still known to be held for the drag.
  if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Repeats of a held key are skipped here and in keyReleaseEvent. Some platforms send release
    // and press pairs while a key is held, which would make the state and the cursor flicker.
    if (key->key() == Qt::Key_Space && !key->isAutoRepeat()) SpaceHeld(true);
  }
  // The event still takes its normal way, so the Space shortcut for "Run" keeps working.
  return QWidget::event(event);
}

void TImage1::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) SpaceHeld(false);
  QWidget::keyReleaseEvent(event);
}

void TImage1::focusOutEvent(QFocusEvent* event) {
  // Its release goes elsewhere now; a later press must not pan.
  SpaceHeld(false);
  QWidget::focusOutEvent(event);
}

// Records the state even during a pan but leaves the closed hand in place then; mousePressEvent
// reads space_held_ to decide whether a left press pans.
void TImage1::SpaceHeld(bool held) {
  space_held_ = held;
  if (pan_button_ != Qt::NoButton) return;
  if (held)
    setCursor(Qt::OpenHandCursor);
  else
    unsetCursor();
}

// A valid `field` gives the world a size of its own; a default QSize is invalid and leaves the
// field following the window. The members are initialised with the world first, as the driver is
// built on a reference to it.
TFormMain::TFormMain(const std::filesystem::path& output_dir, QWidget* parent, std::uint32_t seed,
                     const ModelParameters& model, QSize field, bool learning_database)
    : QMainWindow(parent),
      world_(std::make_unique<World>(seed)),
      driver_(*world_, output_dir, kDesignWidth, kDesignHeight - kPanelHeight) {
  setObjectName(QStringLiteral("FormMain"));
  setWindowTitle(QStringLiteral("FormMain"));
  setFont(FieldFont());
  resize(kDesignWidth, kDesignHeight);
  // BuildSpeedControl needs the panel and the "Faster" box from here, BuildShortcuts finds the
  // menu actions made here by name, and SetPanelToolTips needs the speed box as well, so it runs
  // last.
  BuildPanel();
  BuildSpeedControl();
  BuildStatusBar();
  // Made before the driver gets its listener, because StatisticsSampled appends to this window.
  Form1 = new TForm1(this);
  ConnectControls();
  BuildShortcuts();
  SetPanelToolTips();

  driver_.listener = this;
  // The parameters are in place before Construct runs with this world.
  world_->model = model;
  if (learning_database) UseLearningDatabase(*world_);
  if (field.isValid()) {
    // Start-up places its energy sources over this field, as the runner's.
    driver_.window_width = field.width();
    driver_.window_field_height = field.height();
    KeepFieldSize(field);
  }
  LearningFolderSweep sweep;
  // The driver borrows a local object for the length of Construct. The pointer is cleared before
  // the sweep is moved away, so that none is left to an object that goes out of scope.
  driver_.learning_sweep = &sweep;
  driver_.Construct();
  driver_.learning_sweep = nullptr;
  StartLearningSweep(std::move(sweep));
  selected = ThingHandle();
  versionNumber->setText(QString::fromLatin1(kVersionText));
  versionNumber->adjustSize();

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  // 100 ms makes ten ticks a second, which agrees with the speed box's first choice. The box's
  // handler changes the interval later and skips it while Timer1 is null.
  Timer1->setInterval(100);
  connect(Timer1, &QTimer::timeout, this, &TFormMain::Timer1Timer);
  Timer1->start();
}

// The order matters. The timer stops so that no step starts, and the listener goes so that Destroy
// cannot call back into a window being taken apart. The side windows are deleted by hand because
// world_ is a member: it is destroyed right after this body, whereas QObject deletes remaining
// children later still.
TFormMain::~TFormMain() {
  // Before the pruning: the sweep moves entries back into the folder.
  sweeper_.reset();
  Timer1->stop();
  driver_.listener = nullptr;
  driver_.Destroy();
  // A message box would have no window to belong to any more, so a failure from Destroy goes to
  // standard error.
  PrintOutputFailure();
  // The side windows read the world; they go before it does.
  for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w->isWindow()) delete w;
}

// With nothing pending, neither sweeper nor timer is made and sweeper_ stays null. Otherwise the
// sweeper takes the work over and the window asks for its progress four times a second.
void TFormMain::StartLearningSweep(LearningFolderSweep sweep) {
  if (!sweep.pending()) return;
  sweeper_ = std::make_unique<LearningFolderSweeper>(std::move(sweep));
  ShowStartupStatus(QStringLiteral("Emptying the old ") + QString::fromLatin1(kLearningFolderName) +
                    QStringLiteral("…"));
  sweep_watch_ = new QTimer(this);
  sweep_watch_->setInterval(250);
  connect(sweep_watch_, &QTimer::timeout, this, &TFormMain::WatchLearningSweep);
  sweep_watch_->start();
}

// Polled by sweep_watch_. While the total is still 0 the first message is left standing; once the
// sweep has finished, the timer stops and the result is shown.
void TFormMain::WatchLearningSweep() {
  if (!sweeper_) return;
  const LearningFolderSweep::Progress p = sweeper_->progress();
  const QString folder = QString::fromLatin1(kLearningFolderName);
  if (!sweeper_->finished()) {
    if (p.total > 0)
      ShowStartupStatus(QStringLiteral("Emptying the old %1: %2 of %3 files")
                            .arg(folder, QString::number(p.done),
                                 QString::number(p.total)));
    return;
  }
  sweep_watch_->stop();
  // Taken out before the sweeper is destroyed on the next line, since the failure is held by it
  // until then.
  std::optional<OutputFailure> failure = sweeper_->TakeFailure();
  sweeper_.reset();
  ShowStartupStatus(QStringLiteral("Emptied the old %1").arg(folder), 5000);
  if (failure) {
    // Handed to the world so that ShowOutputFailure treats it like a failed write during a step,
    // pausing the run and showing the box.
    world_->ReportOutputFailure(*failure);
    ShowOutputFailure();
  }
}

// A timeout of 0 leaves the message until another one replaces or clears it.
void TFormMain::ShowStartupStatus(const QString& text, int timeout_ms) {
  statusBar()->showMessage(text, timeout_ms);
}

// Stacks a panel of fixed height over the field, creates the controls at fixed positions, and ends
// with the menus. Nothing is connected to the panel's controls here; ConnectControls does that
// once the initial states are set, so setting them triggers no handler.
void TFormMain::BuildPanel() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  setCentralWidget(central);

  Panel1 = new QWidget(central);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFixedHeight(kPanelHeight);
  layout->addWidget(Panel1);

  Panel2 = new QFrame(central);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  Panel2->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  Panel2->setLineWidth(1);
  Panel2->setAutoFillBackground(true);
  QPalette white = Panel2->palette();
  white.setColor(QPalette::Window, Qt::white);
  Panel2->setPalette(white);
  auto* inner = new QVBoxLayout(Panel2);
  inner->setContentsMargins(0, 0, 0, 0);
  Image1 = new TImage1(Panel2, this);
  inner->addWidget(Image1);
  // The stretch of 1 gives this frame all spare height, so resizing the window resizes Image1
  // while the panel keeps its 113 pixels.
  layout->addWidget(Panel2, 1);

  QWidget* p = Panel1;
  SpeedButtonSelect = SpeedButton(p, "SpeedButtonSelect", "Select", 8, 8, 41, 22, true);
  SpeedButtonAddHunter = SpeedButton(p, "SpeedButtonAddHunter", "Add Adversary", 56, 8, 73, 17, false);
  SpeedButtonAddBot = SpeedButton(p, "SpeedButtonAddBot", "Add Bot", 56, 24, 73, 17, false);
  SpeedButtonAddBestPrey = SpeedButton(p, "SpeedButtonAddBestPrey", "Add Best Bot", 56, 40, 73, 17, false);
  SpeedButtonAddBattery = SpeedButton(p, "SpeedButtonAddBattery", "Add NRG", 128, 8, 65, 17, false);
  SpeedButtonAddBarrier = SpeedButton(p, "SpeedButtonAddBarrier", "Add Barrier", 128, 24, 65, 17, false);
  // Exclusive and started with "Select" down, so one tool is down at any time and Image1MouseDown
  // can compare checkedButton with each in turn.
  tools_ = new QButtonGroup(this);
  tools_->setExclusive(true);
  for (QToolButton* b : {SpeedButtonSelect, SpeedButtonAddHunter, SpeedButtonAddBot,
                         SpeedButtonAddBestPrey, SpeedButtonAddBattery, SpeedButtonAddBarrier})
    tools_->addButton(b);

  ButtonManyBarriers = Button(p, "ButtonManyBarriers", "Add Skywires", 128, 56, 73, 25);
  ButtonSingleStep = Button(p, "ButtonSingleStep", "Single Step", 216, 8, 65, 25);
  // Down from the start: ConnectControls copies this state into the driver's controls, so the
  // world runs as soon as the timer does.
  SpeedButtonRun = SpeedButton(p, "SpeedButtonRun", "Run", 280, 8, 49, 25, true);
  ButtonThingDetails = Button(p, "ButtonThingDetails", " Details", 328, 8, 75, 25);
  ButtonCharts = Button(p, "ButtonCharts", "Charts", 328, 32, 75, 25);
  featureButton = Button(p, "featureButton", "Features", 256, 32, 75, 25);
  Label1 = PlaceControl<QLabel>(p, "Label1", 240, 64, 80, 21);
  Label1->setText(QStringLiteral("Top Bot (Age)"));
  Label1->adjustSize();
  EditTopPrey = PlaceControl<QLineEdit>(p, "EditTopPrey", 320, 64, 81, 21);
  EditTopPrey->setReadOnly(true);
  Label2 = PlaceControl<QLabel>(p, "Label2", 240, 88, 80, 21);
  Label2->setText(QStringLiteral("Top Adv. (Age)"));
  Label2->adjustSize();
  EditTopHunters = PlaceControl<QLineEdit>(p, "EditTopHunters", 320, 88, 81, 21);
  EditTopHunters->setReadOnly(true);
  CheckBoxDrawSonar = CheckBox(p, "CheckBoxDrawSonar", "Draw Sonar", 412, 8, 81, true);
  CheckBoxDrawFaster = CheckBox(p, "CheckBoxDrawFaster", "Faster", 412, 24, 81, false);
  CheckBoxAutoPopBatts = CheckBox(p, "CheckBoxAutoPopBatts", "Auto Pop. NRG", 412, 48, 97, true);
  CheckBoxAutoPopPrey = CheckBox(p, "CheckBoxAutoPopPrey", "Auto Pop. Bot", 412, 64, 97, false);
  CheckBoxAutoPopHunters = CheckBox(p, "CheckBoxAutoPopHunters", "Auto Pop. Adv.", 412, 80, 113, false);
  PBRButton = SpeedButton(p, "PBRButton", "Pattern-Based Reward", 528, 8, 150, 22, true);
  CRButton = SpeedButton(p, "CRButton", "Classical Reward", 528, 32, 150, 22, false);
  // Keeps one reward mode down. OpenWorldFile's path relies on it too: checking one of the two
  // from code releases the other.
  auto* modes = new QButtonGroup(this);
  modes->setExclusive(true);
  modes->addButton(PBRButton);
  modes->addButton(CRButton);
  ButtonClearAll = Button(p, "ButtonClearAll", "Clear All", 688, 8, 75, 25);
  Button1 = Button(p, "Button1", "Test", 768, 8, 35, 25);
  Button1->setVisible(false);
  BlackBoard = Button(p, "BlackBoard", "BlackBoard", 832, 64, 75, 25);
  BlackBoard->setVisible(false);
  versionBevel = PlaceControl<QFrame>(p, "versionBevel", 814, 30, 110, 18);
  versionBevel->setFrameStyle(QFrame::Box | QFrame::Sunken);
  versionNumber = PlaceControl<QLabel>(p, "versionNumber", 816, 32, 106, 14);
  QFont bold = versionNumber->font();
  bold.setBold(true);
  versionNumber->setFont(bold);
  LabelOutputStatus = PlaceControl<QLabel>(p, "LabelOutputStatus", 528, 58, 400, 52);
  LabelOutputStatus->setWordWrap(true);
  LabelOutputStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Stays hidden until ShowOutputFailure has something to say.
  LabelOutputStatus->setVisible(false);

  // The two commands whose buttons stay hidden.
  QMenu* extras = menuBar()->addMenu(QStringLiteral("E&xtras"));
  extras->setObjectName(QStringLiteral("MenuExtras"));
  QAction* test = extras->addAction(QStringLiteral("Test"));
  test->setObjectName(QStringLiteral("ActionTest"));
  connect(test, &QAction::triggered, this, &TFormMain::Button1Click);
  QAction* board = extras->addAction(QStringLiteral("BlackBoard"));
  board->setObjectName(QStringLiteral("ActionBlackBoard"));
  connect(board, &QAction::triggered, this, &TFormMain::BlackBoardClick);
  BuildFileMenu();
  BuildViewMenu();
}

void TFormMain::BuildFileMenu() {
  // Built on its own and then inserted, because Extras is already in the bar and addMenu would put
  // File after it.
  MenuFile = new QMenu(QStringLiteral("&File"), this);
  MenuFile->setObjectName(QStringLiteral("MenuFile"));
  // Beside Extras, before it.
  menuBar()->insertMenu(menuBar()->actions().value(0), MenuFile);
  AddFileCommand("ActionOpenScenario", QStringLiteral("Open Scenario\u2026"),
                 &TFormMain::OpenScenarioClick);
  AddFileCommand("ActionSaveScenario", QStringLiteral("Save Scenario\u2026"),
                 &TFormMain::SaveScenarioClick);
  AddFileCommand("ActionSavePicture", QStringLiteral("Save Picture\u2026"),
                 &TFormMain::SavePictureClick);
  AddFileCommand("ActionOpenWorld", QStringLiteral("Open World\u2026"), &TFormMain::OpenWorldClick);
  AddFileCommand("ActionSaveWorld", QStringLiteral("Save World\u2026"), &TFormMain::SaveWorldClick);
  MenuFile->addSeparator();
  MenuRecent = MenuFile->addMenu(QStringLiteral("Open &Recent"));
  MenuRecent->setObjectName(QStringLiteral("MenuRecent"));
  // Fills the submenu from the stored list once; after that RememberFile refreshes it when a file
  // is added.
  RefreshRecentMenu();
  MenuFile->addSeparator();
  AddFileCommand("ActionQuit", QStringLiteral("&Quit"), &TFormMain::QuitClick);
}

QAction* TFormMain::AddFileCommand(const char* name, const QString& caption,
                                   void (TFormMain::*handler)()) {
  QAction* action = MenuFile->addAction(caption);
  // BuildShortcuts finds the action by this name, so a name changed here has to be changed there
  // too.
  action->setObjectName(QString::fromLatin1(name));
  connect(action, &QAction::triggered, this, handler);
  return action;
}

void TFormMain::ConnectControls() {
  connect(ButtonManyBarriers, &QPushButton::clicked, this, &TFormMain::ButtonManyBarriersClick);
  connect(ButtonSingleStep, &QPushButton::clicked, this, &TFormMain::ButtonSingleStepClick);
  connect(ButtonThingDetails, &QPushButton::clicked, this, &TFormMain::ButtonThingDetailsClick);
  connect(ButtonCharts, &QPushButton::clicked, this, &TFormMain::ButtonChartsClick);
  connect(featureButton, &QPushButton::clicked, this, &TFormMain::featureButtonClick);
  connect(ButtonClearAll, &QPushButton::clicked, this, &TFormMain::ButtonClearAllClick);
  connect(Button1, &QPushButton::clicked, this, &TFormMain::Button1Click);
  connect(BlackBoard, &QPushButton::clicked, this, &TFormMain::BlackBoardClick);
  // Also when the box is set from code, as the classic check box does.
  connect(CheckBoxDrawSonar, &QCheckBox::toggled, this, &TFormMain::CheckBoxDrawSonarClick);
  // clicked and not toggled: a mode button checked from code, as OpenWorld does, must not switch
  // the reward mode, which can reset the bots' tables.
  connect(PBRButton, &QToolButton::clicked, this, &TFormMain::PBRButtonClick);
  connect(CRButton, &QToolButton::clicked, this, &TFormMain::CRButtonClick);
  // The driver reads the switches from its controls record.
  DriverControls& c = driver_.controls;
  // Copies the control's present state, then keeps the flag in step through toggled, which also
  // fires for setChecked. The lambda holds a reference into driver_.controls, so that record may
  // be assigned to but must stay where it is.
  auto mirror = [this](QAbstractButton* control, bool& flag) {
    flag = control->isChecked();
    connect(control, &QAbstractButton::toggled, this, [&flag](bool on) { flag = on; });
  };
  mirror(SpeedButtonRun, c.run);
  mirror(CheckBoxDrawFaster, c.faster);
  mirror(CheckBoxAutoPopBatts, c.auto_pop_nrg);
  mirror(CheckBoxAutoPopPrey, c.auto_pop_bots);
  mirror(CheckBoxAutoPopHunters, c.auto_pop_adversaries);
  // The box was checked before its signal was connected, so the first value is copied by hand.
  world_->draw_sonar = CheckBoxDrawSonar->isChecked();
}

// Steps, then reports, then paints, so a failure in this tick already shows in its picture. The
// repaint happens even when the run is paused.
void TFormMain::Timer1Timer() {
  RunIterations(StepsPerTick());
  ShowOutputFailure();
  RepaintWorld();
}

// Runs up to `n` driver iterations, or for a stretch of time with kAsFastAsItGoes. The condition
// is tested before each one, so a failure still pending from earlier lets none run.
void TFormMain::RunIterations(int n) {
  // A world opened from a run on the simulated clock goes on on that clock.
  auto* sim = dynamic_cast<SimulatedClock*>(world_->clock.get());
  // As the driver's timer tick: it stops at an output failure (the files
  // would no longer follow) and after a step cut short.
  const auto may_go_on = [this] { return !world_->output_failure && !world_->step_cut_short; };
  const auto iterate = [&](bool last) {
    // Only the last step's fans are painted, so only it senses them.
    world_->sense_fans = last;
    driver_.Iteration();
    // Told after each completed iteration, since a simulated clock does not advance with real
    // time.
    if (sim) sim->IterationCompleted();
  };
  if (n == kAsFastAsItGoes) {
    QElapsedTimer running;
    running.start();
    for (bool last = false; !last && may_go_on();) {
      // The time is checked before a step: the first step to start after the gap has passed is the
      // last. At least one step therefore runs, and the last one senses the fans for the coming
      // picture.
      last = running.elapsed() >= kFastestPaintGapMs;
      iterate(last);
    }
    return;
  }
  // With n = 50, steps 0 to 48 run without fans and step 49 senses them.
  for (int i = 0; i < n && may_go_on(); ++i) iterate(i == n - 1);
}

// Marks the world as due and paints at once. The mark matters when the world keeps its own size,
// since paintEvent would otherwise show the old bitmap; repaint() does not wait for the event loop
// as update() would.
void TFormMain::RepaintWorld() {
  Image1->PaintWorldNext();
  Image1->repaint();
  Status->Show(*world_);
}

// Reached when Image1 changes size and from FollowWindow. When the field follows the window,
// bitmap, world and view all take the image's size, one world unit to a pixel.
void TFormMain::FormResize() {
  if (keep_size_) {
    // The world keeps its size; only the view changes.
    UpdateViewSizes();
    return;
  }
  const QSize size = Image1->size();
  // A new bitmap has undefined contents, hence the white fill before the next paint.
  Image1->bitmap = QImage(size, QImage::Format_RGB32);
  Image1->bitmap.fill(Qt::white);
  // A minimised or squeezed window may leave no field at all; the step
  // skips what needs one.
  world_->field_width = std::max(0, size.width());
  world_->field_height = std::max(0, size.height());
  UpdateViewSizes();
}

// Draws into the bitmap, not onto the screen. A selection whose thing has left the world is
// dropped here, so it goes by the next paint of the world.
void TFormMain::FormPaint() {
  const CThing* thing = SelectedThing();
  if (thing == nullptr) selected = ThingHandle();
  PaintField(Image1->bitmap, *world_, thing, Image1->font(), Image1->y());
}

// Shared by clicks, drags and "Add Skywires". Image1MouseMove expects the new thing at the end of
// the world's list.
void TFormMain::PlaceWire(CVector2D at) {
  world_->Emplace<CPowerLine>(at, kPowerLineRadius, kPi * 0.5);
}

void TFormMain::PlaceEnergySource(CVector2D at) {
  world_->Emplace<CBattery>(at, kBatteryRadius, kPi * 0.5);
}

// Picks a whole number of half turns, 0 to 10, and divides it by 1 to 5: 7 and 2 give 3.5 pi. The
// angle is not reduced to one turn. The draws come from the world's own generator, so their number
// and order affect what the world draws afterwards.
double TFormMain::RandomHeading() {
  Random& rng = world_->rng;
  const int a = rng.Mod(11);
  // 0 would divide by zero, so it is drawn again until the value is at least 1.
  int k = rng.Mod(6);
  while (k < 1) k = rng.Mod(6);
  return a * kPi / k;
}

void TFormMain::Image1MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
  Image1MouseDown(button, shift, CVector2D(x, y));
}

void TFormMain::Image1MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, int x, int y) {
  Image1MouseMove(buttons, shift, CVector2D(x, y));
}

// Acts on whichever tool is down; the button and modifiers make no difference here. The repaint at
// the end shows the result even while the run is paused.
void TFormMain::Image1MouseDown(Qt::MouseButton /*button*/, Qt::KeyboardModifiers /*shift*/, CVector2D p) {
  QAbstractButton* tool = tools_->checkedButton();
  if (tool == SpeedButtonSelect) {
    // -1 for no thing within reach becomes a null selection, so a press on empty ground deselects.
    const int i = ThingAt(p);
    Select(i < 0 ? nullptr : world_->Things()[static_cast<std::size_t>(i)].get());
  } else if (tool == SpeedButtonAddBarrier) {
    PlaceWire(p);
  } else if (tool == SpeedButtonAddBattery) {
    PlaceEnergySource(p);
  } else if (tool == SpeedButtonAddBot) {
    world_->Emplace<CPrey>(p, kBotRadius, RandomHeading());
  } else if (tool == SpeedButtonAddBestPrey) {
    // Built by hand rather than with Emplace, so that the saved parameters are loaded before the
    // bot joins the world. A failed load still places it, and the status line tells which case it
    // was.
    auto bot = std::make_unique<CPrey>(p, kBotRadius, 0.0, world_.get());
    const bool loaded = LoadBestBotParameters(*bot, driver_.output_dir());
    world_->Add(std::move(bot));
    Status->Say(loaded ? QStringLiteral("Placed a best bot with the parameters of %1").arg(Shown(driver_.output_dir(), kBestBotFileName))
                       : QStringLiteral("No best bot saved yet (%1 cannot be read): placed a bot "
                                        "with the usual parameters")
                             .arg(Shown(driver_.output_dir(), kBestBotFileName)));
  } else if (tool == SpeedButtonAddHunter) {
    world_->Emplace<CHunter>(p, kHunterRadius, RandomHeading());
  }
  RepaintWorld();
}

// Leaves a trail while the left button is held: a new thing is placed when the pointer is far
// enough from the last one the drag placed. Pans do not come here, as Image1 handles them itself.
void TFormMain::Image1MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers /*shift*/, CVector2D p) {
  if (!(buttons & Qt::LeftButton)) return;
  if (SpeedButtonAddBarrier->isChecked() && (p - last_barrier_drag).Length() > kBarrierDragSpacing) {
    PlaceWire(p);
    // Read back from the thing just added, so the next distance is measured from where it actually
    // stands.
    last_barrier_drag = world_->Things().back()->Location();
  }
  if (SpeedButtonAddBattery->isChecked() && (p - last_nrg_drag).Length() > kNrgDragSpacing) {
    PlaceEnergySource(p);
    last_nrg_drag = world_->Things().back()->Location();
  }
  // While the world runs the timer paints soon enough; paused, the trail is shown at once.
  if (!SpeedButtonRun->isChecked()) RepaintWorld();
}

// Scans for the nearest centre and returns its index, or -1. The comparison is strict, so of two
// equally near things the earlier one wins. Distances are in world units: at 200 % the reach of 40
// covers 80 pixels of the view.
int TFormMain::ThingAt(CVector2D p) const {
  const ThingList things = world_->Things();
  if (things.empty()) return -1;
  double best = 99999999.9;
  int result = -1;
  for (std::size_t i = 0; i < things.size(); ++i) {
    const double d = (things[i]->Location() - p).Length();
    if (d < best) {
      best = d;
      result = static_cast<int>(i);
    }
  }
  // Exactly 40 still selects.
  return best > kSelectReach ? -1 : result;
}

// Looks the handle up afresh each time; the pointer is good until the world next steps or is
// cleared, so callers use it at once and do not keep it.
CThing* TFormMain::SelectedThing() const { return world_->Find(selected); }

int TFormMain::SelectedIndex() const { return world_->IndexOf(SelectedThing()); }

void TFormMain::ButtonManyBarriersClick() {
  if (keep_size_) {
    // Across the world, as across the window the field fills otherwise.
    const int d = world_->field_width / 3;
    for (int i = 0; i < 2; ++i) PlaceWire(CVector2D((i + 1) * d, world_->field_height));
    return;
  }
  // The same measure of the window, frame included, that resizeEvent gives the driver.
  const QRect outer = frameGeometry();
  const int d = outer.width() / 3;
  for (int i = 0; i < 2; ++i)
    PlaceWire(CVector2D((i + 1) * d, outer.height() - Panel1->height()));
}

// Steps the world directly instead of through the driver, so it works whether or not "Run" is
// down. The next timer tick paints the result.
void TFormMain::ButtonSingleStepClick() {
  world_->sense_fans = true;  // the next picture shows this step's fans
  world_->SingleStep();
  ShowOutputFailure();
}

void TFormMain::ButtonClearAllClick() {
  // The selection needs no reset here: its handle no longer finds a thing, and the paint that
  // follows drops it.
  world_->ClearAll();
  RepaintWorld();
}

void TFormMain::ButtonThingDetailsClick() {
  const CThing* thing = SelectedThing();
  if (thing == nullptr) return;
  // A new inspector for each click, bound to this thing, so several can be open side by side. It
  // is a child of this window, deletes itself when closed, and gets a callback for repainting
  // after a manual move.
  auto* inspector = new TFormThing(this, *world_, [this] { RepaintWorld(); });
  inspector->Inspect(thing);
  inspector->show();
}

// There is one chart window, made in the constructor and merely shown here, so it already holds
// the samples taken while it was hidden.
void TFormMain::ButtonChartsClick() {
  Form1->show();
  Form1->raise();
}

void TFormMain::featureButtonClick() {
  auto* features = new TfeatureForm(this, *world_, [this] { RepaintWorld(); });
  // Opens without a selection too, then tracking null.
  features->Track(SelectedThing());
  features->show();
  features->Timer1->start();
}

void TFormMain::BlackBoardClick() {
  auto* board = new TBlackBoardForm(this, *world_);
  board->show();
  board->Timer1->start();
}

void TFormMain::Button1Click() {
  ExportSensorData(*world_, driver_.output_dir());
  // Has to be asked before ShowOutputFailure, which clears the failure; success is announced when
  // none is pending.
  if (!world_->output_failure)
    Status->Say(QStringLiteral("Test: wrote 200 synthetic sensor observations to %1")
                    .arg(Shown(driver_.output_dir(), kSensorDataFileName)));
  ShowOutputFailure();
}

void TFormMain::CheckBoxDrawSonarClick() { world_->draw_sonar = CheckBoxDrawSonar->isChecked(); }

// Both mode handlers pass the output folder along with the mode.
void TFormMain::PBRButtonClick() { SwitchRewardMode(*world_, rmPatternBased, driver_.output_dir()); }

void TFormMain::CRButtonClick() { SwitchRewardMode(*world_, rmClassical, driver_.output_dir()); }

void TFormMain::OpenScenarioClick() {
  const QString file = AskFileName({this, QStringLiteral("Open Scenario"), StartPath(FileKind::Scenario),
                                    QStringLiteral("Scenarios (*.scn);;All files (*)"), false});
  // An empty name means the dialog was cancelled; the other file commands treat it the same way.
  if (file.isEmpty()) return;
  OpenScenarioFile(file);
}

// Adds the file's entries, in their order, to the world as it stands; it does not clear the field
// first. The file is remembered after success alone.
void TFormMain::OpenScenarioFile(const QString& file) {
  ScenarioEntries entries;
  try {
    // Read whole before anything is placed: a bad line places nothing.
    entries = ReadScenario(QFile::encodeName(file).toStdString(), scenario_limits);
  } catch (const ScenarioError& e) {
    ShowFailure(this, QStringLiteral("Open Scenario"), QString::fromStdString(e.what()));
    return;
  }
  for (const ScenarioEntry& e : entries) PlaceScenarioEntry(driver_, e);
  RememberFile(FileKind::Scenario, file, true);
  RepaintWorld();
}

// The scenario's text is taken from the world after the dialog has closed, so it describes the
// world at that moment.
void TFormMain::SaveScenarioClick() {
  const QString file = AskFileName({this, QStringLiteral("Save Scenario"),
                                    StartPath(FileKind::Scenario, "scenario.scn"),
                                    QStringLiteral("Scenarios (*.scn);;All files (*)"), true});
  if (file.isEmpty()) return;
  // A scenario replaced keeps the mode its owner gave it.
  if (const auto failure =
          WriteFileWhole(QFile::encodeName(file).toStdString(), ScenarioText(*world_), {.keep_mode = true})) {
    ShowFailure(this, QStringLiteral("Save Scenario"), SaveFailureText(file, *failure));
    return;
  }
  RememberFile(FileKind::Scenario, file, true);
}

// Saves the bitmap, which holds the whole world at 100 % whatever the zoom or pan.
void TFormMain::SavePictureClick() {
  const QString file = AskFileName({this, QStringLiteral("Save Picture"), StartPath(FileKind::Picture, "field.png"),
                                    QStringLiteral("PNG pictures (*.png)"), true});
  if (file.isEmpty()) return;
  // The picture as last painted: a fresh paint would draw the sonar again,
  // and drawing it draws random numbers.
  if (QString why; !SavePng(Image1->bitmap, file, &why)) {
    ShowFailure(this, QStringLiteral("Save Picture"), SaveFailureText(file, why));
    return;
  }
  // Not listed as recent: that menu reopens worlds and scenarios, and a picture is neither. The
  // folder is still remembered.
  RememberFile(FileKind::Picture, file, false);
}

void TFormMain::SaveWorldClick() {
  const QString file = AskFileName({this, QStringLiteral("Save World"),
                                    StartPath(FileKind::World, "world.checkpoint"),
                                    QStringLiteral("Worlds (*.checkpoint);;All files (*)"), true});
  if (file.isEmpty()) return;
  if (const auto failure = WriteWorld(QFile::encodeName(file).toStdString())) {
    ShowFailure(this, QStringLiteral("Save World"), SaveFailureText(file, *failure));
    return;
  }
  RememberFile(FileKind::World, file, true);
}

void TFormMain::OpenWorldClick() {
  const QString file = AskFileName({this, QStringLiteral("Open World"), StartPath(FileKind::World),
                                    QStringLiteral("Worlds (*.checkpoint);;All files (*)"), false});
  if (file.isEmpty()) return;
  OpenWorldFile(file);
}

void TFormMain::OpenWorldFile(const QString& file) {
  if (const auto problem = OpenWorld(QFile::encodeName(file).toStdString())) {
    ShowFailure(this, QStringLiteral("Open World"), QString::fromStdString(*problem));
    return;
  }
  RememberFile(FileKind::World, file, true);
}

// The same as WriteWorld, with the failure reduced to its text; null means the world was saved.
std::optional<std::string> TFormMain::SaveWorld(const std::filesystem::path& file) {
  if (const auto failure = WriteWorld(file)) return failure->Message();
  return std::nullopt;
}

// Gathers what a continued run needs besides the world itself: the switches, the corner where
// adversaries enter and the state of the output files. Returns nothing on success.
std::optional<OutputFailure> TFormMain::WriteWorld(const std::filesystem::path& file) {
  CheckpointInfo info;
  info.controls = driver_.controls;
  info.window_width = driver_.window_width;
  info.window_field_height = driver_.window_field_height;
  info.files = MeasureOutputFiles(*world_);
  std::string text;
  try {
    text = CheckpointText(*world_, info);
  } catch (const std::invalid_argument& e) {
    // The text is complete before the file is touched, so a world that cannot be written as text
    // leaves an existing file as it was.
    return OutputFailure{file.string(), e.what()};
  }
  return WriteFileWhole(file, text);
}

// Reads the text twice: first into a scratch world that is thrown away, then into the live one.
// Everything after the try block assumes that the text is good. Returns the message of a refusal,
// or nothing.
std::optional<std::string> TFormMain::OpenWorld(const std::filesystem::path& file) {
  std::string text;
  try {
    // Read whole into a world of its own first: a refused file changes nothing.
    text = ReadCheckpointFile(file);
    World scratch;
    CheckpointInfo check;
    ReadCheckpoint(text, scratch, check);
  } catch (const CheckpointError& e) {
    // Errors tied to a line get the file's name in front; the others are passed on as they are.
    return e.line() > 0 ? file.string() + ": " + e.what() : std::string(e.what());
  }
  // Handles stay valid across the replacement, and the restored things
  // bring their own serials: the side windows and the selection let go.
  for (TFormThing* inspector : findChildren<TFormThing*>()) inspector->Inspect(nullptr);
  for (TfeatureForm* features : findChildren<TfeatureForm*>()) features->Track(nullptr);
  selected = ThingHandle();

  // This window's statistics.txt goes on as it was, and its fans look
  // because it paints them; the rest is the file's.
  const bool header_written = world_->statistics_header_written;
  const bool sense_fans = world_->sense_fans;
  // The old things and radio traffic go before the file is read in, so none of them mix with the
  // restored ones. The two values saved above are put back afterwards, because reading may
  // overwrite them.
  world_->ClearAll();
  world_->radio.Clear();
  CheckpointInfo info;
  ReadCheckpoint(text, *world_, info);
  world_->statistics_header_written = header_written;
  world_->sense_fans = sense_fans;
  // The world keeps the size it was saved with; adversaries enter where
  // they did in the run it comes from.
  KeepFieldSize(QSize(world_->field_width, world_->field_height));
  // A checkpoint without a usable window size falls back to the field's own size for the
  // adversaries' corner.
  if (info.window_width > 0 && info.window_field_height > 0) {
    driver_.window_width = info.window_width;
    driver_.window_field_height = info.window_field_height;
  } else {
    driver_.window_width = world_->field_width;
    driver_.window_field_height = world_->field_height;
  }

  // The switches follow the restored controls; setting them from code
  // presses no button, so no reward mode is switched (and no table reset).
  const DriverControls c = info.controls;
  SpeedButtonRun->setChecked(c.run);
  // This also moves the speed box through its handler: on selects 50 steps, off turns 50 into 1
  // and leaves other speeds as they are.
  CheckBoxDrawFaster->setChecked(c.faster);
  CheckBoxAutoPopBatts->setChecked(c.auto_pop_nrg);
  CheckBoxAutoPopPrey->setChecked(c.auto_pop_bots);
  CheckBoxAutoPopHunters->setChecked(c.auto_pop_adversaries);
  // Assigned after the switches, whose handlers write into the same record, so the file's values
  // have the last word.
  driver_.controls = c;
  CheckBoxDrawSonar->setChecked(world_->draw_sonar);
  (world_->reward_mode == rmClassical ? CRButton : PBRButton)->setChecked(true);
  RepaintWorld();
  return std::nullopt;
}

// Image1's own resize sizes the field; this one sets where adversaries enter. For an outer frame
// of 942 by 592 the corner is at 942, 479.
void TFormMain::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // A world of its own size has its own corner.
  if (keep_size_) return;
  // Adversaries enter at the bottom-right corner of the window as it is now.
  const QRect outer = frameGeometry();
  driver_.window_width = outer.width();
  driver_.window_field_height = outer.height() - Panel1->height();
}

// The driver's Close may still write files, so the failure check follows it. It goes to standard
// error, since a message box would belong to a closing window.
void TFormMain::closeEvent(QCloseEvent* event) {
  SaveWindowState();
  driver_.Close();
  PrintOutputFailure();
  event->accept();
}

// Takes the pending failure, pauses the run and tells the user without blocking. Called after
// whatever may have written output.
void TFormMain::ShowOutputFailure() {
  if (!world_->output_failure) return;
  const std::string message = world_->output_failure->Message();
  // Cleared so that RunIterations can go on once the user presses "Run" again; the message is kept
  // in the copy above.
  world_->output_failure.reset();
  if (failure_count_) ++*failure_count_;
  // insert reports whether the text is new. A repeat has been counted already and ends here,
  // without another box.
  if (!shown_failures_.insert(message).second) return;
  // Also where it outlasts the window: on standard error.
  qWarning("swarmfield: %s", message.c_str());
  const QString what = QString::fromStdString(message);
  // The toggled signal carries this into the driver's run flag, so later ticks make no progress
  // until "Run" is pressed.
  SpeedButtonRun->setChecked(false);
  LabelOutputStatus->setText(QStringLiteral("Output failed, run paused: ") + what);
  LabelOutputStatus->setVisible(true);
  // Not modal for the whole program: the timer keeps repainting behind it.
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Output failed"),
                              what + QStringLiteral("\n\nThe run is paused; the world is kept."),
                              QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("OutputFailureBox"));
  // No pointer to the box is kept, so it has to delete itself.
  box->setAttribute(Qt::WA_DeleteOnClose);
  KeepAboveSideWindows(box);
  // open() returns at once, unlike exec(), so the timer tick that led here can finish.
  box->open();
}

// The counterpart of ShowOutputFailure for closing and destruction: counts and clears in the same
// way, but prints only.
void TFormMain::PrintOutputFailure() {
  if (!world_->output_failure) return;
  if (failure_count_) ++*failure_count_;
  qWarning("swarmfield: %s", world_->output_failure->Message().c_str());
  world_->output_failure.reset();
}

// Called by the driver through its listener, with the texts ready to show.
void TFormMain::TopAgesChanged(const std::string& bots, const std::string& adversaries) {
  EditTopPrey->setText(QString::fromStdString(bots));
  EditTopHunters->setText(QString::fromStdString(adversaries));
}

void TFormMain::StatisticsSampled(const StatisticsSample& sample) {
  Form1->AppendSample(sample.SeriesValues());
}

// --- Speed, status bar, shortcuts, recent files, settings and tooltips ---

void TFormMain::BuildSpeedControl() {
  // Beside "Faster", in the room its caption leaves.
  ComboBoxSpeed = PlaceControl<QComboBox>(Panel1, "ComboBoxSpeed", 470, 22, 56, 20);
  // Filled before the handler is connected, so adding the first item does not call it.
  for (const SpeedChoice& c : kSpeeds) ComboBoxSpeed->addItem(QString::fromLatin1(c.caption), c.steps);
  // The "Faster" box spans x = 412 to 493 and this one starts at 470; on top, it gets the clicks
  // where they overlap.
  ComboBoxSpeed->raise();
  // "Faster" is the choice of 50, and the choice of 50 is "Faster".
  connect(ComboBoxSpeed, &QComboBox::currentIndexChanged, this, [this] {
    // The two handlers call each other but settle, since an unchanged value sends no signal.
    // Choosing 10 after 50 unchecks "Faster"; its handler then finds 10, not 50, and leaves it.
    const int steps = StepsPerTick();
    CheckBoxDrawFaster->setChecked(steps == kFasterSteps);
    // An interval of 0 fires whenever the event loop has nothing else to do, so events are still
    // handled between batches.
    if (Timer1 != nullptr) Timer1->setInterval(steps == kAsFastAsItGoes ? 0 : 100);
  });
  connect(CheckBoxDrawFaster, &QCheckBox::toggled, this, [this](bool on) {
    if (on)
      SetStepsPerTick(kFasterSteps);
    else if (StepsPerTick() == kFasterSteps)
      SetStepsPerTick(1);
  });
}

int TFormMain::StepsPerTick() const { return ComboBoxSpeed->currentData().toInt(); }

// A number of steps that is not among the choices leaves the speed as it is.
void TFormMain::SetStepsPerTick(int steps) {
  const int i = ComboBoxSpeed->findData(steps);
  if (i >= 0) ComboBoxSpeed->setCurrentIndex(i);
}

void TFormMain::BuildStatusBar() {
  Status = new StatusLine(statusBar());
  // ViewChanged sends the signal, so the status line follows the zoom whether wheel, keys or menu
  // changed it.
  connect(this, &TFormMain::ZoomChanged, this, &TFormMain::SetZoomShown);
}

void TFormMain::SetZoomShown(double zoom) { Status->SetZoomShown(zoom); }

// Makes window-wide keys for "Run" and "Single Step", and gives the File actions theirs. It has to
// run after BuildFileMenu.
void TFormMain::BuildShortcuts() {
  const auto shortcut = [this](const char* name, const QKeySequence& keys, auto handler) {
    auto* action = new QAction(this);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(keys);
    // Held down it would toggle "Run" over and over.
    action->setAutoRepeat(false);
    addAction(action);
    connect(action, &QAction::triggered, this, handler);
    return action;
  };
  // click() goes the same way as the mouse, so the button, its signals and the driver's flag stay
  // in step.
  shortcut("ActionRun", QKeySequence(Qt::Key_Space), [this] { SpeedButtonRun->click(); });
  shortcut("ActionSingleStep", QKeySequence(Qt::Key_Period), [this] { ButtonSingleStep->click(); });
  const auto keys = [this](const char* name, const QKeySequence& k) {
    // The result is used without a check: each name must be one that AddFileCommand has given.
    findChild<QAction*>(QString::fromLatin1(name))->setShortcut(k);
  };
  keys("ActionOpenScenario", QKeySequence(Qt::CTRL | Qt::Key_O));
  keys("ActionSaveScenario", QKeySequence(Qt::CTRL | Qt::Key_S));
  keys("ActionOpenWorld", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
  keys("ActionSaveWorld", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
  keys("ActionSavePicture", QKeySequence(Qt::CTRL | Qt::Key_P));
  keys("ActionQuit", QKeySequence(Qt::CTRL | Qt::Key_Q));
}

void TFormMain::SetPanelToolTips() {
  const std::pair<QWidget*, const char*> tips[] = {
      {SpeedButtonSelect, "Select: a press selects the nearest thing within 40 pixels"},
      {SpeedButtonAddHunter, "Add Adversary: a press places an adversary"},
      {SpeedButtonAddBot, "Add Bot: a press places a bot"},
      {SpeedButtonAddBestPrey, "Add Best Bot: a press places a bot with the parameters saved in best_prey.txt"},
      {SpeedButtonAddBattery, "Add NRG: a press places an energy source; dragging leaves a trail of them"},
      {SpeedButtonAddBarrier, "Add Barrier: a press places a sky wire; dragging leaves a trail of them"},
      {ButtonManyBarriers, "Add Skywires: two sky wires, at a third and two thirds of the window's width"},
      {ButtonSingleStep, "Single Step: one world step, without the timer's hooks (period)"},
      {SpeedButtonRun, "Run: the world steps while this is down (Space)"},
      {ButtonThingDetails, "Details: an inspector for the selected thing"},
      {ButtonCharts, "Charts: the population charts"},
      {featureButton, "Features: the selected bot's features and learning table"},
      {Label1, "The three greatest bot ages, in seconds"},
      {EditTopPrey, "The three greatest bot ages, in seconds"},
      {Label2, "The three greatest adversary ages, in seconds"},
      {EditTopHunters, "The three greatest adversary ages, in seconds"},
      {CheckBoxDrawSonar, "Draw Sonar: paint each bot's sensor fans"},
      {CheckBoxDrawFaster, "Faster: 50 steps per timer event"},
      {ComboBoxSpeed, "Steps per timer event (10 events a second); max runs as fast as it goes and "
                      "paints at most 20 times a second"},
      {CheckBoxAutoPopBatts, "Auto Pop. NRG: energy sources topped up every 10th tick"},
      {CheckBoxAutoPopPrey, "Auto Pop. Bot: a new bot whenever fewer than seven are on the field"},
      {CheckBoxAutoPopHunters, "Auto Pop. Adv.: an adversary enters every 250th tick"},
      {PBRButton, "Pattern-Based Reward: swarm leaders learn in the pattern-based mode"},
      {CRButton, "Classical Reward: swarm leaders learn in the classical mode (resets the bots' tables)"},
      {ButtonClearAll, "Clear All: removes every thing from the field"},
      {Button1, "Test: writes 200 synthetic sensor observations to sensor_data.tab"},
      {BlackBoard, "BlackBoard: the oldest bots' table probabilities"},
      {versionNumber, "The program's version"},
      {versionBevel, "The program's version"},
  };
  for (const auto& [control, tip] : tips) control->setToolTip(QString::fromUtf8(tip));
}

// The folder last used for this kind of file, or the output folder when there is none or it has
// gone. Save dialogs pass a name to suggest; open dialogs pass none and get the bare folder.
QString TFormMain::StartPath(FileKind kind, const char* name) const {
  QString folder = Settings::LastFolder(kind);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QString::fromStdString(driver_.output_dir().string());
  return name == nullptr ? folder : QDir(folder).filePath(QString::fromLatin1(name));
}

void TFormMain::RememberFile(FileKind kind, const QString& file, bool recent) {
  Settings::RememberFolder(kind, file);
  if (!recent) return;
  // Made absolute, so the entry still works when the program is started from another folder.
  Settings::AddRecentFile({kind, QFileInfo(file).absoluteFilePath()});
  RefreshRecentMenu();
}

// Rebuilds the submenu from the settings; an empty list greys it out.
void TFormMain::RefreshRecentMenu() {
  MenuRecent->clear();
  const std::vector<RecentFile> files = Settings::RecentFiles();
  MenuRecent->setEnabled(!files.empty());
  int n = 0;
  for (const RecentFile& f : files) {
    const bool world = f.kind == FileKind::World;
    // Gives "&1 field.scn (scenario)", with the number as the access key. Name and kind are filled
    // in by one call, so a "%3" inside a file name is not taken for a placeholder.
    const QString caption = QStringLiteral("&%1 %2 (%3)")
                                .arg(++n)
                                .arg(QFileInfo(f.path).fileName(), world ? QStringLiteral("world")
                                                                         : QStringLiteral("scenario"));
    QAction* action = MenuRecent->addAction(caption);
    action->setObjectName(QStringLiteral("ActionRecent%1").arg(n));
    action->setToolTip(f.path);
    action->setStatusTip(f.path);
    // Captures the entry by value, because the list it comes from ends with this function.
    connect(action, &QAction::triggered, this, [this, f, world] {
      if (!QFileInfo::exists(f.path)) {
        // A file that has gone leaves the list, and the open below then fails with the usual
        // message.
        Settings::ForgetRecentFile(f.path);
        RefreshRecentMenu();
      }
      // Opened as the menu's commands open it: a missing file is told.
      if (world)
        OpenWorldFile(f.path);
      else
        OpenScenarioFile(f.path);
    });
  }
}

// Goes through closeEvent, so quitting saves the window's state as closing does.
void TFormMain::QuitClick() { close(); }

// False when no geometry is stored or Qt refuses it, so the caller can place the window itself.
bool TFormMain::RestoreWindowState() {
  const QByteArray geometry = Settings::WindowGeometry();
  return !geometry.isEmpty() && restoreGeometry(geometry);
}

void TFormMain::SaveWindowState() { Settings::SetWindowGeometry(saveGeometry()); }

// The View menu: the world's size, and the zoom and pan of the view. The
// view never changes the world: the bitmap is always the world at 100 %.

void TFormMain::BuildViewMenu() {
  MenuView = new QMenu(QStringLiteral("&View"), this);
  MenuView->setObjectName(QStringLiteral("MenuView"));
  // After the menus File and Extras, which stand as they always have.
  menuBar()->addMenu(MenuView);
  auto add = [this](const char* name, const QString& caption, void (TFormMain::*handler)(),
                    const QList<QKeySequence>& keys = {}) {
    QAction* action = MenuView->addAction(caption);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcuts(keys);
    connect(action, &QAction::triggered, this, handler);
    return action;
  };
  follow_window_action_ = add("ActionFollowWindow", QStringLiteral("Field Follows the Window"),
                              &TFormMain::FollowWindow);
  keep_size_action_ = add("ActionKeepThisSize", QStringLiteral("Keep This Size"), &TFormMain::KeepThisSize);
  // An action group is exclusive by default, so one of the two modes is checked at a time.
  auto* modes = new QActionGroup(this);
  for (QAction* a : {follow_window_action_, keep_size_action_}) {
    a->setCheckable(true);
    modes->addAction(a);
  }
  follow_window_action_->setChecked(!keep_size_);
  keep_size_action_->setChecked(keep_size_);
  // Says how large the world is; not a command.
  field_size_action_ = MenuView->addAction(QString());
  field_size_action_->setObjectName(QStringLiteral("ActionFieldSize"));
  // Disabled, so it serves as a line of text, which ViewChanged fills in.
  field_size_action_->setEnabled(false);
  MenuView->addSeparator();
  // Ctrl+= is added because on many keyboards the plus sign needs Shift.
  add("ActionZoomIn", QStringLiteral("Zoom In"), &TFormMain::ZoomIn,
      {QKeySequence(QKeySequence::ZoomIn), QKeySequence(QStringLiteral("Ctrl+="))});
  add("ActionZoomOut", QStringLiteral("Zoom Out"), &TFormMain::ZoomOut, {QKeySequence(QKeySequence::ZoomOut)});
  add("ActionFitWorld", QStringLiteral("Fit World"), &TFormMain::FitWorld, {QKeySequence(Qt::Key_F)});
  add("ActionActualSize", QStringLiteral("Actual Size"), &TFormMain::ActualSize, {QKeySequence(Qt::Key_1)});
}

// Gives the world a fixed size and detaches it from the window. Used at start-up, when a world is
// opened and by "Keep This Size"; negative sizes become 0.
void TFormMain::KeepFieldSize(QSize size) {
  keep_size_ = true;
  world_->field_width = std::max(0, size.width());
  world_->field_height = std::max(0, size.height());
  // A new size is painted by the next paint of the world; the same size
  // keeps the picture shown until then.
  if (Image1->bitmap.size() != QSize(world_->field_width, world_->field_height)) {
    Image1->bitmap = QImage(world_->field_width, world_->field_height, QImage::Format_RGB32);
    Image1->bitmap.fill(Qt::white);
    Image1->PaintWorldNext();
  }
  // From here on uncovering or resizing the window shows the bitmap again without rendering the
  // world.
  Image1->paints_only_when_asked = true;
  if (keep_size_action_) keep_size_action_->setChecked(true);
  // A newly fixed size lets UpdateViewSizes choose the view afresh.
  view_chosen_by_user_ = false;
  UpdateViewSizes();
}

void TFormMain::KeepThisSize() { KeepFieldSize(QSize(world_->field_width, world_->field_height)); }

void TFormMain::FollowWindow() {
  if (follow_window_action_) follow_window_action_->setChecked(true);
  if (!keep_size_) return;
  // Cleared before FormResize, which would otherwise return early and leave the field at its kept
  // size.
  keep_size_ = false;
  Image1->paints_only_when_asked = false;
  // What a resize of the window does: the field and the adversaries'
  // corner take the window's size.
  const QRect outer = frameGeometry();
  driver_.window_width = outer.width();
  driver_.window_field_height = outer.height() - Panel1->height();
  FormResize();
  // Drops zoom and pan, as a field that follows the window is shown at 100 % from its corner.
  Image1->view.Reset();
  ViewChanged();
  RepaintWorld();
}

// Run after the world or the view changes size. For a view of 942 by 479, a world of 800 by 400 is
// shown at 100 %, while one of 2000 by 400 is too wide and is fitted.
void TFormMain::UpdateViewSizes() {
  FieldView& view = Image1->view;
  view.SetSizes(QSize(world_->field_width, world_->field_height), Image1->size());
  // Until the user zooms or pans: all of a world larger than the view, else
  // at 100 % in the corner, as the field that follows the window is shown.
  if (keep_size_ && !view_chosen_by_user_) {
    if (world_->field_width <= view.ViewSize().width() && world_->field_height <= view.ViewSize().height())
      view.Reset();
    else
      view.FitWorld();
  }
  ViewChanged();
}

// `factor` multiplies the present zoom, so equal steps feel alike at each scale. Shared by the
// wheel and the zoom commands.
void TFormMain::ZoomViewAbout(double factor, QPointF view_point) {
  view_chosen_by_user_ = true;
  Image1->view.ZoomAbout(Image1->view.Zoom() * factor, view_point);
  ViewChanged();
}

namespace {

// Where keyboard zooms hold the world still: the cursor, when over the view.
QPointF ZoomCentre(const QWidget& view) {
  // The cursor's position is global and is converted to the view's own coordinates first. Outside
  // the view its middle is used, (471, 239.5) for 942 by 479.
  const QPoint cursor = view.mapFromGlobal(QCursor::pos());
  if (view.rect().contains(cursor)) return cursor;
  return QPointF(view.width() / 2.0, view.height() / 2.0);
}

}  // namespace

void TFormMain::ZoomIn() { ZoomViewAbout(FieldView::kZoomStep, ZoomCentre(*Image1)); }

// The reciprocal of the step for zooming in, so one undoes the other.
void TFormMain::ZoomOut() { ZoomViewAbout(1.0 / FieldView::kZoomStep, ZoomCentre(*Image1)); }

void TFormMain::FitWorld() {
  // Counts as the user's choice, like the other view commands: a later resize keeps this zoom and
  // does not fit the world again.
  view_chosen_by_user_ = true;
  Image1->view.FitWorld();
  ViewChanged();
}

void TFormMain::ActualSize() {
  view_chosen_by_user_ = true;
  Image1->view.ActualSize();
  ViewChanged();
}

// The shift is in view pixels, as the mouse reports it, whatever the zoom.
void TFormMain::PanView(QPointF view_delta) {
  view_chosen_by_user_ = true;
  Image1->view.PanBy(view_delta);
  ViewChanged();
}

// The common end of all zooms, pans and size changes: asks for a paint of the view, renews the
// size line in the menu and announces a new zoom.
void TFormMain::ViewChanged() {
  Image1->ShowViewChange();
  // Null until BuildViewMenu has made it. The zoom is shown to a tenth of a percent: 0.4713
  // becomes 471.3, is rounded to 471 and reads 47.1.
  if (field_size_action_)
    field_size_action_->setText(QStringLiteral("World %1 x %2 at %3 %")
                                    .arg(world_->field_width)
                                    .arg(world_->field_height)
                                    .arg(std::round(Zoom() * 1000.0) / 10.0));
  // Pans and resizes that leave the zoom alone send no signal.
  if (Zoom() != shown_zoom_) {
    shown_zoom_ = Zoom();
    emit ZoomChanged(shown_zoom_);
  }
}
