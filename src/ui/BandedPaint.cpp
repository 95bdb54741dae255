#include "BandedPaint.h"

#include <sched.h>

#include <QRect>
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "PaintRecording.h"
#include "QPainterSurface.h"
#include "WorkerPool.h"

namespace {

constexpr int kMaxThreads = 8;

// The threads one paint at a time may use, and the bands' QImages on the
// pixels last painted: a QImage keeps its paint engine, and engines made
// and dropped on several threads at once wait on each other for longer
// than a band takes to paint.
struct PaintPool {
  std::mutex in_use;
  WorkerPool pool{PaintThreads()};
  std::vector<QImage> views;
};

PaintPool& SharedPool() {
  static PaintPool pool;
  return pool;
}

// Where an operation may change pixels across the bands, and its rough
// cost; first > last when it cannot change any pixel of the image.
struct Reach {
  long long first;
  long long last;
  double cost;
};

// The first row (or column) of each of `bands` bands of an image `length`
// rows (or columns) long, and `length` at the end, so that the bands'
// operations cost about alike: each operation's cost spread over the rows
// it may reach.
std::vector<int> BandStarts(const std::vector<Reach>& reaches, int length, int bands) {
  std::vector<double> change(static_cast<std::size_t>(length) + 1, 0.0);
  for (const Reach& reach : reaches) {
    const long long first = std::max(reach.first, 0LL);
    const long long last = std::min(reach.last, static_cast<long long>(length) - 1);
    if (first > last) continue;
    const double per_row = reach.cost / static_cast<double>(last - first + 1);
    change[static_cast<std::size_t>(first)] += per_row;
    change[static_cast<std::size_t>(last) + 1] -= per_row;
  }
  std::vector<double> cumulative(static_cast<std::size_t>(length) + 1, 0.0);
  double row_cost = 0.0;
  for (int y = 0; y < length; ++y) {
    row_cost += change[static_cast<std::size_t>(y)];
    // Every row costs something to fill and to walk through.
    cumulative[static_cast<std::size_t>(y) + 1] =
        cumulative[static_cast<std::size_t>(y)] + std::max(row_cost, 0.0) + 1.0;
  }
  const double total = cumulative.back();
  std::vector<int> starts(static_cast<std::size_t>(bands) + 1, length);
  starts[0] = 0;
  int y = 0;
  for (int band = 1; band < bands; ++band) {
    const double share = total * band / bands;
    while (y < length && cumulative[static_cast<std::size_t>(y)] < share) ++y;
    // At least one row a band.
    starts[static_cast<std::size_t>(band)] =
        std::clamp(y, starts[static_cast<std::size_t>(band) - 1] + 1, length - (bands - band));
  }
  return starts;
}

}  // namespace

int PaintThreads() {
  int cores = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
  if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores, 1, kMaxThreads);
}

bool PaintInBands(const PaintRecording& recording, QImage& image, const QFont& font,
                  int image_top, int threads) {
  const bool banded_format = image.format() == QImage::Format_RGB32 ||
                             image.format() == QImage::Format_ARGB32_Premultiplied;
  PaintPool& shared = SharedPool();
  std::unique_lock<std::mutex> lock(shared.in_use, std::defer_lock);
  if (threads <= 1 || image.isNull() || !banded_format || image.devicePixelRatio() != 1.0 ||
      !lock.try_lock()) {
    QPainterSurface canvas(image, font, image_top);
    recording.Replay(canvas, 0, recording.Size());
    return false;
  }

  const int height = image.height();
  const int width = image.width();
  // A figure that crosses into two bands is set up in each, whatever the
  // clip: the bands cut the image's longer side, one a thread.
  const bool columns = width > height;
  const int length = columns ? width : height;
  const int bands = std::min(length, threads);
  // Where each operation reaches, worked out side by side.
  const std::size_t count = recording.Size();
  std::vector<Reach> reaches(count);
  const int parts = std::max(1, std::min<int>(threads, static_cast<int>(count / 512)));
  shared.pool.Run(parts, [&](int part) {
    const std::size_t begin = count * static_cast<std::size_t>(part) / static_cast<std::size_t>(parts);
    const std::size_t end = count * static_cast<std::size_t>(part + 1) / static_cast<std::size_t>(parts);
    for (std::size_t i = begin; i < end; ++i) {
      long long bounds[4];
      recording.Bounds(i, bounds);
      Reach& reach = reaches[i];
      const bool on_image = bounds[2] >= 0 && bounds[0] < width && bounds[3] >= 0 && bounds[1] < height;
      reach.first = on_image ? (columns ? bounds[0] : bounds[1]) : 1;
      reach.last = on_image ? (columns ? bounds[2] : bounds[3]) : 0;
      reach.cost = on_image ? recording.Cost(i) : 0.0;
    }
  }, threads);
  const std::vector<int> starts = BandStarts(reaches, length, bands);
  // Each band's operations, in their order.
  std::vector<std::vector<std::uint32_t>> band_ops(static_cast<std::size_t>(bands));
  for (std::size_t i = 0; i < count; ++i) {
    const Reach& reach = reaches[i];
    if (reach.first > reach.last) continue;
    const auto from = std::upper_bound(starts.begin(), starts.end(), reach.first) - starts.begin() - 1;
    for (auto band = std::max<std::ptrdiff_t>(from, 0);
         band < bands && starts[static_cast<std::size_t>(band)] <= reach.last; ++band)
      band_ops[static_cast<std::size_t>(band)].push_back(static_cast<std::uint32_t>(i));
  }

  // Every band through a QImage of its own on the same pixels, since a
  // QImage takes one painter at a time.
  uchar* const pixels = image.bits();
  const auto line = image.bytesPerLine();
  const QImage::Format format = image.format();
  const int dots_x = image.dotsPerMeterX(), dots_y = image.dotsPerMeterY();
  std::vector<QImage>& views = shared.views;
  const bool same = !views.empty() && views[0].constBits() == pixels && views[0].width() == width &&
                    views[0].height() == height && views[0].bytesPerLine() == line &&
                    views[0].format() == format;
  if (!same) views.clear();
  while (views.size() < static_cast<std::size_t>(bands)) views.emplace_back(pixels, width, height, line, format);
  shared.pool.Run(bands, [&](int band) {
    const auto k = static_cast<std::size_t>(band);
    QImage& view = views[k];
    // Text is sized by the device's resolution.
    view.setDotsPerMeterX(dots_x);
    view.setDotsPerMeterY(dots_y);
    const int start = starts[k], size = starts[k + 1] - starts[k];
    const QRect clip = columns ? QRect(start, 0, size, height) : QRect(0, start, width, size);
    QPainterSurface canvas(view, font, image_top, clip);
    recording.Replay(canvas, band_ops[k]);
  }, threads);
  return true;
}
