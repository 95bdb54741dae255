#include "SummaryPlot.h"

#include <QAreaSeries>
#include <QChart>
#include <QGraphicsScene>
#include <QCoreApplication>
#include <QFont>
#include <QImage>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QValueAxis>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <numeric>
#include <string_view>

#include "Offscreen.h"

namespace {

constexpr int kPanelWidth = 640;
constexpr int kPanelHeight = 400;
constexpr int kColumns = 3;
constexpr int kTitleHeight = 40;
constexpr int kNoteHeight = 24;
constexpr std::size_t kCurvesInALegendRow = 4;
// Qt's PNG quality 80 is zlib's fastest level: the picture is large and
// plain, and the default level costs more than drawing it.
constexpr int kFastestPngQuality = 80;

QColor CurveColor(std::size_t i) {
  static const QColor palette[] = {QColor(31, 119, 180), QColor(255, 127, 14), QColor(44, 160, 44),
                                   QColor(214, 39, 40),  QColor(148, 103, 189), QColor(140, 86, 75),
                                   QColor(227, 119, 194), QColor(127, 127, 127), QColor(188, 189, 34),
                                   QColor(23, 190, 207)};
  constexpr std::size_t n = sizeof palette / sizeof palette[0];
  if (i < n) return palette[i];
  return QColor::fromHsv(static_cast<int>((i * 137) % 360), 200, 200);
}

double FinalMean(const PlotCurve& curve) {
  return curve.mean.empty() ? std::numeric_limits<double>::quiet_NaN() : curve.mean.back();
}

QChart* MakeChart(const PlotPanel& panel) {
  auto* chart = new QChart;
  chart->setAnimationOptions(QChart::NoAnimation);
  chart->setTitle(QString::fromStdString(panel.title));
  auto* x_axis = new QValueAxis;
  auto* y_axis = new QValueAxis;
  x_axis->setTitleText("tick");
  x_axis->setLabelFormat("%g");
  y_axis->setLabelFormat("%g");
  chart->addAxis(x_axis, Qt::AlignBottom);
  chart->addAxis(y_axis, Qt::AlignLeft);
  double x_lo = 0.0, x_hi = 1.0, y_lo = 0.0, y_hi = 1.0;
  bool any = false;
  std::vector<double> final_means;
  final_means.reserve(panel.curves.size());
  for (const PlotCurve& curve : panel.curves) final_means.push_back(FinalMean(curve));
  const std::vector<std::size_t> shown = SelectCurves(final_means);
  for (std::size_t c = 0; c < shown.size(); ++c) {
    const PlotCurve& curve = panel.curves[shown[c]];
    const QColor color = CurveColor(c);
    // The band does not own its edges; as their parent it deletes them.
    auto* band = new QAreaSeries;
    auto* upper = new QLineSeries(band);
    auto* lower = new QLineSeries(band);
    auto* mean = new QLineSeries;
    const std::size_t points = curve.x.size();
    QList<QPointF> upper_points, lower_points, mean_points;
    for (const std::size_t i : DrawnPoints(points)) {
      upper_points.append(QPointF(curve.x[i], curve.max[i]));
      lower_points.append(QPointF(curve.x[i], curve.min[i]));
      mean_points.append(QPointF(curve.x[i], curve.mean[i]));
    }
    // The range covers every sample, drawn or not.
    for (std::size_t i = 0; i < points; ++i) {
      if (!any) {
        x_lo = x_hi = curve.x[i];
        y_lo = curve.min[i];
        y_hi = curve.max[i];
        any = true;
      }
      x_lo = std::min(x_lo, curve.x[i]);
      x_hi = std::max(x_hi, curve.x[i]);
      y_lo = std::min(y_lo, curve.min[i]);
      y_hi = std::max(y_hi, curve.max[i]);
    }
    upper->replace(upper_points);
    lower->replace(lower_points);
    mean->replace(mean_points);
    band->setUpperSeries(upper);
    band->setLowerSeries(lower);
    QColor fill = color;
    fill.setAlpha(60);
    band->setBrush(fill);
    band->setPen(Qt::NoPen);
    chart->addSeries(band);
    band->attachAxis(x_axis);
    band->attachAxis(y_axis);
    mean->setName(QString::fromStdString(curve.label));
    QPen pen(color);
    pen.setWidthF(2.0);
    mean->setPen(pen);
    chart->addSeries(mean);
    mean->attachAxis(x_axis);
    mean->attachAxis(y_axis);
    for (QLegendMarker* marker : chart->legend()->markers(band)) marker->setVisible(false);
  }
  if (x_hi <= x_lo) x_hi = x_lo + 1.0;
  if (y_hi <= y_lo) y_hi = y_lo + 1.0;
  const double margin = (y_hi - y_lo) * 0.05;
  x_axis->setRange(x_lo, x_hi);
  y_axis->setRange(y_lo - margin, y_hi + margin);
  y_axis->applyNiceNumbers();
  // A row of many names leaves each a few letters; a column keeps them whole.
  chart->legend()->setAlignment(shown.size() > kCurvesInALegendRow ? Qt::AlignRight : Qt::AlignBottom);
  return chart;
}

// The offscreen platform's notes (no runtime folder, no size hints) are no
// news to someone reading a runner's output.
void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
}

}  // namespace

