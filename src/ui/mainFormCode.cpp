#include "mainFormCode.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFrame>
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
#include <algorithm>
#include <vector>

#include "CBlackBoard.h"
#include "Controls.h"
#include "Dialogs.h"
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
constexpr int kPanelHeight = 113;
// Nearer than this to a centre selects the thing.
constexpr double kSelectReach = 40.0;
// Spacing of the trails that dragging leaves.
constexpr double kBarrierDragSpacing = 32.0;
constexpr double kNrgDragSpacing = 20.0;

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

}  // namespace

TImage1::TImage1(QWidget* parent, TFormMain* owner) : QWidget(parent), owner_(owner) {
  setObjectName(QStringLiteral("Image1"));
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TImage1::paintEvent(QPaintEvent* /*event*/) {
  owner_->FormPaint();
  QPainter painter(this);
  painter.drawImage(0, 0, bitmap);
}

void TImage1::resizeEvent(QResizeEvent* /*event*/) { owner_->FormResize(); }

void TImage1::mousePressEvent(QMouseEvent* event) {
  const QPointF p = event->position();
  owner_->Image1MouseDown(event->button(), event->modifiers(), TruncToInt(p.x()), TruncToInt(p.y()));
}

void TImage1::mouseMoveEvent(QMouseEvent* event) {
  const QPointF p = event->position();
  owner_->Image1MouseMove(event->buttons(), event->modifiers(), TruncToInt(p.x()), TruncToInt(p.y()));
}

TFormMain::TFormMain(const std::filesystem::path& output_dir, QWidget* parent, std::uint32_t seed,
                     const ModelParameters& model)
    : QMainWindow(parent),
      world_(std::make_unique<World>(seed)),
      driver_(*world_, output_dir, kDesignWidth, kDesignHeight - kPanelHeight) {
  setObjectName(QStringLiteral("FormMain"));
  setWindowTitle(QStringLiteral("FormMain"));
  setFont(FieldFont());
  resize(kDesignWidth, kDesignHeight);
  BuildPanel();
  Form1 = new TForm1(this);
  ConnectControls();

  driver_.listener = this;
  world_->model = model;
  LearningFolderSweep sweep;
  driver_.learning_sweep = &sweep;
  driver_.Construct();
  driver_.learning_sweep = nullptr;
  StartLearningSweep(std::move(sweep));
  selected = ThingHandle();
  versionNumber->setText(QString::fromLatin1(kVersionText));
  versionNumber->adjustSize();

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(100);
  connect(Timer1, &QTimer::timeout, this, &TFormMain::Timer1Timer);
  Timer1->start();
}

TFormMain::~TFormMain() {
  // Before the pruning: the sweep moves entries back into the folder.
  sweeper_.reset();
  Timer1->stop();
  driver_.listener = nullptr;
  driver_.Destroy();
  PrintOutputFailure();
  // The side windows read the world; they go before it does.
  for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w->isWindow()) delete w;
}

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
  std::optional<OutputFailure> failure = sweeper_->TakeFailure();
  sweeper_.reset();
  ShowStartupStatus(QStringLiteral("Emptied the old %1").arg(folder), 5000);
  if (failure) {
    world_->ReportOutputFailure(*failure);
    ShowOutputFailure();
  }
}

void TFormMain::ShowStartupStatus(const QString& text, int timeout_ms) {
  statusBar()->showMessage(text, timeout_ms);
}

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
  layout->addWidget(Panel2, 1);

  QWidget* p = Panel1;
  SpeedButtonSelect = SpeedButton(p, "SpeedButtonSelect", "Select", 8, 8, 41, 22, true);
  SpeedButtonAddHunter = SpeedButton(p, "SpeedButtonAddHunter", "Add Adversary", 56, 8, 73, 17, false);
  SpeedButtonAddBot = SpeedButton(p, "SpeedButtonAddBot", "Add Bot", 56, 24, 73, 17, false);
  SpeedButtonAddBestPrey = SpeedButton(p, "SpeedButtonAddBestPrey", "Add Best Bot", 56, 40, 73, 17, false);
  SpeedButtonAddBattery = SpeedButton(p, "SpeedButtonAddBattery", "Add NRG", 128, 8, 65, 17, false);
  SpeedButtonAddBarrier = SpeedButton(p, "SpeedButtonAddBarrier", "Add Barrier", 128, 24, 65, 17, false);
  tools_ = new QButtonGroup(this);
  tools_->setExclusive(true);
  for (QToolButton* b : {SpeedButtonSelect, SpeedButtonAddHunter, SpeedButtonAddBot,
                         SpeedButtonAddBestPrey, SpeedButtonAddBattery, SpeedButtonAddBarrier})
    tools_->addButton(b);

  ButtonManyBarriers = Button(p, "ButtonManyBarriers", "Add Skywires", 128, 56, 73, 25);
  ButtonSingleStep = Button(p, "ButtonSingleStep", "Single Step", 216, 8, 65, 25);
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
}

