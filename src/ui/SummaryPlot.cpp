/*
 * Draws panels of mean curves with their confidence bands as one figure and writes it as SVG, PDF
 * or PNG. WriteSummaryPlot sets up Qt, then builds a Figure, whose constructor picks the curves
 * and axes of each panel and settles the whole layout, so that the page or image can be made in
 * the right size before anything is drawn. Figure::Draw then paints that layout on whichever
 * device was chosen. The functions after the class hold the rules for choosing curves, thinning
 * samples, rounding axes and wording notes. The figure points into the caller's panels, which must
 * outlive it.
 */
#include "SummaryPlot.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QPolygonF>
#include <QSvgGenerator>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numeric>
#include <string_view>

#include "Offscreen.h"
#include "base/Convert.h"
#include "base/OutputFile.h"

namespace {

// Colours told apart also by readers with a colour vision deficiency
// (Okabe and Ito), for the few curves that share a panel.
const QColor kPalette[] = {QColor(0, 114, 178), QColor(230, 159, 0), QColor(0, 158, 115),
                           QColor(213, 94, 0),  QColor(204, 121, 167), QColor(86, 180, 233)};
constexpr std::size_t kPaletteSize = sizeof kPalette / sizeof kPalette[0];
// Curves that share a panel take their colour by index modulo the palette size, so the overlay
// limit must not exceed the palette or two of them could look alike.
static_assert(kOverlaidCurves <= kPaletteSize);

constexpr double kTitleHeight = 40;
constexpr double kSide = 16;  // the figure's left and right margins
// A few combinations: panels of this size, this many across.
constexpr double kPanelWidth = 560, kPanelHeight = 380;
constexpr std::size_t kColumns = 3;
// Many: a column per measure, a cell per combination under its header.
constexpr double kCellWidth = 300, kCellHeight = 210, kHeaderHeight = 66, kFooterHeight = 30;
// Qt's PNG quality 80 is zlib's fastest level: the picture is large and
// plain, and the default level costs more than drawing it.
constexpr int kFastestPngQuality = 80;

QFont Font(double pixels, bool bold = false, bool italic = false) {
  QFont font;
  // Pixels rather than points keep the text in the same unit as the layout's rectangles, whatever
  // the device's resolution.
  font.setPixelSize(TruncToInt(pixels));
  font.setBold(bold);
  font.setItalic(italic);
  return font;
}

double FinalMean(const PlotCurve& curve) {
  // NaN makes a curve without samples rank behind every curve that has a final value in
  // SelectCurves.
  return curve.mean.empty() ? std::numeric_limits<double>::quiet_NaN() : curve.mean.back();
}

// A panel's curves to draw and its axes.
struct Prepared {
  // Borrowed from the caller's vector, not owned.
  const PlotPanel* panel = nullptr;
  // Indexes into panel->curves: in the panel's order when all are shown, otherwise from the
  // highest final mean to the lowest.
  std::vector<std::size_t> shown;
  AxisTicks x, y;
  std::string band;
};

std::vector<std::size_t> ShownCurves(const PlotPanel& panel) {
  std::vector<double> final_means;
  final_means.reserve(panel.curves.size());
  for (const PlotCurve& curve : panel.curves) final_means.push_back(FinalMean(curve));
  return SelectCurves(final_means);
}

// The axes span every sample of the curves shown, drawn or not.
void Span(const PlotPanel& panel, const std::vector<std::size_t>& shown, double& x_lo, double& x_hi, double& y_lo,
          double& y_hi) {
  // With no samples at all the range stays 0 to 0, which RoundTicks widens to an axis from 0 to 1.
  x_lo = x_hi = y_lo = y_hi = 0.0;
  bool any = false;
  for (const std::size_t c : shown) {
    const PlotCurve& curve = panel.curves[c];
    for (std::size_t i = 0; i < curve.x.size(); ++i) {
      // DrawPlot cuts the band at zero in the same way; the two must agree, or the axis would
      // leave room for a part that is not drawn.
      const double low = panel.never_negative ? std::max(0.0, curve.low[i]) : curve.low[i];
      // The range starts from the first sample and not from zero, so values between 90 and 95 are
      // not squeezed into the top of an axis that begins at 0.
      if (!any) {
        x_lo = x_hi = curve.x[i];
        y_lo = y_hi = curve.mean[i];
        any = true;
      }
      x_lo = std::min(x_lo, curve.x[i]);
      x_hi = std::max(x_hi, curve.x[i]);
      y_lo = std::min({y_lo, low, curve.mean[i]});
      y_hi = std::max({y_hi, curve.high[i], curve.mean[i]});
    }
  }
  // A measure that cannot be negative has its axis start at zero even when all its values lie well
  // above.
  if (panel.never_negative) y_lo = 0.0;
}

Prepared Prepare(const PlotPanel& panel) {
  Prepared p;
  p.panel = &panel;
  // The curves must be chosen first: both the axes and the band's note cover only those shown.
  p.shown = ShownCurves(panel);
  double x_lo, x_hi, y_lo, y_hi;
  Span(panel, p.shown, x_lo, x_hi, y_lo, y_hi);
  p.x = RoundTicks(x_lo, x_hi, 5);
  p.y = RoundTicks(y_lo, y_hi, 5);
  std::vector<const PlotCurve*> shown;
  for (const std::size_t c : p.shown) shown.push_back(&panel.curves[c]);
  p.band = BandNote(shown);
  return p;
}

// Draws `curves` of `p` into the rectangle `plot` with their axes' grid,
// frame and tick labels; `others` in grey behind them.
void DrawPlot(QPainter& painter, const QRectF& plot, const Prepared& p,
              const std::vector<std::pair<std::size_t, QColor>>& curves, const std::vector<std::size_t>& others,
              double label_pixels) {
  const PlotPanel& panel = *p.panel;
  // Maps values to painter coordinates. The division relies on high being above low, which
  // RoundTicks sees to. Painter y grows downwards, so Y subtracts from the bottom: on an axis from
  // 0 to 40, the value 10 lies a quarter of the height above the lower edge.
  const auto X = [&](double v) { return plot.left() + (v - p.x.low) / (p.x.high - p.x.low) * plot.width(); };
  const auto Y = [&](double v) { return plot.bottom() - (v - p.y.low) / (p.y.high - p.y.low) * plot.height(); };
  painter.setPen(QPen(QColor(225, 225, 225), 1.0));
  for (std::size_t i = 0; i < p.y.Count(); ++i) painter.drawLine(QPointF(plot.left(), Y(p.y.Tick(i))), QPointF(plot.right(), Y(p.y.Tick(i))));
  for (std::size_t i = 0; i < p.x.Count(); ++i) painter.drawLine(QPointF(X(p.x.Tick(i)), plot.top()), QPointF(X(p.x.Tick(i)), plot.bottom()));

  painter.save();
  // The extra pixel on each side keeps lines that run along the frame from losing half their
  // width.
  painter.setClipRect(plot.adjusted(-1, -1, 1, 1));
  const auto line = [&](const PlotCurve& curve) {
    QPolygonF points;
    // Means and bands are both thinned by DrawnPoints, so a curve and its band have their corners
    // at the same samples.
    for (const std::size_t i : DrawnPoints(curve.x.size())) points << QPointF(X(curve.x[i]), Y(curve.mean[i]));
    return points;
  };
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor(190, 190, 190), 1.0));
  for (const std::size_t c : others) painter.drawPolyline(line(panel.curves[c]));
  // All bands are filled before any coloured mean is drawn, so no band tints another curve's line.
  for (const auto& [c, color] : curves) {
    const PlotCurve& curve = panel.curves[c];
    const std::vector<std::size_t> drawn = DrawnPoints(curve.x.size());
    QPolygonF band;
    // The outline runs along the upper limits from left to right, then back along the lower
    // limits, which makes one closed shape.
    for (const std::size_t i : drawn) band << QPointF(X(curve.x[i]), Y(curve.high[i]));
    for (auto i = drawn.rbegin(); i != drawn.rend(); ++i)
      band << QPointF(X(curve.x[*i]), Y(panel.never_negative ? std::max(0.0, curve.low[*i]) : curve.low[*i]));
    QColor fill = color;
    fill.setAlpha(55);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPolygon(band);
  }
  for (const auto& [c, color] : curves) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(line(panel.curves[c]));
  }
  // Ends the clipping; the tick labels below lie outside the plot and would be cut away otherwise.
  painter.restore();

  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor(90, 90, 90), 1.0));
  painter.drawRect(plot);
  painter.setFont(Font(label_pixels));
  painter.setPen(QColor(40, 40, 40));
  const double h = label_pixels * 1.4;
  // Each label's box ends 5 pixels left of the frame and is centred on its grid line.
  for (std::size_t i = 0; i < p.y.Count(); ++i)
    painter.drawText(QRectF(plot.left() - 80 - 5, Y(p.y.Tick(i)) - h / 2, 80, h), Qt::AlignRight | Qt::AlignVCenter,
                     QString::fromStdString(TickLabel(p.y.Tick(i), p.y.step)));
  for (std::size_t i = 0; i < p.x.Count(); ++i)
    painter.drawText(QRectF(X(p.x.Tick(i)) - 50, plot.bottom() + 3, 100, h), Qt::AlignHCenter | Qt::AlignTop,
                     QString::fromStdString(TickLabel(p.x.Tick(i), p.x.step)));
}

