#pragma once
// The main window's status bar: the tick, the things by kind, the bots in
// swarms, the steps per second and the zoom, with room on the left for a
// short message of what a command did.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <cstdint>

class QLabel;
class QStatusBar;
class World;

// What the bar shows of a world, counted in one pass over its list.
struct WorldCounts {
  int bots = 0;
  int adversaries = 0;
  int energy_sources = 0;
  int wires = 0;
  int bots_in_swarms = 0;
};
WorldCounts CountWorld(const World& world);

class StatusLine : public QObject {
  Q_OBJECT

 public:
  explicit StatusLine(QStatusBar* bar);

  // Refreshes the read-outs; the steps per second are measured over about
  // a second of calls.
  void Show(const World& world);
  // A message that stays until the next one (or a few seconds).
  void Say(const QString& message);

  QLabel* tick_label;
  QLabel* things_label;
  QLabel* swarms_label;
  QLabel* speed_label;
  QLabel* zoom_label;

 public slots:
  // The view's zoom, 1.0 for 100 %.
  void SetZoomShown(double zoom);

 private:
  QStatusBar* bar_;
  QElapsedTimer since_;
  int steps_at_ = 0;
  bool measuring_ = false;
};
