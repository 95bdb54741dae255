#pragma once
// One headless run: checks the options, builds the world as the desktop
// program does, runs it and leaves its files. Independent of any other run
// in the process.

#include "RunOptions.h"

// Exit status (0, or 1 when a file could not be written); throws UsageError
// for bad input before anything is written. `show_progress` draws the bar.
int RunSingle(const RunOptions& options, bool show_progress);
