#pragma once
// The charts window: eleven population series, each switched by its check
// box, and a least-squares line through the first one shown.

#include <QChartView>
#include <QWidget>
#include <QSize>
#include <array>
#include <optional>
#include <string>

class QCheckBox;
class QMenu;
class QLineSeries;
class QPlainTextEdit;
class QPushButton;
class QValueAxis;
class TForm1;

inline constexpr int kSeriesCount = 11;

// The chart view; after every paint it lets the window refit and draws the
// fitted line over the plot.
class TChart1View : public QChartView {
 public:
  TChart1View(QChart* chart, TForm1* owner);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TForm1* owner_;
};

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* owner);

  // One statistics sample: value i becomes the next point of series i.
  void AppendSample(const std::array<double, kSeriesCount>& values);

  // The regression: memo text, fit and line ends from the first active
  // series and the current plot area.
  void ButtonLinearRegressionClick();
  // Runs after every paint of the chart, on the chart view's viewport.
  void Chart1AfterDraw(QPainter& canvas);
  // Check box i (1-based) was clicked.
  void CheckBoxClick(int number);

  // The plotting area in the chart view's viewport pixels.
  QRectF PlotArea() const;
  QString LeftAxisTitle() const;
  QLineSeries* Series(int number) const { return series_[static_cast<std::size_t>(number - 1)]; }
  QCheckBox* CheckBox(int number) const { return boxes_[static_cast<std::size_t>(number - 1)]; }

  QMenu* MenuFile;
  QPlainTextEdit* Memo1;
  QPushButton* ButtonLinearRegression;
  TChart1View* Chart1;
  double a_x = 0.0;
  double b_x = 0.0;
  double line_left_y = 0.0;
  double line_right_y = 0.0;
  // Whether there is a fitted line to draw ("No Selection" and too little
  // data have none).
  bool line_shown = false;

  // The value (x, y) of `series` in the chart view's viewport pixels, as the
  // chart itself places it.
  QPointF ValueToViewport(QPointF value, QLineSeries* series) const;

  // "Save Chart…": the chart as a PNG picture. "Export Data…": every
  // series as a column of a tab-separated table, one row per sample.
  void SaveChartClick();
  void ExportDataClick();
  // Save Chart's picture: `size` pixels, SVG for a name ending in .svg, else
  // PNG. Empty on success, else why it failed.
  std::optional<QString> SaveChart(const QString& file, QSize size);
  static constexpr QSize kChartPictureSize{1600, 900};
  // The table that "Export Data…" writes.
  std::string DataTable() const;

 protected:
  // The designed size is the outer one, frame included.
  void showEvent(QShowEvent* event) override;

 private:
  // Fits the axes to the points of the series shown.
  void RescaleAxes();
  // The chart and its fitted line at `size`, onto `painter`.
  void RenderChart(QPainter& painter, QSize size);

  QChart* chart_;
  QValueAxis* axis_x_;
  QValueAxis* axis_y_;
  std::array<QLineSeries*, kSeriesCount> series_{};
  std::array<QCheckBox*, kSeriesCount> boxes_{};
  bool sized_ = false;
  QString value_format_;
};