// Text in `rect`, wrapped at words; returns the height it took.
double DrawWrapped(QPainter& painter, const QRectF& rect, const QFont& font, const QString& text,
                   Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop) {
  painter.setFont(font);
  // Receives the rectangle the text really filled, which can be much lower than the room offered
  // in rect.
  QRectF used;
  painter.drawText(rect, static_cast<int>(align) | Qt::TextWordWrap, text, &used);
  return used.height();
}

double WrappedHeight(const QFont& font, double width, const QString& text) {
  // Measures without a painter, since the figure's size is needed before one exists. The 10000 is
  // only ample room for the text to wrap into.
  return QFontMetricsF(font).boundingRect(QRectF(0, 0, width, 10000), Qt::TextWordWrap, text).height();
}

// The figure: its size, worked out before a painter exists, and its drawing.
class Figure {
 public:
  Figure(const std::string& title, const std::vector<PlotPanel>& panels, const std::string& left_out)
      : title_(QString::fromStdString(title)) {
    // The steps build on each other: the curves shown decide the layout, the layout the width, the
    // width how notes and legend wrap, and those the height.
    std::size_t curves = 0;
    for (const PlotPanel& panel : panels) {
      prepared_.push_back(Prepare(panel));
      curves = std::max(curves, prepared_.back().shown.size());
    }
    // One choice for the whole figure: the panel that shows the most curves decides whether all
    // panels overlay theirs.
    overlay_ = curves <= kOverlaidCurves;
    // Overlaid panels fill rows of kColumns, rounded up: 7 panels take (7 + 2) / 3 = 3 rows.
    // Otherwise there is a row per curve shown and a column per panel.
    rows_ = overlay_ ? (panels.size() + kColumns - 1) / kColumns : curves;
    columns_ = overlay_ ? std::min(kColumns, panels.size()) : panels.size();
    const double body = overlay_ ? static_cast<double>(columns_) * kPanelWidth
                                 : static_cast<double>(columns_) * kCellWidth;
    // The minimum leaves room for title, notes and legend when there are few panels: one overlaid
    // panel is 560 wide, but the figure is 900 + 32 = 932.
    width_ = std::max(body, 900.0) + 2 * kSide;
    const std::string omissions = PlotOmissions(panels);
    if (!omissions.empty()) notes_.push_back("Showing less than the tables: " + omissions + ".");
    if (!left_out.empty()) notes_.push_back(left_out);
    if (!overlay_)
      notes_.push_back("A panel per combination: its mean and 95% CI in blue, the other combinations' means in grey.");
    top_ = kTitleHeight;
    // Font, width and the gap of 4 must match those in Draw, or the notes would run into what
    // follows them or leave a hole.
    for (const std::string& note : notes_)
      top_ += WrappedHeight(Font(14), width_ - 2 * kSide, QString::fromStdString(note)) + 4;
    if (overlay_ && !panels.empty()) {
      // One legend serves all panels. Colours follow the curve's index, so a combination must have
      // the same index in every panel for the legend to hold. LegendHeight reads legend_ and
      // width_, so both are set before it is called.
      for (const std::size_t c : prepared_.front().shown) legend_.push_back(c);
      top_ += LegendHeight(panels.front()) + 8;
    }
    height_ = top_ + (overlay_ ? static_cast<double>(rows_) * kPanelHeight
                               : kHeaderHeight + static_cast<double>(rows_) * kCellHeight + kFooterHeight) +
              kSide;
  }

