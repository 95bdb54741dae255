#pragma once
// The main window: the tool panel across the top and the world view below,
// driven by a 100 ms timer.

#include <QImage>
#include <QMainWindow>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "FieldPainter.h"
#include "sim/Driver.h"
#include "sim/Scenario.h"
#include "world/World.h"

class LearningFolderSweep;
class LearningFolderSweeper;
class QButtonGroup;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class TForm1;
class TFormMain;

// The world view: shows the bitmap the main window paints and passes the
// mouse to it.
class TImage1 : public QWidget {
 public:
  TImage1(QWidget* parent, TFormMain* owner);
  QImage bitmap;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  TFormMain* owner_;
};

class TFormMain : public QMainWindow, private DriverListener {
  Q_OBJECT

 public:
  // Output files go to `output_dir`; the program passes the current directory.
  // The world's random stream starts from `seed`; its model is `model`.
  explicit TFormMain(const std::filesystem::path& output_dir = ".", QWidget* parent = nullptr,
                     std::uint32_t seed = 1, const ModelParameters& model = ModelParameters());
  ~TFormMain() override;

  World& world() { return *world_; }
  Driver& driver() { return driver_; }
  // Counts in `*count` every output failure the window meets, also while it
  // closes and is destroyed: the program's exit status tells of them.
  void CountFailuresIn(int* count) { failure_count_ = count; }

  // The main tick.
  void Timer1Timer();
  // Paints the world into the view's bitmap.
  void FormPaint();
  // The bitmap and the field follow the view's size.
  void FormResize();
  // Repaints the world view at once.
  void RepaintWorld();

  void Image1MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
  void Image1MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, int x, int y);
  // Index of the thing nearest to `p` within 40, or -1.
  int ThingAt(CVector2D p) const;
  // The selected thing, or null once it has left the world.
  CThing* SelectedThing() const;
  // Its index in the world's list, or -1.
  int SelectedIndex() const;
  void Select(const CThing* thing) { selected = ThingHandle(thing); }

  void ButtonManyBarriersClick();
  void ButtonSingleStepClick();
  void ButtonClearAllClick();
  void ButtonThingDetailsClick();
  void ButtonChartsClick();
  void featureButtonClick();
  void BlackBoardClick();
  void Button1Click();
  void CheckBoxDrawSonarClick();
  void PBRButtonClick();
  void CRButtonClick();

  // File menu. Open places the things of a scenario file as the runner
  // does; the saves write the things now in the world as a scenario, and
  // the field's picture as last painted.
  void OpenScenarioClick();
  void SaveScenarioClick();
  void SavePictureClick();
  // What Open takes: the program's --max-input-bytes and --max-things.
  ScenarioLimits scenario_limits;
  // "Save World…" and "Open World…": the whole world as a checkpoint file.
  // Open replaces the world (the switches follow it) once the whole file
  // has been read; a refused file changes nothing.
  void SaveWorldClick();
  void OpenWorldClick();
  // The same without the dialogs: empty on success, else what went wrong.
  std::optional<std::string> SaveWorld(const std::filesystem::path& file);
  std::optional<std::string> OpenWorld(const std::filesystem::path& file);

  // A handle, not an index: earlier things leave the list all the time.
  ThingHandle selected;
  // Where the last wire and energy source were placed by dragging.
  CVector2D last_barrier_drag;
  CVector2D last_nrg_drag;

  QWidget* Panel1;
  QFrame* Panel2;
  TImage1* Image1;
  QToolButton* SpeedButtonSelect;
  QToolButton* SpeedButtonAddHunter;
  QToolButton* SpeedButtonAddBot;
  QToolButton* SpeedButtonAddBestPrey;
  QToolButton* SpeedButtonAddBattery;
  QToolButton* SpeedButtonAddBarrier;
  QPushButton* ButtonManyBarriers;
  QPushButton* ButtonSingleStep;
  QToolButton* SpeedButtonRun;
  QPushButton* ButtonThingDetails;
  QPushButton* ButtonCharts;
  QPushButton* featureButton;
  QLabel* Label1;
  QLineEdit* EditTopPrey;
  QLabel* Label2;
  QLineEdit* EditTopHunters;
  QCheckBox* CheckBoxDrawSonar;
  QCheckBox* CheckBoxDrawFaster;
  QCheckBox* CheckBoxAutoPopBatts;
  QCheckBox* CheckBoxAutoPopPrey;
  QCheckBox* CheckBoxAutoPopHunters;
  QToolButton* PBRButton;
  QToolButton* CRButton;
  QPushButton* ButtonClearAll;
  QPushButton* Button1;
  QPushButton* BlackBoard;
  QFrame* versionBevel;
  QLabel* versionNumber;
  QTimer* Timer1;
  // Says which output file failed and why; hidden until one does.
  QLabel* LabelOutputStatus;
  QMenu* MenuFile;
  // The one charts window of the run.
  TForm1* Form1;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void TopAgesChanged(const std::string& bots, const std::string& adversaries) override;
  void StatisticsSampled(const StatisticsSample& sample) override;

  void BuildPanel();
  void BuildFileMenu();
  // Appends a command to the File menu.
  QAction* AddFileCommand(const char* name, const QString& caption, void (TFormMain::*handler)());
  void ConnectControls();
  // a x pi / k, a drawn from 0 … 10, then k from 1 … 5.
  double RandomHeading();
  void PlaceWire(CVector2D at);
  void PlaceEnergySource(CVector2D at);
  // An output file failed: says so once (a message box and the status
  // line) and pauses the run; the world stays as it is. The same failure
  // again (every new leader's file in a folder that is not there) is not
  // shown again.
  void ShowOutputFailure();
  // After the window has gone there is nobody to tell but standard error.
  void PrintOutputFailure();

  // Start-up: the old learning folder, set aside by the driver, is emptied
  // on a thread of its own while the window runs; the status bar tells how
  // far it got. The window's destruction stops it between two files.
  void StartLearningSweep(LearningFolderSweep sweep);
  void WatchLearningSweep();
  // The one place the sweep's news go to the status bar.
  void ShowStartupStatus(const QString& text, int timeout_ms = 0);

  std::unique_ptr<World> world_;
  Driver driver_;
  std::unique_ptr<LearningFolderSweeper> sweeper_;
  QTimer* sweep_watch_ = nullptr;
  QButtonGroup* tools_;
  bool destroyed_ = false;
  std::set<std::string> shown_failures_;
  int* failure_count_ = nullptr;
};
