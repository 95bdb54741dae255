#pragma once
// SIGINT and SIGTERM ask the runner to stop: the runs finish their current
// tick, close (or checkpoint) and the process exits 128 + the signal.

// Installs the handlers; a second signal of either kind ends the process at once.
void InstallStopSignals();
// The signal that asked to stop, or 0. Safe to read from any thread.
int PendingStopSignal();