void TFormMain::BuildFileMenu() {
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
}

QAction* TFormMain::AddFileCommand(const char* name, const QString& caption,
                                   void (TFormMain::*handler)()) {
  QAction* action = MenuFile->addAction(caption);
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
  connect(PBRButton, &QToolButton::clicked, this, &TFormMain::PBRButtonClick);
  connect(CRButton, &QToolButton::clicked, this, &TFormMain::CRButtonClick);
  // The driver reads the switches from its controls record.
  DriverControls& c = driver_.controls;
  auto mirror = [this](QAbstractButton* control, bool& flag) {
    flag = control->isChecked();
    connect(control, &QAbstractButton::toggled, this, [&flag](bool on) { flag = on; });
  };
  mirror(SpeedButtonRun, c.run);
  mirror(CheckBoxDrawFaster, c.faster);
  mirror(CheckBoxAutoPopBatts, c.auto_pop_nrg);
  mirror(CheckBoxAutoPopPrey, c.auto_pop_bots);
  mirror(CheckBoxAutoPopHunters, c.auto_pop_adversaries);
  world_->draw_sonar = CheckBoxDrawSonar->isChecked();
}

void TFormMain::Timer1Timer() {
  // A world opened from a run on the simulated clock goes on on that clock.
  if (auto* sim = dynamic_cast<SimulatedClock*>(world_->clock.get())) {
    const int n = driver_.controls.faster ? 50 : 1;
    for (int i = 0; i < n && !world_->output_failure && !world_->step_cut_short; ++i) {
      driver_.Iteration();
      sim->IterationCompleted();
    }
  } else {
    driver_.TimerTick();
  }
  ShowOutputFailure();
  RepaintWorld();
}

void TFormMain::RepaintWorld() { Image1->repaint(); }

void TFormMain::FormResize() {
  const QSize size = Image1->size();
  Image1->bitmap = QImage(size, QImage::Format_RGB32);
  Image1->bitmap.fill(Qt::white);
  // A minimised or squeezed window may leave no field at all; the step
  // skips what needs one.
  world_->field_width = std::max(0, size.width());
  world_->field_height = std::max(0, size.height());
}

void TFormMain::FormPaint() {
  const CThing* thing = SelectedThing();
  if (thing == nullptr) selected = ThingHandle();
  PaintField(Image1->bitmap, *world_, thing, Image1->font(), Image1->y());
}

void TFormMain::PlaceWire(CVector2D at) {
  world_->Emplace<CPowerLine>(at, kPowerLineRadius, kPi * 0.5);
}

void TFormMain::PlaceEnergySource(CVector2D at) {
  world_->Emplace<CBattery>(at, kBatteryRadius, kPi * 0.5);
}

double TFormMain::RandomHeading() {
  Random& rng = world_->rng;
  const int a = rng.Mod(11);
  int k = rng.Mod(6);
  while (k < 1) k = rng.Mod(6);
  return a * kPi / k;
}

void TFormMain::Image1MouseDown(Qt::MouseButton /*button*/, Qt::KeyboardModifiers /*shift*/, int x,
                                int y) {
  const CVector2D p(x, y);
  QAbstractButton* tool = tools_->checkedButton();
  if (tool == SpeedButtonSelect) {
    const int i = ThingAt(p);
    Select(i < 0 ? nullptr : world_->Things()[static_cast<std::size_t>(i)].get());
  } else if (tool == SpeedButtonAddBarrier) {
    PlaceWire(p);
  } else if (tool == SpeedButtonAddBattery) {
    PlaceEnergySource(p);
  } else if (tool == SpeedButtonAddBot) {
    world_->Emplace<CPrey>(p, kBotRadius, RandomHeading());
  } else if (tool == SpeedButtonAddBestPrey) {
    auto bot = std::make_unique<CPrey>(p, kBotRadius, 0.0, world_.get());
    LoadBestBotParameters(*bot, driver_.output_dir());
    world_->Add(std::move(bot));
  } else if (tool == SpeedButtonAddHunter) {
    world_->Emplace<CHunter>(p, kHunterRadius, RandomHeading());
  }
  RepaintWorld();
}

