/*
 * Checks that one stop ends every kind of wait on a shutdown handle: timed, until a deadline,
 * open-ended, and foreign waits that use its stop token. A timed wait returns true when the stop
 * ended it and false when the time ran out. Copies share the same stop state. Worker threads are
 * joined before their results are judged.
 */
#include "engine/engine_shutdown.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using kestro::core::EngineShutdown;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(EngineShutdown, StopFromAnotherThreadWakesASleeperAtOnce) {
  // A lost wake-up would sleep out the whole wait; scheduling on a loaded machine may delay an odd
  // round, so every round must wake well before the wait ends and nearly all within 10 ms.
  constexpr int kRounds = 20;
  int prompt = 0;
  for (int round = 0; round < kRounds; ++round) {
    EngineShutdown shutdown;
    std::atomic<bool> waiting{false};
    std::atomic<Clock::rep> stopped_at{0};
    // A plain variable is enough: the sleeper writes it and the test reads it only after the join.
    Clock::duration latency{};
    std::jthread sleeper([&] {
      waiting = true;
      EXPECT_TRUE(shutdown.wait_for(30s));
      latency = Clock::now() - Clock::time_point(Clock::duration(stopped_at.load()));
    });
    std::jthread stopper([&] {
      while (!waiting) std::this_thread::yield();
      std::this_thread::sleep_for(2ms);  // let the sleeper reach its wait
      // Stamped before the stop, so the woken sleeper finds it set and the latency includes the
      // stop call itself.
      stopped_at = Clock::now().time_since_epoch().count();
      shutdown.stop();
    });
    stopper.join();
    sleeper.join();
    EXPECT_LT(latency, 1s) << "round " << round;
    if (latency < 10ms) ++prompt;
  }
  // At least 18 of the 20 rounds must be prompt.
  EXPECT_GE(prompt, kRounds - 2);
}

TEST(EngineShutdown, EveryWaiterWakesAndCopiesShare) {
  EngineShutdown shutdown;
  const EngineShutdown copy = shutdown;
  std::atomic<int> woken{0};
  {
    // Leaving this block joins the waiters, which makes the count of four below final.
    std::vector<std::jthread> waiters;
    for (int i = 0; i < 4; ++i) {
      waiters.emplace_back([&, i] {
        if (i % 2 == 0) {
          copy.cancelled();
        } else {
          // The largest deadline never arrives, so true can only come from the stop.
          EXPECT_TRUE(copy.wait_until(Clock::time_point::max()));
        }
        ++woken;
      });
    }
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(woken, 0);
    EXPECT_FALSE(copy.is_stopped());
    shutdown.stop();
  }
  EXPECT_EQ(woken, 4);
  EXPECT_TRUE(copy.is_stopped());
}

TEST(EngineShutdown, StoppedHandleReturnsAtOnceAndStopIsIdempotent) {
  EngineShutdown shutdown;
  shutdown.stop();
  shutdown.stop();
  const auto start = Clock::now();
  shutdown.cancelled();
  EXPECT_TRUE(shutdown.wait_for(1h));
  // Added to the current time, this duration would overflow a nanosecond clock, yet the wait must
  // still report the stop.
  EXPECT_TRUE(shutdown.wait_for(std::chrono::nanoseconds::max()));
  EXPECT_LT(Clock::now() - start, 50ms);
}

TEST(EngineShutdown, TimesOutWhenNotStopped) {
  EngineShutdown shutdown;
  const auto start = Clock::now();
  EXPECT_FALSE(shutdown.wait_for(20ms));
  EXPECT_GE(Clock::now() - start, 20ms);
  // A negative wait has already run out: it returns false without blocking.
  EXPECT_FALSE(shutdown.wait_for(-5s));
}

TEST(EngineShutdown, StopTokenServesOtherWaits) {
  EngineShutdown shutdown;
  std::stop_token token = shutdown.stop_token();
  std::atomic<bool> called{false};
  std::stop_callback callback(token, [&] { called = true; });
  std::mutex mutex;
  std::condition_variable_any cv;
  std::jthread waiter([&] {
    std::unique_lock lock(mutex);
    // The predicate is never true, so only the token can end this wait; otherwise the join below
    // would hang.
    cv.wait(lock, token, [] { return false; });
  });
  std::this_thread::sleep_for(2ms);
  shutdown.stop();
  waiter.join();
  EXPECT_TRUE(called);
  EXPECT_TRUE(token.stop_requested());
}

}  // namespace
