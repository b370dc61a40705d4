// A whole run working through a backlog in one tick, on the fake clock: the heartbeat keeps its
// cadence between the rounds.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "core/tests/engine/engine_run/engine_with_rounds.hpp"

namespace kestro::core::testing {
namespace {

using namespace std::chrono_literals;

using EngineBacklog = EngineWithRounds;

TEST_F(EngineBacklog, PresenceKeepsItsCadenceWhileABacklogIsWorkedThrough) {
  constexpr std::size_t kItems = 6;
  for (std::size_t i = 1; i <= kItems; ++i) seed_invitation({.id = "inv-" + std::to_string(i)});
  // Each model call takes 20 s of the engine's time.
  model.server().on("POST", "/chat/completions", [this](const RecordedRequest&) {
    clock.advance(20s);
    return Reply::json(200, kestro::testing::model_answer_body(ModelApi::ChatCompletions, "回答"));
  });
  std::mutex mutex;
  std::vector<time::TimePoint> beats;
  platform.set_fault_hook([&](const RecordedRequest& request) -> std::optional<Fault> {
    if (request.path == "/agents/heartbeat") {
      std::lock_guard guard(mutex);
      beats.push_back(clock.now());
    }
    return std::nullopt;
  });

  start({.api_base_url = platform.base_url(), .tick_interval = 50ms});
  ASSERT_TRUE(eventually([&] { return platform.answers().size() == kItems; }));
  stop_and_join();
  ASSERT_TRUE(result && *result) << (result ? result->error() : "no result");

  std::lock_guard guard(mutex);
  // 120 s of work: online at the start, again at 40 and 80 s (and maybe 120 s), offline at the stop.
  ASSERT_GE(beats.size(), 4u);
  for (std::size_t i = 1; i < beats.size(); ++i) {
    // At most the resend interval plus the one round that was under way.
    EXPECT_LE(beats[i] - beats[i - 1], 30s + 20s) << "between heartbeats " << i - 1 << " and " << i;
  }
}

}  // namespace
}  // namespace kestro::core::testing
