#pragma once
// Painting the field on several threads with the very pixels one canvas
// would paint. The things draw on this thread, on a recording; meanwhile
// the image is cut into bands of whole columns (or rows), and each band's
// thread paints, with a canvas clipped to the band, the recorded operations
// that can reach it, in their order, as soon as they are recorded. The
// raster engine places every figure and label by the image's bounds, never
// by the clip, so each band ends as one canvas over all of the image would
// leave it, and no band writes outside its own pixels.

#include <QFont>
#include <QImage>
#include <functional>

class DrawSurface;

// The threads a paint uses by default: the cores this process may run on,
// at most 8.
int PaintThreads();

// Paints on `image`, as a QPainterSurface(image, font, image_top) would,
// what `draw` draws: `draw` runs on this thread on a canvas that answers as
// such a surface, while `threads` threads paint its drawing in bands.
// False when it painted on this thread alone, `draw` drawing on the surface
// itself: one thread, an image format or pixel ratio the bands do not
// handle, or another paint using the threads at the same time.
bool PaintInBands(QImage& image, const QFont& font, int image_top, int threads,
                  const std::function<void(DrawSurface&)>& draw);