  // Rounded up so that a fraction of a pixel does not cut off the lower or right edge.
  QSize Size() const { return QSize(TruncToInt(std::ceil(width_)), TruncToInt(std::ceil(height_))); }

  void Draw(QPainter& painter) const {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // SVG and PDF pages bring no background of their own, so the white is part of the drawing.
    painter.fillRect(QRectF(0, 0, width_, height_), Qt::white);
    painter.setPen(Qt::black);
    painter.setFont(Font(20, true));
    painter.drawText(QRectF(0, 0, width_, kTitleHeight), Qt::AlignCenter, title_);
    // Follows the same steps as top_ in the constructor and ends where the legend begins.
    double y = kTitleHeight;
    painter.setPen(QColor(60, 60, 60));
    for (const std::string& note : notes_)
      y += DrawWrapped(painter, QRectF(kSide, y, width_ - 2 * kSide, 1000), Font(14), QString::fromStdString(note),
                       Qt::AlignHCenter | Qt::AlignTop) + 4;
    if (overlay_) {
      if (!prepared_.empty()) DrawLegend(painter, y, *prepared_.front().panel);
      // Panels fill each row from left to right: index 4 goes to column 4 % 3 = 1 and row 4 / 3 =
      // 1, the middle of the second row.
      for (std::size_t p = 0; p < prepared_.size(); ++p)
        DrawPanel(painter,
                  QRectF(kSide + static_cast<double>(p % kColumns) * kPanelWidth,
                         top_ + static_cast<double>(p / kColumns) * kPanelHeight, kPanelWidth, kPanelHeight),
                  prepared_[p]);
    } else {
      for (std::size_t p = 0; p < prepared_.size(); ++p)
        DrawColumn(painter, kSide + static_cast<double>(p) * kCellWidth, prepared_[p]);
    }
  }

