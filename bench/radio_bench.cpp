// The radio alone, under both engines: one world step's traffic of 12 to
// 10,000 bots at the bots' density of the default world (120 bots on
// 942x479). Each bot in turn withdraws what it sent, collects its inbox,
// moves a little and sends one broadcast and two addressed packets, about
// what bots in and out of swarms send.
//
// A world's ids wrap at 1000, so past 1000 bots several share one, and the
// first of them to withdraw also takes the others' packets off the air: the
// queue stops growing. Unique ids show the cost of a queue that grows with
// the bots.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "radio/WirelessCom.h"

namespace {

constexpr std::chrono::milliseconds kWarmUp{300};

// A small fixed generator, so that drawing costs little beside the radio.
class Lcg {
 public:
  std::uint32_t Next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state_ >> 33);
  }
  double Uniform(double hi) { return Next() / 2147483648.0 * hi; }

 private:
  std::uint64_t state_ = 12345;
};

struct Bot {
  int id;
  CVector2D at;
};

class Traffic {
 public:
  // `clump`: every bot within a few pixels of one point, so that each hears
  // every other and every inbox fills.
  Traffic(int bots, Engine engine, bool unique_ids, bool clump = false) {
    radio_.SetEngine(engine);
    const double scale = clump ? 0.02 : std::sqrt(bots / 120.0);
    width_ = 942 * scale;
    height_ = 479 * scale;
    for (int i = 0; i < bots; ++i)
      bots_.push_back(
          {unique_ids ? i + 1 : (i + 1) % 1000, {rng_.Uniform(width_), rng_.Uniform(height_)}});
  }

  void Step() {
    for (Bot& bot : bots_) {
      radio_.Withdraw(bot.id);
      radio_.Receive(inbox_, bot.id, bot.at);
      benchmark::DoNotOptimize(inbox_.data());
      bot.at = {std::fmod(bot.at.x() + rng_.Uniform(10) - 5 + width_, width_),
                std::fmod(bot.at.y() + rng_.Uniform(10) - 5 + height_, height_)};
      packet p;
      p.sender_id = bot.id;
      p.origin = bot.at;
      p.receiver_id = -1;
      radio_.Send(p);
      for (int k = 0; k < 2; ++k) {
        p.receiver_id = bots_[rng_.Next() % bots_.size()].id;
        radio_.Send(p);
      }
      inbox_.clear();
    }
  }

 private:
  WirelessCom radio_;
  Lcg rng_;
  double width_;
  double height_;
  std::vector<Bot> bots_;
  std::vector<packet> inbox_;
};

// A full queue, as in a running world, and the allocator and caches in
// their running state, before anything is timed.
void WarmUp(Traffic& traffic) {
  const auto start = std::chrono::steady_clock::now();
  for (int steps = 0; steps < 2 || std::chrono::steady_clock::now() - start < kWarmUp; ++steps)
    traffic.Step();
}

void BM_RadioStep(benchmark::State& state) {
  const int bots = static_cast<int>(state.range(0));
  const Engine engine = state.range(1) == 0 ? Engine::Literal : Engine::Indexed;
  const bool unique_ids = state.range(2) != 0;
  Traffic traffic(bots, engine, unique_ids);
  WarmUp(traffic);
  for (auto _ : state) traffic.Step();
  state.SetItemsProcessed(state.iterations() * bots);
  state.SetLabel(std::string(engine == Engine::Literal ? "literal" : "indexed") +
                 (unique_ids ? ", unique ids" : ", ids wrap at 1000"));
}

}  // namespace

void BM_RadioClump(benchmark::State& state) {
  const int bots = static_cast<int>(state.range(0));
  const Engine engine = state.range(1) == 0 ? Engine::Literal : Engine::Indexed;
  Traffic traffic(bots, engine, true, true);
  WarmUp(traffic);
  for (auto _ : state) traffic.Step();
  state.SetItemsProcessed(state.iterations() * bots);
  state.SetLabel(engine == Engine::Literal ? "literal, one clump" : "indexed, one clump");
}

// Second argument: 0 literal, 1 indexed; third: 0 ids wrap, 1 unique ids.
BENCHMARK(BM_RadioStep)
    ->ArgNames({"bots", "indexed", "unique_ids"})
    ->ArgsProduct({{12, 120, 1000, 3000, 10000}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RadioClump)
    ->ArgNames({"bots", "indexed"})
    ->ArgsProduct({{1000, 3000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
