#pragma once
// A progress bar on standard error: forty cells and a percentage, redrawn
// only when the percentage changes.

#include <cstdint>
#include <iostream>
#include <string>

class ProgressBar {
 public:
  ProgressBar(bool enabled, std::uint64_t total) : enabled_(enabled && total > 0), total_(total) {}
  void Update(std::uint64_t done) {
    if (!enabled_) return;
    const int percent = static_cast<int>(done * 100 / total_);
    if (percent == last_) return;
    last_ = percent;
    const int filled = percent * 40 / 100;
    std::cerr << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
              << std::string(static_cast<std::size_t>(40 - filled), ' ') << "] " << percent << "%"
              << std::flush;
    if (done == total_) std::cerr << '\n';
  }

 private:
  bool enabled_;
  std::uint64_t total_;
  int last_ = -1;
};
