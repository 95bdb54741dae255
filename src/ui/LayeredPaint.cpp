#include "LayeredPaint.h"

#include <sched.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <QPainter>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "PaintRecording.h"
#include "QPainterSurface.h"
#include "WorkerPool.h"

namespace {

constexpr int kMaxThreads = 8;

// The layers kept from one paint to the next, each cleared by the thread
// that paints on it.
struct Layers {
  std::mutex in_use;
  std::vector<QImage> images;

  void Prepare(const QImage& like, int count) {
    if (static_cast<int>(images.size()) > count) images.resize(static_cast<std::size_t>(count));
    for (QImage& layer : images) {
      if (layer.size() == like.size()) continue;
      layer = QImage();
    }
    while (static_cast<int>(images.size()) < count) images.emplace_back();
    for (QImage& layer : images) {
      if (layer.isNull()) layer = QImage(like.size(), QImage::Format_ARGB32_Premultiplied);
      // Text is sized by the device's resolution.
      layer.setDotsPerMeterX(like.dotsPerMeterX());
      layer.setDotsPerMeterY(like.dotsPerMeterY());
      layer.setDevicePixelRatio(like.devicePixelRatio());
    }
  }
};

Layers& SharedLayers() {
  static Layers layers;
  return layers;
}

WorkerPool& SharedPool() {
  static WorkerPool pool(PaintThreads());
  return pool;
}

// The pixel that filling all of an image like `like` with `color` leaves.
quint32 FilledPixel(const QImage& like, int color) {
  QImage pixel(1, 1, like.format());
  {
    QPainter painter(&pixel);
    painter.fillRect(QRect(0, 0, 1, 1), ColorFromBgr(color));
  }
  return reinterpret_cast<const quint32*>(pixel.constScanLine(0))[0];
}

// One row of the picture: `fill`, then each layer's row over it in order, a
// layer's pixel wherever it is not transparent. False when a layer holds a
// pixel in part (alpha neither 0 nor 255), which it would have blended with
// what lay below.
bool MergeRow(const std::vector<const quint32*>& layers, quint32* out, std::size_t width,
              quint32 fill) {
  std::size_t x = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi32(-1);
  __m128i partial = zero;
  for (; x + 4 <= width; x += 4) {
    __m128i pixels = _mm_set1_epi32(static_cast<int>(fill));
    for (const quint32* layer : layers) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(layer + x));
      const __m128i unset = _mm_cmpeq_epi32(p, zero);
      const __m128i opaque = _mm_cmpeq_epi32(_mm_srai_epi32(p, 24), ones);
      partial = _mm_or_si128(partial, _mm_andnot_si128(_mm_or_si128(unset, opaque), ones));
      pixels = _mm_or_si128(_mm_and_si128(unset, pixels), _mm_andnot_si128(unset, p));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), pixels);
  }
  bool exact = _mm_movemask_epi8(partial) == 0;
#else
  bool exact = true;
#endif
  for (; x < width; ++x) {
    quint32 pixel = fill;
    for (const quint32* layer : layers) {
      const quint32 p = layer[x];
      if (p == 0) continue;
      if (p < 0xFF000000u) exact = false;
      pixel = p;
    }
    out[x] = pixel;
  }
  return exact;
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

bool PaintInLayers(const PaintRecording& recording, QImage& image, const QFont& font,
                   int image_top, int threads) {
  const std::size_t count = recording.Size();
  const bool layered_format = image.format() == QImage::Format_RGB32 ||
                              image.format() == QImage::Format_ARGB32_Premultiplied;
  int fill_color = 0;
  Layers& layers = SharedLayers();
  std::unique_lock<std::mutex> lock(layers.in_use, std::defer_lock);
  auto paint_alone = [&] {
    QPainterSurface canvas(image, font, image_top);
    recording.Replay(canvas, 0, count);
    return false;
  };
  if (threads <= 1 || image.isNull() || !layered_format || !recording.StartsWithFill(fill_color) ||
      !lock.try_lock())
    return paint_alone();

  // After the fill, consecutive runs of operations of about equal cost.
  std::vector<double> costs(count);
  double total = 0.0;
  for (std::size_t i = 1; i < count; ++i) total += costs[i] = recording.Cost(i);
  std::vector<std::size_t> cuts(static_cast<std::size_t>(threads) + 1, count);
  cuts[0] = 1;
  double sum = 0.0;
  std::size_t next_cut = 1;
  for (std::size_t i = 1; i < count; ++i) {
    while (next_cut < cuts.size() - 1 && sum >= total * static_cast<double>(next_cut) / threads)
      cuts[next_cut++] = i;
    sum += costs[i];
  }

  layers.Prepare(image, threads);
  WorkerPool& pool = SharedPool();
  pool.Run(threads, [&](int k) {
    const auto layer = static_cast<std::size_t>(k);
    layers.images[layer].fill(0);
    QPainterSurface canvas(layers.images[layer], font, image_top);
    recording.Replay(canvas, cuts[layer], cuts[layer + 1]);
  });

  // The fill, then the layers in order, band by band. A pixel a layer holds
  // in part (alpha neither 0 nor 255) would have been blended with what lay
  // below it: then the recording is painted again on this thread, over
  // all of the image since it begins with the fill.
  const quint32 fill = FilledPixel(image, fill_color);
  uchar* const target = image.bits();
  const auto target_line = static_cast<std::size_t>(image.bytesPerLine());
  std::vector<uchar*> sources;
  for (QImage& layer : layers.images) sources.push_back(layer.bits());
  const auto source_line = static_cast<std::size_t>(layers.images[0].bytesPerLine());
  const int height = image.height();
  const auto width = static_cast<std::size_t>(image.width());
  const int bands = std::min(height, threads * 4);
  std::atomic<bool> exact{true};
  pool.Run(bands, [&](int band) {
    const int top = static_cast<int>(static_cast<long long>(height) * band / bands);
    const int bottom = static_cast<int>(static_cast<long long>(height) * (band + 1) / bands);
    std::vector<const quint32*> rows(sources.size());
    bool band_exact = true;
    for (int y = top; y < bottom; ++y) {
      const auto line = static_cast<std::size_t>(y);
      for (std::size_t k = 0; k < sources.size(); ++k)
        rows[k] = reinterpret_cast<const quint32*>(sources[k] + source_line * line);
      band_exact &= MergeRow(rows, reinterpret_cast<quint32*>(target + target_line * line), width, fill);
    }
    if (!band_exact) exact = false;
  });
  if (!exact) return paint_alone();
  return true;
}