 private:
  static QString Label(const PlotCurve& curve) { return QString::fromStdString(curve.label); }

  // Legend entries flow left to right and wrap; each keeps its whole label.
  template <class Entry>
  void FlowLegend(const PlotPanel& panel, Entry entry) const {
    // LegendHeight and DrawLegend both pass through here with different callbacks, so the height
    // reserved and the entries drawn wrap at the same places.
    const QFontMetricsF metrics(Font(14));
    const double line = metrics.height() + 6, swatch = 28, gap = 26;
    double x = kSide, y = 0;
    for (const std::size_t c : legend_) {
      // A label too long for a whole row is held to the row's width, so the entry cannot reach
      // past the margin.
      const double w = std::min(swatch + 6 + metrics.horizontalAdvance(Label(panel.curves[c])), width_ - 2 * kSide);
      // The first test keeps an entry that already starts a row from moving on and leaving that
      // row empty. In a figure 932 wide the limit is 916: an entry of 250 at x = 700 would end at
      // 950, so it starts the next row at 16.
      if (x > kSide && x + w > width_ - kSide) {
        x = kSide;
        y += line;
      }
      entry(c, x, y, w, line);
      x += w + gap;
    }
  }
  double LegendHeight(const PlotPanel& panel) const {
    double height = 0;
    // Rows only go downwards, so the last entry's lower edge is the height; an empty legend takes
    // none.
    FlowLegend(panel, [&](std::size_t, double, double y, double, double line) { height = y + line; });
    return height;
  }
  void DrawLegend(QPainter& painter, double top, const PlotPanel& panel) const {
    FlowLegend(panel, [&](std::size_t c, double x, double y, double w, double line) {
      const QColor color = kPalette[c % kPaletteSize];
      QColor fill = color;
      fill.setAlpha(55);
      const double mid = top + y + line / 2;
      painter.fillRect(QRectF(x, mid - 7, 28, 14), fill);
      painter.setPen(QPen(color, 2.0));
      painter.drawLine(QPointF(x, mid), QPointF(x + 28, mid));
      painter.setPen(Qt::black);
      painter.setFont(Font(14));
      // The 34 is the swatch of 28 and the gap of 6 counted in FlowLegend; they have to change
      // together.
      painter.drawText(QRectF(x + 34, top + y, w - 34, line), Qt::AlignLeft | Qt::AlignVCenter,
                       Label(panel.curves[c]));
    });
  }

