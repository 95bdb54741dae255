/*
 * Plots eleven series that grow by one point per sample, and fits a line through the first visible
 * one. Ticking a box or adding a sample goes through RescaleAxes, which sets the axes and asks for
 * a repaint; the paint then calls back into the window, which refits and draws the line on top.
 * Saving a picture lays the same chart out at another size and fits again there, while the data
 * export reads the series directly, hidden ones included. Series and box numbers start at 1, the
 * arrays behind them at 0.
 */
#include "charting1.h"

#include <QCheckBox>
#include <QMenuBar>
#include <QSaveFile>
#include <QShowEvent>
#include <QLineSeries>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QValueAxis>
#include <QVBoxLayout>
#include <QBuffer>
#include <QFileInfo>
#include <QLegend>
#include <QLegendMarker>
#include <QSvgGenerator>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "Controls.h"
#include "Dialogs.h"
#include "FieldPainter.h"
#include "QPainterSurface.h"
#include "stats/Regression.h"
#include "base/Colors.h"
#include "base/Convert.h"

namespace {

struct SeriesDesign {
  const char* title;
  int color;
};

// Each series a colour of its own, so a line is known by its colour: the
// first of each kind keeps the classic one, the later ones that shared it
// (energy, error rate, reproduction and age) take one no other line has.
constexpr SeriesDesign kSeries[kSeriesCount] = {
    {"NRG Count", 0x000080FF},        {"Bot Count", 0x00FF8000},
    {"Adversary Count", colors::clRed}, {"Bot Error Rate", colors::clBlack},
    {"Bot Energy", 0x00800080},       {"Bot Reproduced", colors::clGreen},
    {"Bot Age", 0x00808080},          {"Adversary Error Rate", 0x00808000},
    {"Adversary Energy", 0x004080FF}, {"Adversary Reproduced", colors::clOlive},
    {"Adversary Age", 0x00FF00FF},
};

// Series that count things: their axis shows whole numbers only.
bool CountsThings(int number) { return number >= 1 && number <= 3; }

// Whole-number ticks over [low, high]: about five, a step of 1, 2 or 5 times
// a power of ten, starting at a whole number.
void UseWholeNumberTicks(QValueAxis* axis, double low, double high) {
  // A span of at least 1 keeps the step at 1 or more, so no tick falls between whole numbers.
  const double span = std::max(high - low, 1.0);
  // Takes the first step of which five cover the span. For a span of 37, steps 1, 2 and 5 cover
  // only 5, 10 and 25, so the step is 10.
  const auto step = [span] {
    for (double power = 1.0;; power *= 10.0)
      for (double m : {1.0, 2.0, 5.0})
        if (m * power * 5.0 >= span) return m * power;
  }();
  axis->setTickType(QValueAxis::TicksDynamic);
  // Dynamic ticks are counted from the anchor, so a whole anchor and a whole step give whole
  // ticks: a low of 2.5 with step 1 starts at 3.
  axis->setTickAnchor(std::ceil(low));
  axis->setTickInterval(step);
  axis->setLabelFormat(QStringLiteral("%d"));
}

// A check box as it first appears: its place and width in the panel's pixels, and whether it
// starts shown and ticked.
struct BoxDesign {
  const char* name;
  const char* caption;
  int x, y, width;
  bool visible, ticked;
  // Left axis title when ticked; null leaves the title alone.
  const char* axis_title;
};

// Row i belongs to row i of kSeries, since the constructor and CheckBoxClick use one index for
// both; reorder them together. Only the first box starts ticked, so the window opens with one
// series, whose axis title the constructor sets itself.
constexpr BoxDesign kBoxes[kSeriesCount] = {
    {"CheckBox1", "NRG Count", 8, 8, 97, true, true, "NRG Count"},
    {"CheckBox2", "Bot Count", 8, 24, 97, true, false, "Bot Count"},
    {"CheckBox3", "Adv. Count", 8, 40, 97, true, false, "Adv. Count"},
    {"CheckBox4", "Bot Error Rate", 88, 56, 97, false, false, nullptr},
    {"CheckBox5", "Bot Energy", 88, 8, 97, true, false, "Bot NRG"},
    {"CheckBox6", "Bot Reproduction", 88, 24, 113, true, false, "Avg. Bot Reproduction"},
    {"CheckBox7", "Bot Age", 88, 40, 97, true, false, "Bot Age"},
    {"CheckBox8", "Adv. Error Rate", 200, 56, 97, false, false, nullptr},
    {"CheckBox9", "Adv. Energy", 200, 8, 97, true, false, "Adv. Energy"},
    {"CheckBox10", "Adv. Reproduction", 200, 40, 113, false, false, nullptr},
    {"CheckBox11", "Adv. Age", 200, 24, 97, true, false, "Adv. Age"},
};

// The error-rate series stay off whatever their boxes show.
bool AlwaysInactive(int number) { return number == 4 || number == 8; }

}  // namespace

