#pragma once
// Painting a recorded field on several threads with the very pixels one
// canvas would paint. Each thread paints a run of consecutive operations, in
// their order, with its own canvas on a transparent layer of the image's
// size and place; the layers then go onto the image in the operations'
// order. Every figure and label the canvas draws covers its pixels wholly
// (no antialiasing, opaque colours), so a pixel ends as the last operation
// that touched it left it, as on one canvas. A pixel a layer holds only in
// part would break that: the layers are then dropped and the recording
// painted on the calling thread.

#include <QFont>
#include <QImage>

class PaintRecording;

// The threads a paint uses by default: the cores this process may run on,
// at most 8.
int PaintThreads();

// Paints `recording` over `image` as a QPainterSurface(image, font,
// image_top) would, with `threads` layers. The layers need the recording
// to begin by filling all of the image (PaintRecording::StartsWithFill).
// False when it painted on the calling thread alone: one thread, no such
// fill, an image format the layers do not handle, another paint using the
// layers at the same time, or a pixel the layers could not carry.
bool PaintInLayers(const PaintRecording& recording, QImage& image, const QFont& font,
                   int image_top, int threads);