  void DrawPanel(QPainter& painter, const QRectF& cell, const Prepared& p) const {
    const PlotPanel& panel = *p.panel;
    painter.setPen(Qt::black);
    painter.setFont(Font(16, true));
    painter.drawText(QRectF(cell.left(), cell.top() + 2, cell.width(), 22), Qt::AlignHCenter | Qt::AlignTop,
                     QString::fromStdString(panel.title));
    painter.setPen(QColor(60, 60, 60));
    painter.setFont(Font(12, false, true));
    painter.drawText(QRectF(cell.left(), cell.top() + 24, cell.width(), 18), Qt::AlignHCenter | Qt::AlignTop,
                     QString::fromStdString(p.band));
    // The margins hold the title and band note above, the tick labels and turned y title at the
    // left, and the tick labels and caption below. A cell of 560 by 380 leaves a plot of 456 by
    // 282.
    const QRectF plot(cell.left() + 84, cell.top() + 46, cell.width() - 84 - 20, cell.height() - 46 - 52);
    std::vector<std::pair<std::size_t, QColor>> curves;
    for (const std::size_t c : p.shown) curves.emplace_back(c, kPalette[c % kPaletteSize]);
    DrawPlot(painter, plot, p, curves, {}, 12);
    painter.setPen(Qt::black);
    painter.setFont(Font(13));
    painter.drawText(QRectF(plot.left(), plot.bottom() + 22, plot.width(), 22), Qt::AlignHCenter | Qt::AlignTop,
                     "tick");
    // The origin moves to the middle of the plot's height and is turned, so the text reads upwards
    // and its box's width runs along the plot's height. Without the restore, everything drawn
    // later would be turned too.
    painter.save();
    painter.translate(cell.left() + 4, plot.center().y());
    painter.rotate(-90);
    painter.drawText(QRectF(-plot.height() / 2, 0, plot.height(), 22), Qt::AlignHCenter | Qt::AlignTop,
                     QString::fromStdString(panel.y_title.empty() ? panel.title : panel.y_title));
    painter.restore();
  }

