#include "Signals.h"

#include <csignal>

#include <atomic>

namespace {

std::atomic<int> pending{0};

extern "C" void OnStopSignal(int signal) {
  int none = 0;
  // The first request is a polite one; a second means the user is done waiting.
  if (!pending.compare_exchange_strong(none, signal)) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
}

}  // namespace

void InstallStopSignals() {
  static_assert(std::atomic<int>::is_always_lock_free);
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
}

int PendingStopSignal() { return pending.load(); }

const std::atomic<int>& StopSignalFlag() { return pending; }
