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
#include <algorithm>
#include <charconv>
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

constexpr SeriesDesign kSeries[kSeriesCount] = {
    {"NRG Count", 0x000080FF},        {"Bot Count", 0x00FF8000},
    {"Adversary Count", colors::clRed}, {"Bot Error Rate", colors::clBlack},
    {"Bot Energy", 0x000080FF},       {"Bot Reproduced", colors::clGreen},
    {"Bot Age", 0x00808080},          {"Adversary Error Rate", colors::clBlack},
    {"Adversary Energy", 0x004080FF}, {"Adversary Reproduced", colors::clGreen},
    {"Adversary Age", 0x00808080},
};

struct BoxDesign {
  const char* name;
  const char* caption;
  int x, y, width;
  bool visible, ticked;
  // Left axis title when ticked; null leaves the title alone.
  const char* axis_title;
};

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

void TChart1View::paintEvent(QPaintEvent* event) {
  QChartView::paintEvent(event);
  QPainter canvas(viewport());
  owner_->Chart1AfterDraw(canvas);
}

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
  chart_->setAnimationOptions(QChart::NoAnimation);
  chart_->setBackgroundBrush(Qt::white);
  chart_->setPlotAreaBackgroundBrush(Qt::white);
  chart_->setPlotAreaBackgroundVisible(true);
  chart_->setTitle(QString());
  axis_x_ = new QValueAxis(chart_);
  axis_x_->setTitleText(QStringLiteral("Time Epoch"));
  axis_y_ = new QValueAxis(chart_);
  axis_y_->setTitleText(QStringLiteral("NRG Count"));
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
    connect(box, &QCheckBox::toggled, this, [this, i] { CheckBoxClick(i + 1); });
    boxes_[static_cast<std::size_t>(i)] = box;
    Series(i + 1)->setVisible(d.ticked && !AlwaysInactive(i + 1));
  }
  RescaleAxes();
}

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
  RescaleAxes();
}

QString TForm1::LeftAxisTitle() const { return axis_y_->titleText(); }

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
        y_min = y_max = p.y();
        any = true;
      }
      x_max = std::max(x_max, p.x());
      y_min = std::min(y_min, p.y());
      y_max = std::max(y_max, p.y());
    }
  }
  if (!any || !(y_max > y_min)) {
    y_min -= 1.0;
    y_max += 1.0;
  }
  axis_x_->setRange(0.0, std::max(x_max, 1.0));
  axis_y_->setRange(y_min, y_max);
  Chart1->viewport()->update();
}

QRectF TForm1::PlotArea() const {
  const QRectF scene = chart_->mapRectToScene(chart_->plotArea());
  return Chart1->viewportTransform().mapRect(scene);
}

QPointF TForm1::ValueToViewport(QPointF value, QLineSeries* series) const {
  const QPointF scene = chart_->mapToScene(chart_->mapToPosition(value, series));
  return Chart1->viewportTransform().map(scene);
}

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
  line_right_y = ValueToViewport(QPointF(fit->x_max, b_x * fit->x_max + a_x), active).y();
  line_shown = true;
  SetMemoText(Memo1, FitText(active->name().toStdString(), *fit));
}

void TForm1::Chart1AfterDraw(QPainter& canvas) {
  ButtonLinearRegressionClick();
  if (!line_shown) return;
  const QRectF plot = PlotArea();
  canvas.drawLine(TruncToInt(plot.left()), TruncToInt(line_left_y), TruncToInt(plot.right()),
                  TruncToInt(line_right_y));
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (sized_) return;
  sized_ = true;
  // The frame is known once the window is shown; take it off the client.
  const QRect outer = frameGeometry(), inner = geometry();
  resize(523 - (outer.width() - inner.width()), 336 - (outer.height() - inner.height()));
}

std::string TForm1::DataTable() const {
  std::string table = "epoch";
  int rows = 0;
  for (QLineSeries* s : series_) {
    table += "\t" + s->name().toStdString();
    rows = std::max(rows, static_cast<int>(s->count()));
  }
  table += "\n";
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

void TForm1::SaveChartClick() {
  const QString file = AskFileName({this, QStringLiteral("Save Chart"), QStringLiteral("chart.png"),
                                    QStringLiteral("PNG pictures (*.png)"), true});
  if (file.isEmpty()) return;
  // A paint of the chart view, so the fitted line is in it.
  if (QString why; !SavePng(Chart1->grab().toImage(), file, &why))
    ShowFailure(this, QStringLiteral("Save Chart"), file + QStringLiteral(": cannot be written (") + why + u')');
}

void TForm1::ExportDataClick() {
  const QString file = AskFileName({this, QStringLiteral("Export Data"), QStringLiteral("chart.tsv"),
                                    QStringLiteral("Tab-separated tables (*.tsv);;All files (*)"),
                                    true});
  if (file.isEmpty()) return;
  const std::string table = DataTable();
  QSaveFile out(file);
  const bool written = out.open(QIODevice::WriteOnly) &&
                       out.write(table.data(), static_cast<qint64>(table.size())) ==
                           static_cast<qint64>(table.size()) &&
                       out.commit();
  if (!written)
    ShowFailure(this, QStringLiteral("Export Data"), file + QStringLiteral(": cannot be written"));
}