  // A measure's column: its name, unit and band in the header, then a cell
  // per combination with the others' means in grey behind its own.
  void DrawColumn(QPainter& painter, double left, const Prepared& p) const {
    const PlotPanel& panel = *p.panel;
    painter.setPen(Qt::black);
    painter.setFont(Font(15, true));
    painter.drawText(QRectF(left, top_, kCellWidth, 22), Qt::AlignHCenter | Qt::AlignTop,
                     QString::fromStdString(panel.title));
    painter.setFont(Font(13));
    painter.drawText(QRectF(left, top_ + 22, kCellWidth, 20), Qt::AlignHCenter | Qt::AlignTop,
                     QString::fromStdString(panel.y_title.empty() ? panel.title : panel.y_title));
    painter.setPen(QColor(60, 60, 60));
    painter.setFont(Font(12, false, true));
    painter.drawText(QRectF(left, top_ + 42, kCellWidth, 20), Qt::AlignHCenter | Qt::AlignTop,
                     QString::fromStdString(p.band));
    for (std::size_t row = 0; row < p.shown.size(); ++row) {
      // The row is the position in shown, not the curve's index. Curves are chosen for each
      // measure by itself, so one row can hold different combinations in different columns; the
      // label over each cell tells which.
      const double top = top_ + kHeaderHeight + static_cast<double>(row) * kCellHeight;
      const std::size_t c = p.shown[row];
      painter.setPen(Qt::black);
      const QFont font = Font(12);
      painter.setFont(font);
      // Cut to twice the box's width because the label may wrap onto two lines. The middle is left
      // out, so both the start and the end of a long label stay readable.
      const QString label = QFontMetricsF(font).elidedText(Label(panel.curves[c]), Qt::ElideMiddle, 2 * (kCellWidth - 70));
      painter.drawText(QRectF(left + 60, top, kCellWidth - 70, 34), Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap,
                       label);
      // The other shown curves give the cell its grey background; curves that were not selected
      // are missing here too.
      std::vector<std::size_t> others;
      for (const std::size_t o : p.shown)
        if (o != c) others.push_back(o);
      DrawPlot(painter, QRectF(left + 60, top + 38, kCellWidth - 70, kCellHeight - 38 - 22), p, {{c, kPalette[0]}},
               others, 11);
    }
    painter.setPen(Qt::black);
    painter.setFont(Font(13));
    // Placed under this column's own last cell, so the caption stands higher where a measure shows
    // fewer curves.
    painter.drawText(QRectF(left + 60, top_ + kHeaderHeight + static_cast<double>(p.shown.size()) * kCellHeight, kCellWidth - 70, 22),
                     Qt::AlignHCenter | Qt::AlignTop, "tick");
  }

  QString title_;
  // Holds pointers into the panels given to the constructor.
  std::vector<Prepared> prepared_;
  std::vector<std::string> notes_;
  // Indexes into the first panel's curves; stays empty when each combination has its own cell.
  std::vector<std::size_t> legend_;
  bool overlay_ = true;
  std::size_t rows_ = 0, columns_ = 0;
  // top_ is where the panels or column headers begin, below title, notes and legend.
  double width_ = 0, height_ = 0, top_ = 0;
};

// The offscreen platform's notes (no runtime folder, no size hints) are no
// news to someone reading a runner's output.
void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
}

bool EndsWith(const std::string& text, std::string_view end) {
  // The length is compared first, because the unsigned subtraction would wrap for a text shorter
  // than the ending. Case counts: ".SVG" does not match ".svg".
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::vector<std::size_t> SelectCurves(const std::vector<double>& final_means, std::size_t most) {
  std::vector<std::size_t> order(final_means.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // When everything fits, the caller's order is kept and nothing is ranked.
  if (order.size() <= most) return order;
  if (most == 0) return {};
  // Highest first; NaN after every number; ties keep their order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const double x = final_means[a], y = final_means[b];
    // Two NaNs compare as equal and a number comes before a NaN, which gives the sort the
    // consistent order it needs; a plain > would not.
    if (std::isnan(x) || std::isnan(y)) return !std::isnan(x) && std::isnan(y);
    return x > y;
  });
  // Also keeps the division by most - 1 below from dividing by zero.
  if (most == 1) return {order.front()};
  // Ranks 0 and n - 1 and evenly between; with n > most the steps are at
  // least one rank, so no curve is picked twice.
  std::vector<std::size_t> picked;
  const std::size_t last = order.size() - 1;
  // With 12 curves and most = 4, last is 11 and the ranks are 0, 11 / 3 = 3, 22 / 3 = 7 and 11, so
  // the highest and lowest are both included.
  for (std::size_t j = 0; j < most; ++j) picked.push_back(order[j * last / (most - 1)]);
  return picked;
}

std::size_t PlotStride(std::size_t points) {
  // Rounded up, so that stepping through the samples gives no more than kMaxPlotPoints: one sample
  // more than twice the limit already needs a stride of 3.
  return points <= kMaxPlotPoints ? 1 : (points + kMaxPlotPoints - 1) / kMaxPlotPoints;
}