void TFormMain::Image1MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers /*shift*/, int x,
                                int y) {
  if (!(buttons & Qt::LeftButton)) return;
  const CVector2D p(x, y);
  if (SpeedButtonAddBarrier->isChecked() && (p - last_barrier_drag).Length() > kBarrierDragSpacing) {
    PlaceWire(p);
    last_barrier_drag = world_->Things().back()->Location();
  }
  if (SpeedButtonAddBattery->isChecked() && (p - last_nrg_drag).Length() > kNrgDragSpacing) {
    PlaceEnergySource(p);
    last_nrg_drag = world_->Things().back()->Location();
  }
  if (!SpeedButtonRun->isChecked()) RepaintWorld();
}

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
  return best > kSelectReach ? -1 : result;
}

CThing* TFormMain::SelectedThing() const { return world_->Find(selected); }

int TFormMain::SelectedIndex() const { return world_->IndexOf(SelectedThing()); }

void TFormMain::ButtonManyBarriersClick() {
  const QRect outer = frameGeometry();
  const int d = outer.width() / 3;
  for (int i = 0; i < 2; ++i)
    PlaceWire(CVector2D((i + 1) * d, outer.height() - Panel1->height()));
}

void TFormMain::ButtonSingleStepClick() {
  world_->sense_fans = true;  // the next picture shows this step's fans
  world_->SingleStep();
  ShowOutputFailure();
}

void TFormMain::ButtonClearAllClick() {
  world_->ClearAll();
  RepaintWorld();
}

void TFormMain::ButtonThingDetailsClick() {
  const CThing* thing = SelectedThing();
  if (thing == nullptr) return;
  auto* inspector = new TFormThing(this, *world_, [this] { RepaintWorld(); });
  inspector->Inspect(thing);
  inspector->show();
}

void TFormMain::ButtonChartsClick() {
  Form1->show();
  Form1->raise();
}

void TFormMain::featureButtonClick() {
  auto* features = new TfeatureForm(this, *world_, [this] { RepaintWorld(); });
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
  ShowOutputFailure();
}

void TFormMain::CheckBoxDrawSonarClick() { world_->draw_sonar = CheckBoxDrawSonar->isChecked(); }

void TFormMain::PBRButtonClick() { SwitchRewardMode(*world_, rmPatternBased, driver_.output_dir()); }

void TFormMain::CRButtonClick() { SwitchRewardMode(*world_, rmClassical, driver_.output_dir()); }

void TFormMain::OpenScenarioClick() {
  const QString file = AskFileName({this, QStringLiteral("Open Scenario"),
                                    QString::fromStdString(driver_.output_dir().string()),
                                    QStringLiteral("Scenarios (*.scn);;All files (*)"), false});
  if (file.isEmpty()) return;
  ScenarioEntries entries;
  try {
    // Read whole before anything is placed: a bad line places nothing.
    entries = ReadScenario(QFile::encodeName(file).toStdString(), scenario_limits);
  } catch (const ScenarioError& e) {
    ShowFailure(this, QStringLiteral("Open Scenario"), QString::fromStdString(e.what()));
    return;
  }
  for (const ScenarioEntry& e : entries) PlaceScenarioEntry(driver_, e);
  RepaintWorld();
}

void TFormMain::SaveScenarioClick() {
  const QString start = QString::fromStdString((driver_.output_dir() / "scenario.scn").string());
  const QString file = AskFileName({this, QStringLiteral("Save Scenario"), start,
                                    QStringLiteral("Scenarios (*.scn);;All files (*)"), true});
  if (file.isEmpty()) return;
  try {
    WriteScenario(QFile::encodeName(file).toStdString(), *world_);
  } catch (const ScenarioError& e) {
    ShowFailure(this, QStringLiteral("Save Scenario"), QString::fromStdString(e.what()));
  }
}

void TFormMain::SavePictureClick() {
  const QString start = QString::fromStdString((driver_.output_dir() / "field.png").string());
  const QString file = AskFileName({this, QStringLiteral("Save Picture"), start,
                                    QStringLiteral("PNG pictures (*.png)"), true});
  if (file.isEmpty()) return;
  // The picture as last painted: a fresh paint would draw the sonar again,
  // and drawing it draws random numbers.
  if (QString why; !SavePng(Image1->bitmap, file, &why))
    ShowFailure(this, QStringLiteral("Save Picture"), file + QStringLiteral(": cannot be written (") + why + u')');
}

