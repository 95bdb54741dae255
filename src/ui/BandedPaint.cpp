#include "BandedPaint.h"

#include <sched.h>
#include <time.h>

#include <QRect>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "PaintRecording.h"
#include "QPainterSurface.h"
#include "base/TaskPool.h"

namespace {

constexpr int kMaxThreads = 8;

// The recording's complete blocks, in their order, for the bands' threads.
class BlockQueue {
 public:
  void Push(const PaintRecording::Block& block) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      blocks_.push_back(&block);
    }
    more_.notify_all();
  }
  void Close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    more_.notify_all();
  }
  // The blocks from the `next`th on, waiting for one unless the queue is
  // closed: none once it is closed and all were taken.
  void Take(std::size_t next, std::vector<const PaintRecording::Block*>& blocks) {
    std::unique_lock<std::mutex> lock(mutex_);
    more_.wait(lock, [&] { return closed_ || blocks_.size() > next; });
    blocks.assign(blocks_.begin() + static_cast<std::ptrdiff_t>(std::min(next, blocks_.size())),
                  blocks_.end());
  }

 private:
  std::mutex mutex_;
  std::condition_variable more_;
  std::vector<const PaintRecording::Block*> blocks_;
  bool closed_ = false;
};

// The time this thread has run, in milliseconds.
double ThreadMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

// The threads one paint at a time may use; the bands' QImages on the pixels
// last painted (a QImage keeps its paint engine, and engines made and
// dropped on several threads at once wait on each other for longer than a
// band takes to paint); and what the last paint's bands cost, by which the
// next paint's bands are cut.
struct PaintPool {
  std::mutex in_use;
  TaskPool pool{PaintThreads()};
  std::vector<QImage> views;
  bool columns = false;
  int length = 0;
  std::vector<int> starts;
  std::vector<double> costs;
  double drawing = 0.0;
};

PaintPool& SharedPool() {
  static PaintPool pool;
  return pool;
}

// The first column (or row) of each of `bands` bands across `length`, and
// `length` at the end. The last paint's bands, their cost spread evenly
// over their columns, give what each column costs; the bands are cut to
// cost alike, but for the last, which is left to the drawing thread once
// it is done drawing: that one is shorter by the drawing's time. With no
// such paint before, the bands are of one size.
std::vector<int> CutBands(const PaintPool& last, bool columns, int length, int bands) {
  std::vector<int> starts(static_cast<std::size_t>(bands) + 1, length);
  for (int band = 0; band < bands; ++band)
    starts[static_cast<std::size_t>(band)] =
        static_cast<int>(static_cast<long long>(length) * band / bands);
  if (last.columns != columns || last.length != length || last.starts.size() < 2 || bands < 2)
    return starts;
  // The cost up to each column.
  std::vector<double> cumulative(static_cast<std::size_t>(length) + 1, 0.0);
  for (std::size_t band = 0; band + 1 < last.starts.size(); ++band) {
    const int from = last.starts[band], to = last.starts[band + 1];
    const double per_column = to > from ? last.costs[band] / (to - from) : 0.0;
    for (int x = from; x < to; ++x)
      cumulative[static_cast<std::size_t>(x) + 1] = cumulative[static_cast<std::size_t>(x)] + per_column;
  }
  const double total = cumulative.back();
  if (!(total > 0.0)) return starts;
  const double share = (total + std::min(last.drawing, total)) / bands;
  int x = 0;
  for (int band = 1; band < bands; ++band) {
    const double until = std::min(share * band, total);
    while (x < length && cumulative[static_cast<std::size_t>(x)] < until) ++x;
    // Every band at least a column, inside the image.
    starts[static_cast<std::size_t>(band)] =
        std::clamp(x, starts[static_cast<std::size_t>(band) - 1] + 1, length - (bands - band));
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

bool PaintInBands(QImage& image, const QFont& font, int image_top, int threads,
                  const std::function<void(DrawSurface&)>& draw) {
  if (image.isNull()) return false;
  // The canvas the drawing's questions go to; it paints only when alone.
  QPainterSurface canvas(image, font, image_top);
  const bool banded_format = image.format() == QImage::Format_RGB32 ||
                             image.format() == QImage::Format_ARGB32_Premultiplied;
  PaintPool& shared = SharedPool();
  std::unique_lock<std::mutex> lock(shared.in_use, std::defer_lock);
  if (threads <= 1 || !banded_format || image.devicePixelRatio() != 1.0 || !lock.try_lock()) {
    draw(canvas);
    return false;
  }

  const int height = image.height();
  const int width = image.width();
  // A figure that reaches into two bands is set up in each, whatever the
  // clip: the bands cut the image's longer side, one a thread.
  const bool columns = width > height;
  const int length = columns ? width : height;
  const int bands = std::min(length, threads);
  const std::vector<int> starts = CutBands(shared, columns, length, bands);

  // Every band through a QImage of its own on the image's pixels, since a
  // QImage takes one painter at a time.
  uchar* const pixels = image.bits();
  const auto line = image.bytesPerLine();
  const QImage::Format format = image.format();
  std::vector<QImage>& views = shared.views;
  const bool same = !views.empty() && views[0].constBits() == pixels && views[0].width() == width &&
                    views[0].height() == height && views[0].bytesPerLine() == line &&
                    views[0].format() == format;
  if (!same) views.clear();
  while (views.size() < static_cast<std::size_t>(bands)) views.emplace_back(pixels, width, height, line, format);

  PaintRecording recording(canvas);
  BlockQueue queue;
  recording.StreamTo([&](const PaintRecording::Block& block) { queue.Push(block); });
  std::vector<double> costs(static_cast<std::size_t>(bands), 0.0);
  const auto paint_band = [&](int band) {
    const double started = ThreadMilliseconds();
    const auto k = static_cast<std::size_t>(band);
    QImage& view = views[k];
    // Text is sized by the device's resolution.
    view.setDotsPerMeterX(image.dotsPerMeterX());
    view.setDotsPerMeterY(image.dotsPerMeterY());
    const int start = starts[k], end = starts[k + 1];
    const QRect clip = columns ? QRect(start, 0, end - start, height) : QRect(0, start, width, end - start);
    {
      QPainterSurface band_canvas(view, font, image_top, clip);
      std::vector<const PaintRecording::Block*> blocks;
      for (std::size_t next = 0;;) {
        queue.Take(next, blocks);
        if (blocks.empty()) break;
        for (const PaintRecording::Block* block : blocks)
          PaintRecording::ReplayMeeting(band_canvas, *block, columns, start, end - 1L);
        next += blocks.size();
      }
    }
    costs[k] = ThreadMilliseconds() - started;
  };
  // Joined before the locals the bands paint from go, however the drawing ends.
  TaskPool::Round round(shared.pool, bands, paint_band, threads);
  const auto drawing_began = std::chrono::steady_clock::now();
  try {
    draw(recording);
  } catch (...) {
    // The bands' threads wait for the drawing's end; the round waits for
    // them as it goes.
    recording.Finish();
    queue.Close();
    throw;
  }
  recording.Finish();
  queue.Close();
  const double drawing =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - drawing_began).count();
  round.Join();

  shared.columns = columns;
  shared.length = length;
  shared.starts = starts;
  shared.costs = costs;
  shared.drawing = drawing;
  return true;
}