std::vector<std::size_t> DrawnPoints(std::size_t points) {
  const std::size_t stride = PlotStride(points);
  std::vector<std::size_t> drawn;
  for (std::size_t i = 0; i < points; i += stride) drawn.push_back(i);
  // The last sample is added if the stride misses it, so a curve reaches its end: 11 points at
  // stride 4 give 0, 4, 8 and 10. This can make one point more than the limit.
  if (points > 0 && drawn.back() != points - 1) drawn.push_back(points - 1);
  return drawn;
}

std::size_t AxisTicks::Count() const {
  // Rounded before it is cut to a whole number, since a quotient a hair under 3 would lose a tick.
  // The 1 counts the tick at the low end: 0 to 40 in tens has 5.
  return static_cast<std::size_t>(AbsTruncToInt(std::round((high - low) / step))) + 1;
}

// Each tick as a whole multiple of the step, so that 0.1 steps give 0.3,
// not 0.30000000000000004.
double AxisTicks::Tick(std::size_t i) const {
  return (std::round(low / step) + static_cast<double>(i)) * step;
}

AxisTicks RoundTicks(double lo, double hi, int most) {
  // Infinite or NaN bounds fall back to a flat range at zero, so the logarithm and the drawing get
  // usable numbers.
  if (!std::isfinite(lo) || !std::isfinite(hi)) lo = hi = 0.0;
  if (hi < lo) std::swap(lo, hi);
  // A flat range has no span to divide, so the size of its value stands in, at least 1; this keeps
  // raw above zero for log10.
  const double span = hi - lo > 0.0 ? hi - lo : std::max(std::fabs(hi), 1.0);
  const double raw = span / std::max(1, most);
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  // The smallest of 1, 2, 5 or 10 times a power of ten that is no less than raw. For 0 to 37 with
  // most = 5, raw is 7.4 and magnitude 1; 1, 2 and 5 are too small, so the step stays 10 and the
  // axis runs from 0 to 40.
  double step = 10.0 * magnitude;
  for (const double m : {1.0, 2.0, 5.0})
    if (m * magnitude >= raw * (1.0 - 1e-12)) {
      step = m * magnitude;
      break;
    }
  AxisTicks ticks;
  ticks.step = step;
  ticks.low = std::floor(lo / step * (1.0 + 1e-12)) * step;
  ticks.high = std::ceil(hi / step * (1.0 - 1e-12)) * step;
  // A flat curve still gets an axis of some height.
  if (ticks.high <= ticks.low) ticks.high = ticks.low + (lo == 0.0 ? static_cast<double>(std::max(1, most)) : 1.0) * step;
  return ticks;
}

AxisTicks ValueAxis(const PlotPanel& panel) {
  double x_lo, x_hi, y_lo, y_hi;
  // Repeats how Prepare gets its y axis, the count of 5 included; the two must stay alike for this
  // to be the axis that is drawn.
  Span(panel, ShownCurves(panel), x_lo, x_hi, y_lo, y_hi);
  return RoundTicks(y_lo, y_hi, 5);
}