void TFormMain::SaveWorldClick() {
  const QString start = QString::fromStdString((driver_.output_dir() / "world.checkpoint").string());
  const QString file = AskFileName({this, QStringLiteral("Save World"), start,
                                    QStringLiteral("Worlds (*.checkpoint);;All files (*)"), true});
  if (file.isEmpty()) return;
  if (const auto problem = SaveWorld(QFile::encodeName(file).toStdString()))
    ShowFailure(this, QStringLiteral("Save World"), QString::fromStdString(*problem));
}

void TFormMain::OpenWorldClick() {
  const QString file = AskFileName({this, QStringLiteral("Open World"),
                                    QString::fromStdString(driver_.output_dir().string()),
                                    QStringLiteral("Worlds (*.checkpoint);;All files (*)"), false});
  if (file.isEmpty()) return;
  if (const auto problem = OpenWorld(QFile::encodeName(file).toStdString()))
    ShowFailure(this, QStringLiteral("Open World"), QString::fromStdString(*problem));
}

std::optional<std::string> TFormMain::SaveWorld(const std::filesystem::path& file) {
  CheckpointInfo info;
  info.controls = driver_.controls;
  info.window_width = driver_.window_width;
  info.window_field_height = driver_.window_field_height;
  info.files = MeasureOutputFiles(*world_);
  std::string text;
  try {
    text = CheckpointText(*world_, info);
  } catch (const std::invalid_argument& e) {
    return std::string(e.what());
  }
  return WriteFileAtomically(file, text);
}

std::optional<std::string> TFormMain::OpenWorld(const std::filesystem::path& file) {
  std::string text;
  try {
    // Read whole into a world of its own first: a refused file changes nothing.
    text = ReadCheckpointFile(file);
    World scratch;
    CheckpointInfo check;
    ReadCheckpoint(text, scratch, check);
  } catch (const CheckpointError& e) {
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
  world_->ClearAll();
  world_->radio.Clear();
  CheckpointInfo info;
  ReadCheckpoint(text, *world_, info);
  world_->statistics_header_written = header_written;
  world_->sense_fans = sense_fans;

  // The switches follow the restored controls; setting them from code
  // presses no button, so no reward mode is switched (and no table reset).
  const DriverControls c = info.controls;
  SpeedButtonRun->setChecked(c.run);
  CheckBoxDrawFaster->setChecked(c.faster);
  CheckBoxAutoPopBatts->setChecked(c.auto_pop_nrg);
  CheckBoxAutoPopPrey->setChecked(c.auto_pop_bots);
  CheckBoxAutoPopHunters->setChecked(c.auto_pop_adversaries);
  driver_.controls = c;
  CheckBoxDrawSonar->setChecked(world_->draw_sonar);
  (world_->reward_mode == rmClassical ? CRButton : PBRButton)->setChecked(true);
  RepaintWorld();
  return std::nullopt;
}

void TFormMain::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // Adversaries enter at the bottom-right corner of the window as it is now.
  const QRect outer = frameGeometry();
  driver_.window_width = outer.width();
  driver_.window_field_height = outer.height() - Panel1->height();
}

void TFormMain::closeEvent(QCloseEvent* event) {
  driver_.Close();
  PrintOutputFailure();
  event->accept();
}

void TFormMain::ShowOutputFailure() {
  if (!world_->output_failure) return;
  const std::string message = world_->output_failure->Message();
  world_->output_failure.reset();
  if (failure_count_) ++*failure_count_;
  if (!shown_failures_.insert(message).second) return;
  // Also where it outlasts the window: on standard error.
  qWarning("swarmfield: %s", message.c_str());
  const QString what = QString::fromStdString(message);
  SpeedButtonRun->setChecked(false);
  LabelOutputStatus->setText(QStringLiteral("Output failed, run paused: ") + what);
  LabelOutputStatus->setVisible(true);
  // Not modal for the whole program: the timer keeps repainting behind it.
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Output failed"),
                              what + QStringLiteral("\n\nThe run is paused; the world is kept."),
                              QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("OutputFailureBox"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void TFormMain::PrintOutputFailure() {
  if (!world_->output_failure) return;
  if (failure_count_) ++*failure_count_;
  qWarning("swarmfield: %s", world_->output_failure->Message().c_str());
  world_->output_failure.reset();
}

void TFormMain::TopAgesChanged(const std::string& bots, const std::string& adversaries) {
  EditTopPrey->setText(QString::fromStdString(bots));
  EditTopHunters->setText(QString::fromStdString(adversaries));
}

void TFormMain::StatisticsSampled(const StatisticsSample& sample) {
  Form1->AppendSample(sample.SeriesValues());
}
