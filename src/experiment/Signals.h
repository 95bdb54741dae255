#pragma once
// SIGINT and SIGTERM ask the runner to stop: the runs finish their current
// tick (or cut it short when it goes on for long), close (or checkpoint) and
// the process exits 128 + the signal.

#include <atomic>

// Installs the handlers; a second signal of either kind ends the process at once.
void InstallStopSignals();
// The signal that asked to stop, or 0. Safe to read from any thread.
int PendingStopSignal();
// The same as a flag, for a world to look at during its steps.
const std::atomic<int>& StopSignalFlag();
