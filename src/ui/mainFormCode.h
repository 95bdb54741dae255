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
#include "base/OutputFile.h"
#include "Settings.h"
#include "FieldView.h"
#include "sim/Driver.h"
#include "sim/Scenario.h"
#include "world/World.h"

class LearningFolderSweep;
class LearningFolderSweeper;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class StatusLine;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class TForm1;
class TFormMain;

// The world view: shows the bitmap the main window paints (the world at
// 100 %) through its zoom and pan, and passes the mouse to it at the world
// point under the cursor.
class TImage1 : public QWidget {
 public:
  TImage1(QWidget* parent, TFormMain* owner);
  QImage bitmap;
  FieldView view;

  // Shows the bitmap anew after a zoom or a pan, without painting the
  // world again: that paint is the costly part, and draws the sonar's
  // random numbers.
  void ShowViewChange();
  // Every paint event paints the world first, as it always has, except one
  // asked for by ShowViewChange. A world of its own size is painted only
  // when asked: its picture never changes size, and a resize or an expose
  // must not draw the sonar's random numbers.
  void PaintWorldNext() {
    view_only_ = false;
    world_asked_ = true;
  }
  bool paints_only_when_asked = false;
  // The world point under `view_point` (a pixel of this widget).
  CVector2D WorldPoint(QPointF view_point) const;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void SpaceHeld(bool held);

  TFormMain* owner_;
  bool view_only_ = false;
  bool world_asked_ = true;
  bool space_held_ = false;
  // The button dragging the view, while one does.
  Qt::MouseButton pan_button_ = Qt::NoButton;
  QPointF pan_from_;
};

class TFormMain : public QMainWindow, private DriverListener {
  Q_OBJECT

 public:
  // Output files go to `output_dir`; the program passes the current directory.
  // The world's random stream starts from `seed`; its model is `model`.
  // A valid `field` gives the world that size for good (the window only
  // views it, as the program's --field asks); else the field follows the
  // world view's size. With `learning_database` the swarm files go into
  // learning.sqlite.
  explicit TFormMain(const std::filesystem::path& output_dir = ".", QWidget* parent = nullptr,
                     std::uint32_t seed = 1, const ModelParameters& model = ModelParameters(),
                     QSize field = QSize(), bool learning_database = false);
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

  // The tools, at world point (x, y).
  void Image1MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
  void Image1MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, int x, int y);
  void Image1MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, CVector2D p);
  void Image1MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, CVector2D p);

  // The View menu: the world's size and the view's zoom and pan.
  // Whether the world keeps its size whatever the window does.
  bool FieldKeepsItsSize() const { return keep_size_; }
  // From now on the world is `size` whatever the window does.
  void KeepFieldSize(QSize size);
  // "Keep This Size": the size the field has now.
  void KeepThisSize();
  // "Field Follows the Window": the field takes the view's size at once.
  void FollowWindow();
  // View pixels per world unit (1 is 100 %).
  double Zoom() const { return Image1->view.Zoom(); }
  // Multiplies the zoom by `factor`, keeping the world point under
  // `view_point` (a pixel of the world view) where it is.
  void ZoomViewAbout(double factor, QPointF view_point);
  // Ctrl+plus and Ctrl+minus: about the cursor when it is over the view,
  // else about the view's centre.
  void ZoomIn();
  void ZoomOut();
  void FitWorld();
  void ActualSize();
  // Pans the view by `view_delta` pixels.
  void PanView(QPointF view_delta);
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
  // Save World's write: the failure, if any, with the file it met.
  std::optional<OutputFailure> WriteWorld(const std::filesystem::path& file);

  // Speed: the steps each timer event runs. "Faster" is 50; the fastest
  // choice runs for at least kFastestPaintGapMs between paints, so the field
  // is painted at most 20 times a second.
  static constexpr int kAsFastAsItGoes = 0;
  static constexpr int kFastestPaintGapMs = 50;
  int StepsPerTick() const;
  // One of 1, 2, 5, 10, 50, 200 or kAsFastAsItGoes.
  void SetStepsPerTick(int steps);
  // Opens a file as "Open Scenario…" and "Open World…" do, without the dialog.
  void OpenScenarioFile(const QString& file);
  void OpenWorldFile(const QString& file);
  // "Quit": closes the window as its close box does.
  void QuitClick();
  // Window place and size from the last session; false when none is kept.
  bool RestoreWindowState();
  void SaveWindowState();
  // The status bar's read-outs, refreshed after every paint of the field.
  StatusLine* Status;
  QComboBox* ComboBoxSpeed;
  QMenu* MenuRecent;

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
  QTimer* Timer1 = nullptr;
  // Says which output file failed and why; hidden until one does.
  QLabel* LabelOutputStatus;
  QMenu* MenuFile;
  QMenu* MenuView;
  // The one charts window of the run.
  TForm1* Form1;

 signals:
  // The view's zoom changed (1 is 100 %).
  void ZoomChanged(double zoom);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 public slots:
  // The view's zoom, 1.0 for 100 %, as the status bar shows it.
  void SetZoomShown(double zoom);

 private:
  // Speed, status bar, shortcuts, recent files and tooltips.
  void BuildSpeedControl();
  void BuildStatusBar();
  void BuildShortcuts();
  void SetPanelToolTips();
  void RefreshRecentMenu();
  void RememberFile(FileKind kind, const QString& file, bool recent);
  // Where a file dialog for `kind` starts: the folder last used for it,
  // else the output folder; with `name` a suggested file in it.
  QString StartPath(FileKind kind, const char* name = nullptr) const;
  // Runs `n` iterations as the timer does, only the last one sensing the
  // fans the paint shows; kAsFastAsItGoes runs for kFastestPaintGapMs.
  void RunIterations(int n);
  void TopAgesChanged(const std::string& bots, const std::string& adversaries) override;
  void StatisticsSampled(const StatisticsSample& sample) override;

  void BuildPanel();
  void BuildFileMenu();
  void BuildViewMenu();
  // The view took a new zoom, pan or size: shown at once, and the menu
  // and the zoom's listeners told.
  void ViewChanged();
  // The view's bounds follow the field's and the view's sizes.
  void UpdateViewSizes();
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
  bool keep_size_ = false;
  // Whether the user has zoomed or panned since the world took its size.
  bool view_chosen_by_user_ = false;
  double shown_zoom_ = 1.0;
  QAction* follow_window_action_ = nullptr;
  QAction* keep_size_action_ = nullptr;
  QAction* field_size_action_ = nullptr;
};
