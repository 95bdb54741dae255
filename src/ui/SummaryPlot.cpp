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
#include <string_view>

#include "Offscreen.h"

namespace {

constexpr int kPanelWidth = 640;
constexpr int kPanelHeight = 400;
constexpr int kColumns = 3;
constexpr int kTitleHeight = 40;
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
  for (std::size_t c = 0; c < panel.curves.size(); ++c) {
    const PlotCurve& curve = panel.curves[c];
    const QColor color = CurveColor(c);
    // The band does not own its edges; as their parent it deletes them.
    auto* band = new QAreaSeries;
    auto* upper = new QLineSeries(band);
    auto* lower = new QLineSeries(band);
    auto* mean = new QLineSeries;
    for (std::size_t i = 0; i < curve.x.size(); ++i) {
      upper->append(curve.x[i], curve.max[i]);
      lower->append(curve.x[i], curve.min[i]);
      mean->append(curve.x[i], curve.mean[i]);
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
  chart->legend()->setAlignment(Qt::AlignBottom);
  return chart;
}

// The offscreen platform's notes (no runtime folder, no size hints) are no
// news to someone reading a runner's output.
void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
}

}  // namespace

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

  const int rows = static_cast<int>((panels.size() + kColumns - 1) / kColumns);
  QImage image(kColumns * kPanelWidth, kTitleHeight + rows * kPanelHeight, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  QFont font = painter.font();
  font.setPixelSize(20);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(QRect(0, 0, image.width(), kTitleHeight), Qt::AlignCenter, QString::fromStdString(title));
  // One scene holds every chart, drawn once; no widget is needed.
  QGraphicsScene scene(0, 0, image.width(), image.height() - kTitleHeight);
  for (std::size_t p = 0; p < panels.size(); ++p) {
    QChart* chart = MakeChart(panels[p]);
    scene.addItem(chart);
    const int column = static_cast<int>(p % kColumns), row = static_cast<int>(p / kColumns);
    chart->setGeometry(column * kPanelWidth, row * kPanelHeight, kPanelWidth, kPanelHeight);
  }
  // The charts lay themselves out on the next pass of the event loop.
  QCoreApplication::processEvents();
  painter.setRenderHint(QPainter::Antialiasing);
  scene.render(&painter, QRectF(0, kTitleHeight, image.width(), image.height() - kTitleHeight), scene.sceneRect());
  painter.end();
  if (!image.save(QString::fromStdString(path), "PNG", kFastestPngQuality)) return "cannot write " + path;
  return "";
}
