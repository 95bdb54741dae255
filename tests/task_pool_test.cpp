// The pool every thread of the program comes from: each job once, what a
// job throws carried to the thread that joins on every path, no job running
// once a round is gone, and one round at a time.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/TaskPool.h"

namespace {

using namespace std::chrono_literals;

// Waits (a few seconds at most) until `count` reaches `value`: the jobs
// that must run side by side have all begun.
bool AwaitCount(const std::atomic<int>& count, int value) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (count.load() < value)
    if (std::chrono::steady_clock::now() > until) return false;
    else std::this_thread::yield();
  return true;
}

}  // namespace

// A round has the pool to itself and owns its job, which the type says:
// a round is neither copied nor moved away from the frame it joins in.
static_assert(!std::is_copy_constructible_v<TaskPool::Round> && !std::is_move_constructible_v<TaskPool::Round> &&
              !std::is_copy_assignable_v<TaskPool::Round> && !std::is_move_assignable_v<TaskPool::Round>);

// Every job of every round runs once, with fewer jobs than threads and with
// many more, on all of the pool's threads or on some, and never on more
// threads than the round may use.
TEST(TaskPool, RunsEveryJobOnceOnAtMostItsThreads) {
  TaskPool pool(4);
  EXPECT_EQ(pool.Threads(), 4);
  for (const int threads : {0, 1, 2, 4, 9}) {
    for (const int jobs : {0, 1, 3, 4, 50}) {
      for (int round = 0; round < 20; ++round) {
        std::vector<std::atomic<int>> runs(static_cast<std::size_t>(jobs));
        std::mutex mutex;
        std::set<std::thread::id> used;
        TaskPool::Round r(pool, jobs, [&](int i) {
          ++runs[static_cast<std::size_t>(i)];
          const std::lock_guard lock(mutex);
          used.insert(std::this_thread::get_id());
        }, threads);
        r.Join();
        for (int i = 0; i < jobs; ++i)
          ASSERT_EQ(runs[static_cast<std::size_t>(i)].load(), 1) << jobs << " jobs, job " << i;
        EXPECT_LE(static_cast<int>(used.size()), threads <= 0 || threads > 4 ? 4 : threads);
      }
    }
  }
}

// What a job throws reaches the thread that joins, whichever thread ran it,
// and only once the other jobs under way have ended; no job begins after
// it, and the pool takes the next round as before.
TEST(TaskPool, AJobsExceptionIsThrownByJoinAfterTheOthersEnded) {
  TaskPool pool(2);
  const std::thread::id caller = std::this_thread::get_id();
  for (const bool on_caller : {false, true}) {
    SCOPED_TRACE(on_caller ? "thrown on the joining thread" : "thrown on a pool thread");
    std::atomic<int> begun{0};
    std::atomic<int> running{0};
    std::atomic<bool> other_ended{false};
    std::atomic<int> later{0};
    TaskPool::Round round(pool, 10, [&](int i) {
      if (i >= 2) {
        ++later;
        return;
      }
      ++running;
      ++begun;
      // Both first jobs at once: one on each thread.
      if (!AwaitCount(begun, 2)) throw std::logic_error("the jobs did not run side by side");
      const bool here = std::this_thread::get_id() == caller;
      if (here == on_caller) {
        --running;
        throw std::runtime_error("job failed");
      }
      std::this_thread::sleep_for(50ms);
      other_ended = true;
      --running;
    });
    try {
      round.Join();
      ADD_FAILURE() << "Join did not throw";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "job failed");
      EXPECT_TRUE(other_ended.load());
      EXPECT_EQ(running.load(), 0);
      EXPECT_EQ(later.load(), 0);
    }
  }
  std::atomic<int> runs{0};
  TaskPool::Round again(pool, 5, [&](int) { ++runs; });
  again.Join();
  EXPECT_EQ(runs.load(), 5);
}

// A frame left by its own exception between the start and the join waits
// for the jobs under way before its locals go, and starts no more; what
// they threw is dropped for the exception already on its way.
TEST(TaskPool, ALeftRoundWaitsForItsJobsAndBeginsNoMore) {
  TaskPool pool(3);
  std::atomic<int> running{0};
  std::atomic<int> begun{0};
  std::atomic<int> ran{0};
  try {
    std::vector<int> caller_locals(100, 0);
    TaskPool::Round round(pool, 1000, [&](int i) {
      ++running;
      ++begun;
      std::this_thread::sleep_for(1ms);
      caller_locals[static_cast<std::size_t>(i % 100)] += 1;
      ++ran;
      --running;
      if (i % 7 == 0) throw std::runtime_error("dropped");
    });
    AwaitCount(begun, 2);
    throw std::out_of_range("the caller's own share failed");
  } catch (const std::out_of_range&) {
    EXPECT_EQ(running.load(), 0);
    const int after = ran.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ran.load(), after);
    EXPECT_LT(after, 1000);
  }
}

// A second round waits until the first is joined; on the thread that holds
// the first, it is refused rather than waited for for ever.
TEST(TaskPool, OneRoundAtATime) {
  TaskPool pool(2);
  std::atomic<bool> first_joined{false};
  std::atomic<bool> second_saw_first_joined{false};
  std::atomic<bool> second_began{false};
  std::thread other;
  {
    TaskPool::Round first(pool, 1, [](int) {});
    EXPECT_THROW(TaskPool::Round(pool, 1, [](int) {}), std::logic_error);
    other = std::thread([&] {
      TaskPool::Round second(pool, 1, [&](int) { second_saw_first_joined = first_joined.load(); });
      second_began = true;
      second.Join();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(second_began.load());
    first_joined = true;
    first.Join();
  }
  other.join();
  EXPECT_TRUE(second_began.load());
  EXPECT_TRUE(second_saw_first_joined.load());
  TaskPool::Round joined(pool, 0, [](int) {});
  joined.Join();
  EXPECT_THROW(joined.Join(), std::logic_error);
}