TChart1View::TChart1View(QChart* chart, TForm1* owner) : QChartView(chart), owner_(owner) {}

// The base class has to finish painting first: the line then lies on top of the chart, and only
// one painter at a time is open on the viewport.
void TChart1View::paintEvent(QPaintEvent* event) {
  QChartView::paintEvent(event);
  QPainter canvas(viewport());
  owner_->Chart1AfterDraw(canvas);
}

// Builds the menu, the panel, the chart and the boxes in that order. The series must exist before
// the boxes, which set their visibility, and Chart1 before RescaleAxes, which updates its
// viewport.
TForm1::TForm1(QWidget* owner) : QWidget(owner, Qt::Window | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Form1"));
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(11);
  setFont(font);
  PlaceWindow(this, 297, 176, 523, 336);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* menus = new QMenuBar(this);
  menus->setObjectName(QStringLiteral("MenuBar"));
  MenuFile = menus->addMenu(QStringLiteral("&File"));
  MenuFile->setObjectName(QStringLiteral("MenuFile"));
  QAction* save = MenuFile->addAction(QStringLiteral("Save Chart\u2026"));
  save->setObjectName(QStringLiteral("ActionSaveChart"));
  connect(save, &QAction::triggered, this, &TForm1::SaveChartClick);
  QAction* export_data = MenuFile->addAction(QStringLiteral("Export Data\u2026"));
  export_data->setObjectName(QStringLiteral("ActionExportData"));
  connect(export_data, &QAction::triggered, this, &TForm1::ExportDataClick);
  layout->setMenuBar(menus);
  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("Panel1"));
  panel->setFixedHeight(89);
  layout->addWidget(panel);

  ButtonLinearRegression = PlaceControl<QPushButton>(panel, "ButtonLinearRegression", 448, 24, 75, 17);
  ButtonLinearRegression->setText(QStringLiteral("Lin. Regress."));
  ButtonLinearRegression->setVisible(false);
  connect(ButtonLinearRegression, &QPushButton::clicked, this, &TForm1::ButtonLinearRegressionClick);
  Memo1 = PlaceMemo(panel, "Memo1", 312, 0, 201, 89, false);

  chart_ = new QChart();
  // Without animation a new range takes effect at once, so the fitted line is not placed by axes
  // that are still moving.
  chart_->setAnimationOptions(QChart::NoAnimation);
  chart_->setBackgroundBrush(Qt::white);
  chart_->setPlotAreaBackgroundBrush(Qt::white);
  chart_->setPlotAreaBackgroundVisible(true);
  chart_->setTitle(QString());
  axis_x_ = new QValueAxis(chart_);
  axis_x_->setTitleText(QStringLiteral("Time Epoch"));
  axis_y_ = new QValueAxis(chart_);
  axis_y_->setTitleText(QStringLiteral("NRG Count"));
  // The axis's own number format is kept because UseWholeNumberTicks overwrites it; RescaleAxes
  // puts it back when a series that is not a count is shown.
  value_format_ = axis_y_->labelFormat();
  // The legend down the right side has a line for every series shown; across
  // the top, eight of them left a few letters each.
  chart_->legend()->setAlignment(Qt::AlignRight);
  // In the window's own small type, so nine lines fit its height.
  chart_->legend()->setFont(font);
  chart_->legend()->setShowToolTips(true);
  chart_->addAxis(axis_x_, Qt::AlignBottom);
  chart_->addAxis(axis_y_, Qt::AlignLeft);
  for (int i = 0; i < kSeriesCount; ++i) {
    auto* s = new QLineSeries(chart_);
    s->setObjectName(QStringLiteral("Series%1").arg(i + 1));
    s->setName(QString::fromLatin1(kSeries[i].title));
    QPen pen(ColorFromBgr(kSeries[i].color));
    pen.setWidth(2);
    s->setPen(pen);
    s->setPointsVisible(false);
    // A series can only be attached to an axis once both belong to the chart, so addSeries comes
    // before attachAxis.
    chart_->addSeries(s);
    s->attachAxis(axis_x_);
    s->attachAxis(axis_y_);
    series_[static_cast<std::size_t>(i)] = s;
  }
  Chart1 = new TChart1View(chart_, this);
  Chart1->setObjectName(QStringLiteral("Chart1"));
  Chart1->setRenderHint(QPainter::Antialiasing, false);
  Chart1->setRubberBand(QChartView::NoRubberBand);
  Chart1->setInteractive(false);
  layout->addWidget(Chart1, 1);

  for (int i = 0; i < kSeriesCount; ++i) {
    const BoxDesign& d = kBoxes[i];
    auto* box = PlaceControl<QCheckBox>(panel, d.name, d.x, d.y, d.width, 17);
    box->setText(QString::fromLatin1(d.caption));
    box->setChecked(d.ticked);
    box->setVisible(d.visible);
    // Connected after setChecked, so the starting tick does not run CheckBoxClick while this box's
    // entry in boxes_ is still null.
    connect(box, &QCheckBox::toggled, this, [this, i] { CheckBoxClick(i + 1); });
    boxes_[static_cast<std::size_t>(i)] = box;
    Series(i + 1)->setVisible(d.ticked && !AlwaysInactive(i + 1));
  }
  RescaleAxes();
}