std::vector<std::size_t> SelectCurves(const std::vector<double>& final_means, std::size_t most) {
  std::vector<std::size_t> order(final_means.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (order.size() <= most) return order;
  if (most == 0) return {};
  // Highest first; NaN after every number; ties keep their order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const double x = final_means[a], y = final_means[b];
    if (std::isnan(x) || std::isnan(y)) return !std::isnan(x) && std::isnan(y);
    return x > y;
  });
  if (most == 1) return {order.front()};
  // Ranks 0 and n - 1 and evenly between; with n > most the steps are at
  // least one rank, so no curve is picked twice.
  std::vector<std::size_t> picked;
  const std::size_t last = order.size() - 1;
  for (std::size_t j = 0; j < most; ++j) picked.push_back(order[j * last / (most - 1)]);
  return picked;
}

std::size_t PlotStride(std::size_t points) {
  return points <= kMaxPlotPoints ? 1 : (points + kMaxPlotPoints - 1) / kMaxPlotPoints;
}

std::vector<std::size_t> DrawnPoints(std::size_t points) {
  const std::size_t stride = PlotStride(points);
  std::vector<std::size_t> drawn;
  for (std::size_t i = 0; i < points; i += stride) drawn.push_back(i);
  if (points > 0 && drawn.back() != points - 1) drawn.push_back(points - 1);
  return drawn;
}

std::string PlotOmissions(const std::vector<PlotPanel>& panels) {
  std::size_t curves = 0, points = 0;
  for (const PlotPanel& panel : panels) {
    curves = std::max(curves, panel.curves.size());
    for (const PlotCurve& curve : panel.curves) points = std::max(points, curve.x.size());
  }
  std::string note;
  if (curves > kMaxPlotCurves)
    note = "each chart shows " + std::to_string(kMaxPlotCurves) + " of " + std::to_string(curves) +
           " combinations: the highest and lowest final mean and " + std::to_string(kMaxPlotCurves - 2) +
           " spread evenly in rank between";
  if (const std::size_t stride = PlotStride(points); stride > 1)
    note += (note.empty() ? "" : "; ") + std::string("1 in ") + std::to_string(stride) +
            " sample ticks drawn, and the last";
  return note;
}

std::string WriteSummaryPlot(const std::string& path, const std::string& title,
                             const std::vector<PlotPanel>& panels) {
  const QtMessageHandler previous = qInstallMessageHandler(QuietMessages);
  struct Restore {
    QtMessageHandler handler;
    ~Restore() { qInstallMessageHandler(handler); }
  } restore{previous};
  EnsureOffscreenApplication();
  // The application took the user's locale for C's number formatting; the
  // files this process writes keep the C form.
  std::setlocale(LC_NUMERIC, "C");
  if (panels.empty()) return "no statistics to plot";

  const std::string omissions = PlotOmissions(panels);
  const int top = kTitleHeight + (omissions.empty() ? 0 : kNoteHeight);
  const int rows = static_cast<int>((panels.size() + kColumns - 1) / kColumns);
  QImage image(kColumns * kPanelWidth, top + rows * kPanelHeight, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  QFont font = painter.font();
  font.setPixelSize(20);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(QRect(0, 0, image.width(), kTitleHeight), Qt::AlignCenter, QString::fromStdString(title));
  if (!omissions.empty()) {
    font.setPixelSize(15);
    font.setBold(false);
    painter.setFont(font);
    painter.drawText(QRect(0, kTitleHeight, image.width(), kNoteHeight), Qt::AlignHCenter | Qt::AlignTop,
                     QString::fromStdString("Showing less than the tables: " + omissions + "."));
  }
  // One scene holds every chart, drawn once; no widget is needed.
  QGraphicsScene scene(0, 0, image.width(), image.height() - top);
  for (std::size_t p = 0; p < panels.size(); ++p) {
    QChart* chart = MakeChart(panels[p]);
    scene.addItem(chart);
    const int column = static_cast<int>(p % kColumns), row = static_cast<int>(p / kColumns);
    chart->setGeometry(column * kPanelWidth, row * kPanelHeight, kPanelWidth, kPanelHeight);
  }
  // The charts lay themselves out on the next pass of the event loop.
  QCoreApplication::processEvents();
  painter.setRenderHint(QPainter::Antialiasing);
  scene.render(&painter, QRectF(0, top, image.width(), image.height() - top), scene.sceneRect());
  painter.end();
  if (!image.save(QString::fromStdString(path), "PNG", kFastestPngQuality)) return "cannot write " + path;
  return "";
}
