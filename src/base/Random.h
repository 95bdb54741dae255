#pragma once
// The simulation's random stream: the classic C runtime generator, one per
// world, so runs repeat exactly from a seed.

#include <cstdint>
#include <optional>

class Random {
 public:
  explicit Random(std::uint32_t seed = 1) : state_(seed) {}

  // 0 … 32767, like rand().
  int Next() {
    state_ = state_ * 22695477u + 1u;
    return static_cast<int>((state_ >> 16) & 0x7FFFu);
  }

  // rand() % n. n must be positive.
  int Mod(int n) { return Next() % n; }

  // rand() % n where n may be 0 or negative (a field with no width): then no
  // number is drawn and the caller skips the draw's effect.
  std::optional<int> ModIfPositive(int n) {
    if (n <= 0) return std::nullopt;
    return Mod(n);
  }

  std::uint32_t State() const { return state_; }

 private:
  std::uint32_t state_;
};
