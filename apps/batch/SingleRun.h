#pragma once
// One headless run: checks the options, builds the world as the desktop
// program does, runs it and leaves its files. Independent of any other run
// in the process.

#include "RunOptions.h"

// Exit status: 0; 1 when an output file could not be written (the run stops
// there, closed); 128 + the signal when SIGINT or SIGTERM stopped it (once
// InstallStopSignals has run). Throws UsageError for bad input before
// anything is written. `show_progress` draws the bar.
int RunSingle(const RunOptions& options, bool show_progress);