std::string TickLabel(double value, double step) {
  // As many decimals as the step needs: 0.2 gives 1, 0.05 gives 2, and 20 gives none. The small
  // addend keeps a logarithm that comes out just under a whole number from adding a decimal.
  const int decimals = std::max(0, -TruncToInt(std::floor(std::log10(step) + 1e-9)));
  if (std::fabs(value) < step * 1e-9) value = 0.0;  // no "-0"
  char text[64];
  // The decimal sign follows LC_NUMERIC, which WriteSummaryPlot sets to the C form before the
  // figure is built.
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string BandNote(const std::vector<const PlotCurve*>& curves) {
  // hi stays 0 when the curves carry no counts, and the note then names no n.
  std::size_t lo = std::numeric_limits<std::size_t>::max(), hi = 0;
  for (const PlotCurve* curve : curves)
    for (const std::size_t n : curve->n) {
      lo = std::min(lo, n);
      hi = std::max(hi, n);
    }
  if (hi == 0) return "mean and 95% CI";
  if (hi == 1) return "mean, n = 1 (no interval)";
  // Counts of 3 and 5 read "n = 3–5"; equal counts are given once.
  return "mean and 95% CI, n = " + (lo == hi ? std::to_string(hi) : std::to_string(lo) + "–" + std::to_string(hi));
}

std::string PlotOmissions(const std::vector<PlotPanel>& panels) {
  // Both are the largest over all panels, so the note tells the strongest thinning; a shorter
  // curve may be drawn with a smaller stride or whole. The result is empty when nothing is left
  // out, and Figure then adds no note.
  std::size_t curves = 0, points = 0;
  for (const PlotPanel& panel : panels) {
    curves = std::max(curves, panel.curves.size());
    for (const PlotCurve& curve : panel.curves) points = std::max(points, curve.x.size());
  }
  std::string note;
  if (curves > kMaxPlotCurves)
    note = "each measure shows " + std::to_string(kMaxPlotCurves) + " of " + std::to_string(curves) +
           " combinations: the highest and lowest final mean and " + std::to_string(kMaxPlotCurves - 2) +
           " spread evenly in rank between";
  if (const std::size_t stride = PlotStride(points); stride > 1)
    note += (note.empty() ? "" : "; ") + std::string("1 in ") + std::to_string(stride) +
            " sample ticks drawn, and the last";
  return note;
}

std::string WriteSummaryPlot(const std::string& path, const std::string& title,
                             const std::vector<PlotPanel>& panels, const std::string& left_out) {
  // Installed before the application is made, so its start-up messages are filtered as well.
  // Restore puts the former handler back on every return. The result is empty on success,
  // otherwise the reason for failing.
  const QtMessageHandler previous = qInstallMessageHandler(QuietMessages);
  struct Restore {
    QtMessageHandler handler;
    ~Restore() { qInstallMessageHandler(handler); }
  } restore{previous};
  // Must come before the Figure, whose constructor measures text and so needs the application's
  // fonts.
  EnsureOffscreenApplication();
  // The application took the user's locale for C's number formatting; the
  // files this process writes keep the C form.
  std::setlocale(LC_NUMERIC, "C");
  if (panels.empty()) return "no statistics to plot";

  const Figure figure(title, panels, left_out);
  const QSize size = figure.Size();
  // Drawn into memory and written whole: a stop or a full disk leaves the
  // old picture, never half of one.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (EndsWith(path, ".svg")) {
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(size);
    svg.setResolution(96);
    // A view box of the same size makes one SVG unit equal one layout pixel.
    svg.setViewBox(QRect(QPoint(0, 0), size));
    svg.setTitle(QString::fromStdString(title));
    // Declared after svg and so destroyed before it: the end of painting completes the document in
    // the buffer, ahead of the write below. The PDF branch relies on the same order.
    QPainter painter(&svg);
    figure.Draw(painter);
  } else if (EndsWith(path, ".pdf")) {
    // One page the figure's size, at 96 dots per inch as on the screen.
    QPdfWriter pdf(&buffer);
    pdf.setResolution(96);
    // A point is 1/72 inch, so a pixel at 96 per inch is 0.75 points: a width of 1152 becomes 864
    // points, or 12 inches.
    pdf.setPageSize(QPageSize(QSizeF(size.width() * 0.75, size.height() * 0.75), QPageSize::Point));
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    pdf.setTitle(QString::fromStdString(title));
    pdf.setCreator("swarmfield-batch");
    QPainter painter(&pdf);
    // Fits the figure to the page's size in whole device pixels, which can differ slightly from
    // the size asked for.
    painter.scale(pdf.width() / static_cast<double>(size.width()), pdf.height() / static_cast<double>(size.height()));
    figure.Draw(painter);
  } else {
    // Any other ending, or none, gives a PNG.
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
      // The inner block ends the painter before the image is saved.
      QPainter painter(&image);
      figure.Draw(painter);
    }
    if (!image.save(&buffer, "PNG", kFastestPngQuality)) return "cannot draw " + path;
  }
  buffer.close();
  // The view only borrows the bytes, which stay alive until the function returns.
  if (const auto failure = WriteFileAtomically(path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))))
    return "cannot write " + *failure;
  return "";
}
