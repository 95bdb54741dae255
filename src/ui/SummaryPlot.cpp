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
#include <zlib.h>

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

void PutBigEndian(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFFu);
}

void PutChunk(std::string& out, std::string_view type, std::string_view data) {
  PutBigEndian(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out += type;
  out += data;
  const auto* bytes = reinterpret_cast<const Bytef*>(out.data() + start);
  PutBigEndian(out, static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(out.size() - start))));
}

// A PNG of the image, rows unfiltered and compressed for speed: Qt's own
// writer spends more on this picture than drawing it does.
bool SavePng(const QImage& picture, const std::string& path) {
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
  const auto width = static_cast<std::size_t>(rgb.width()), height = static_cast<std::size_t>(rgb.height());
  std::string rows;
  rows.reserve(height * (width * 3 + 1));
  for (std::size_t y = 0; y < height; ++y) {
    rows += '\0';  // filter type: none
    rows.append(reinterpret_cast<const char*>(rgb.constScanLine(static_cast<int>(y))), width * 3);
  }
  uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(rows.data()),
                static_cast<uLong>(rows.size()), Z_BEST_SPEED) != Z_OK)
    return false;
  packed.resize(packed_size);

  std::string header;
  PutBigEndian(header, static_cast<std::uint32_t>(width));
  PutBigEndian(header, static_cast<std::uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter choice, no interlace
  std::string png = "\x89PNG\r\n\x1a\n";
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", packed);
  PutChunk(png, "IEND", "");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << png;
  out.close();
  return static_cast<bool>(out);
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
  if (!SavePng(image, path)) return "cannot write " + path;
  return "";
}
