#pragma once
// Painting a recorded field on several threads with the very pixels one
// canvas would paint. The image is cut into bands of whole rows; a thread
// paints a band with a canvas clipped to it, replaying in their order the
// operations that can reach the band. The raster engine places every
// figure and label by the image's bounds, never by the clip, so each band
// ends as one canvas over all of the image would leave it, and no band
// writes outside its rows.

#include <QFont>
#include <QImage>

class PaintRecording;

// The threads a paint uses by default: the cores this process may run on,
// at most 8.
int PaintThreads();

// Paints `recording` over `image` as a QPainterSurface(image, font,
// image_top) would, on `threads` threads. False when it painted on the
// calling thread alone: one thread, an image format or pixel ratio the
// bands do not handle, or another paint using the threads at the same
// time.
bool PaintInBands(const PaintRecording& recording, QImage& image, const QFont& font,
                  int image_top, int threads);
