#pragma once
// Qt for programs that paint without a window (frames, plots): one
// application on the offscreen platform, made on first use and kept for the
// process. Call it from the main thread before any painting.

void EnsureOffscreenApplication();