// Shows or hides one series. The axis title follows the box ticked last; unticking a box leaves
// the title as it is while another series is still shown.
void TForm1::CheckBoxClick(int number) {
  QLineSeries* s = Series(number);
  if (AlwaysInactive(number)) {
    s->setVisible(false);
  } else {
    const bool ticked = CheckBox(number)->isChecked();
    s->setVisible(ticked);
    const char* title = kBoxes[number - 1].axis_title;
    if (ticked && title != nullptr) axis_y_->setTitleText(QString::fromLatin1(title));
  }
  // With nothing shown the axis names nothing.
  if (std::none_of(series_.begin(), series_.end(), [](QLineSeries* l) { return l->isVisible(); }))
    axis_y_->setTitleText(QString());
  RescaleAxes();
}

QString TForm1::LeftAxisTitle() const { return axis_y_->titleText(); }

// A point's x is the series' length before the append, so the first sample sits at 0. Hidden
// series grow too, and ticking a box later shows the whole history.
void TForm1::AppendSample(const std::array<double, kSeriesCount>& values) {
  for (int i = 0; i < kSeriesCount; ++i) {
    QLineSeries* s = Series(i + 1);
    s->append(s->count(), values[static_cast<std::size_t>(i)]);
  }
  RescaleAxes();
}

void TForm1::RescaleAxes() {
  // The axes span exactly the points shown, so the fitted line's pixel
  // ends line up with the series it was fitted to.
  bool any = false;
  double x_max = 0.0, y_min = 0.0, y_max = 0.0;
  for (QLineSeries* s : series_) {
    if (!s->isVisible()) continue;
    for (const QPointF& p : s->points()) {
      if (!any) {
        // The range starts from the first point rather than from 0, so values between 500 and 510
        // fill the plot's height.
        y_min = y_max = p.y();
        any = true;
      }
      x_max = std::max(x_max, p.x());
      y_min = std::min(y_min, p.y());
      y_max = std::max(y_max, p.y());
    }
  }
  // A range without height gets one unit on either side: a constant 7 gives 6 to 8, and no points
  // at all give -1 to 1.
  if (!any || !(y_max > y_min)) {
    y_min -= 1.0;
    y_max += 1.0;
  }
  // With a single sample the largest x is 0, so the axis is given a length of at least 1.
  axis_x_->setRange(0.0, std::max(x_max, 1.0));
  axis_y_->setRange(y_min, y_max);
  // Sample numbers are whole, and so are counts when only counts are shown.
  UseWholeNumberTicks(axis_x_, 0.0, std::max(x_max, 1.0));
  // Hidden series do not matter here, and with nothing shown the result stays true, which puts
  // whole-number ticks on the empty chart.
  bool counts_only = true;
  for (int n = 1; n <= kSeriesCount; ++n) counts_only &= !Series(n)->isVisible() || CountsThings(n);
  if (counts_only) {
    UseWholeNumberTicks(axis_y_, y_min, y_max);
  } else {
    // An earlier call may have left dynamic ticks and the whole-number format on this axis, so
    // both are set back.
    axis_y_->setTickType(QValueAxis::TicksFixed);
    axis_y_->setLabelFormat(value_format_);
  }
  // The repaint also brings the fit up to date, because Chart1AfterDraw refits on every paint.
  Chart1->viewport()->update();
}

