/*
 * Gives system time as whole seconds since the epoch, dropping any fraction.
 */
#include "Clock.h"

#include <chrono>

std::int64_t WallClock::NowSeconds() const {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}
