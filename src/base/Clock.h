#pragma once
// Where ages come from: the wall clock in the desktop program, or a simulated
// clock that makes headless runs reproducible.

#include <cstdint>

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t NowSeconds() const = 0;
};

class WallClock final : public Clock {
 public:
  std::int64_t NowSeconds() const override;
};

// Advances 100 ms per completed driver iteration.
class SimulatedClock final : public Clock {
 public:
  // A restored world's clock goes on from the iterations it had done.
  explicit SimulatedClock(std::uint64_t iterations = 0) : iterations_(iterations) {}
  std::int64_t NowSeconds() const override { return static_cast<std::int64_t>(iterations_ / 10); }
  void IterationCompleted() { ++iterations_; }
  std::uint64_t Iterations() const { return iterations_; }

 private:
  std::uint64_t iterations_ = 0;
};