// The plot area is in the chart's own coordinates, so it goes through the scene to the viewport,
// the same path ValueToViewport takes for a point.
QRectF TForm1::PlotArea() const {
  const QRectF scene = chart_->mapRectToScene(chart_->plotArea());
  return Chart1->viewportTransform().mapRect(scene);
}

QPointF TForm1::ValueToViewport(QPointF value, QLineSeries* series) const {
  const QPointF scene = chart_->mapToScene(chart_->mapToPosition(value, series));
  return Chart1->viewportTransform().map(scene);
}

// Fits the visible series with the lowest number, not the one ticked last. Besides the button,
// every paint runs this, so it must not ask for a repaint of the chart itself.
void TForm1::ButtonLinearRegressionClick() {
  QLineSeries* active = nullptr;
  for (QLineSeries* s : series_) {
    if (s->isVisible()) {
      active = s;
      break;
    }
  }
  if (active == nullptr) {
    SetMemoText(Memo1, kNoSelectionText);
    // Without a fit only the line's ends and line_shown are reset; a_x and b_x keep the values of
    // the last successful fit.
    line_left_y = line_right_y = 0.0;
    line_shown = false;
    return;
  }
  std::vector<double> x, y;
  for (const QPointF& p : active->points()) {
    x.push_back(p.x());
    y.push_back(p.y());
  }
  const std::optional<LineFit> fit = FitLine(x, y);
  if (!fit) {
    SetMemoText(Memo1, kNotEnoughDataText);
    line_left_y = line_right_y = 0.0;
    line_shown = false;
    return;
  }
  a_x = fit->a_x;
  b_x = fit->b_x;
  // Through the chart's own mapping, which spans every series shown, not
  // only the fitted one.
  line_left_y = ValueToViewport(QPointF(0.0, a_x), active).y();
  // The line's value at its right end: with a_x 2, b_x 0.5 and x_max 10 it is 7, which the chart
  // then turns into a pixel row.
  line_right_y = ValueToViewport(QPointF(fit->x_max, b_x * fit->x_max + a_x), active).y();
  line_shown = true;
  SetMemoText(Memo1, FitText(active->name().toStdString(), *fit));
}

void TForm1::Chart1AfterDraw(QPainter& canvas) {
  // The fit is redone before drawing because the stored ends are pixels, which go stale when the
  // window is resized or the axes change.
  ButtonLinearRegressionClick();
  if (!line_shown) return;
  const QRectF plot = PlotArea();
  canvas.drawLine(TruncToInt(plot.left()), TruncToInt(line_left_y), TruncToInt(plot.right()),
                  TruncToInt(line_right_y));
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first show sets the size; hiding and showing the window again keeps the size the user
  // gave it.
  if (sized_) return;
  sized_ = true;
  // The frame is known once the window is shown; take it off the client.
  const QRect outer = frameGeometry(), inner = geometry();
  // With a frame that adds 16 pixels across and 39 down, the client area becomes 507 by 297, and
  // the outer size stays 523 by 336.
  resize(523 - (outer.width() - inner.width()), 336 - (outer.height() - inner.height()));
}

// One header line, then a row per sample number. There are as many rows as the longest series has
// points; a shorter series leaves its cell empty but keeps its tab, so the columns stay aligned.
std::string TForm1::DataTable() const {
  std::string table = "epoch";
  int rows = 0;
  for (QLineSeries* s : series_) {
    table += "\t" + s->name().toStdString();
    rows = std::max(rows, static_cast<int>(s->count()));
  }
  table += "\n";
  // Room enough: the shortest form of a double takes at most 24 characters. It is not terminated,
  // so the text is appended up to the end that to_chars returns.
  char number[32];
  for (int r = 0; r < rows; ++r) {
    table += std::to_string(r);
    for (QLineSeries* s : series_) {
      table += '\t';
      if (r < s->count()) {
        // The shortest text that reads back as the same double.
        const auto end = std::to_chars(number, number + sizeof number, s->at(r).y()).ptr;
        table.append(number, end);
      }
    }
    table += "\n";
  }
  return table;
}

// Cancelling either dialog returns before anything is written.
void TForm1::SaveChartClick() {
  const QString file = AskFileName({this, QStringLiteral("Save Chart"), QStringLiteral("chart.png"),
                                    QStringLiteral("PNG pictures (*.png);;SVG drawings (*.svg)"), true});
  if (file.isEmpty()) return;
  const std::optional<QSize> size = AskPictureSize(this, QStringLiteral("Save Chart"), kChartPictureSize);
  if (!size) return;
  if (const auto why = SaveChart(file, *size))
    ShowFailure(this, QStringLiteral("Save Chart"), SaveFailureText(file, *why));
}

void TForm1::RenderChart(QPainter& painter, QSize size) {
  // The chart laid out at the picture's size for the paint, then back at
  // the window's; the window repaints only once control returns.
  const QSizeF shown = chart_->size();
  // From here to the last line the chart has the picture's size, so the plot area and positions
  // read in between are in the picture's pixels.
  chart_->resize(size);
  chart_->scene()->render(&painter, QRectF(QPointF(0, 0), size),
                          chart_->mapRectToScene(QRectF(QPointF(0, 0), QSizeF(size))));
  // The fitted line as the window draws it, at this size.
  QLineSeries* active = nullptr;
  for (QLineSeries* s : series_)
    if (s->isVisible()) {
      active = s;
      break;
    }
  // The line is fitted again rather than taken from line_left_y and line_right_y, which hold
  // pixels of the window's viewport. Too little data leaves the picture without a line.
  if (active != nullptr) {
    std::vector<double> x, y;
    for (const QPointF& p : active->points()) {
      x.push_back(p.x());
      y.push_back(p.y());
    }
    if (const std::optional<LineFit> fit = FitLine(x, y)) {
      const QRectF plot = chart_->plotArea();
      const double left = chart_->mapToPosition(QPointF(0.0, fit->a_x), active).y();
      const double right =
          chart_->mapToPosition(QPointF(fit->x_max, fit->b_x * fit->x_max + fit->a_x), active).y();
      painter.setPen(QPen(Qt::black, 1));
      painter.drawLine(QPointF(plot.left(), left), QPointF(plot.right(), right));
    }
  }
  // Must stay after the last mapToPosition, and every path has to reach it, or the window would
  // keep the picture's layout.
  chart_->resize(shown);
}

// An SVG is drawn in memory first, so the target file is opened only once the drawing is complete.
// The suffix is compared without regard to case, and any other suffix gives a PNG.
std::optional<QString> TForm1::SaveChart(const QString& file, QSize size) {
  if (QFileInfo(file).suffix().compare(QStringLiteral("svg"), Qt::CaseInsensitive) == 0) {
    QBuffer svg;
    svg.open(QIODevice::WriteOnly);
    QSvgGenerator generator;
    generator.setOutputDevice(&svg);
    generator.setSize(size);
    generator.setViewBox(QRect(QPoint(0, 0), size));
    generator.setTitle(QStringLiteral("swarmfield chart"));
    {
      // The inner block ends the painter before the buffer is read; the generator completes the
      // document only when painting ends.
      QPainter painter(&generator);
      painter.fillRect(QRect(QPoint(0, 0), size), Qt::white);
      RenderChart(painter, size);
    }
    QSaveFile out(file);
    const QByteArray& bytes = svg.data();
    // QSaveFile writes to a temporary file and replaces the target at commit, so a failure at any
    // of these steps leaves an existing file as it was.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.flush() ||
        !out.commit())
      return out.errorString();
    return std::nullopt;
  }
  QImage picture(size, QImage::Format_RGB32);
  // A new QImage holds undefined pixels, so it is filled before the chart is drawn on it.
  picture.fill(Qt::white);
  {
    QPainter painter(&picture);
    RenderChart(painter, size);
  }
  if (QString why; !SavePng(picture, file, &why)) return why;
  return std::nullopt;
}

void TForm1::ExportDataClick() {
  const QString file = AskFileName({this, QStringLiteral("Export Data"), QStringLiteral("chart.tsv"),
                                    QStringLiteral("Tab-separated tables (*.tsv);;All files (*)"),
                                    true});
  if (file.isEmpty()) return;
  const std::string table = DataTable();
  QSaveFile out(file);
  // The steps run in order and stop at the first failure, so a partly written table is never
  // committed over an existing file.
  const bool written = out.open(QIODevice::WriteOnly) &&
                       out.write(table.data(), static_cast<qint64>(table.size())) ==
                           static_cast<qint64>(table.size()) &&
                       out.commit();
  if (!written) ShowFailure(this, QStringLiteral("Export Data"), SaveFailureText(file, out.errorString()));
}
