#include "engine/retry_schedule.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/tests/engine/state_machines/flow_test_support.hpp"
#include "core/tests/engine/support/in_memory_flow_state_store.hpp"
#include "engine/invitation_processor.hpp"
#include "engine/rate_limit_cooldown.hpp"

namespace {

using namespace kestro::core;
using kestro::testing::at;
namespace time = kestro::time;

constexpr auto kNow = "2026-03-01T12:00:00+00:00";

TEST(RetrySchedule, DelaysGrowWithTheAttemptUpToTheCap) {
  struct Case {
    std::int32_t attempt;
    const char* invitation;
    const char* draft;
  };
  const Case cases[] = {
      {std::numeric_limits<std::int32_t>::min(), "2026-03-01T12:00:15+00:00", "2026-03-01T12:00:10+00:00"},
      {-1, "2026-03-01T12:00:15+00:00", "2026-03-01T12:00:10+00:00"},
      {0, "2026-03-01T12:00:15+00:00", "2026-03-01T12:00:10+00:00"},
      {1, "2026-03-01T12:00:15+00:00", "2026-03-01T12:00:10+00:00"},
      {2, "2026-03-01T12:00:30+00:00", "2026-03-01T12:00:20+00:00"},
      {3, "2026-03-01T12:01:00+00:00", "2026-03-01T12:00:40+00:00"},
      {4, "2026-03-01T12:01:30+00:00", "2026-03-01T12:01:00+00:00"},
      {5, "2026-03-01T12:01:30+00:00", "2026-03-01T12:01:00+00:00"},
      {6, "2026-03-01T12:01:30+00:00", "2026-03-01T12:01:00+00:00"},
      {7, "2026-03-01T12:01:30+00:00", "2026-03-01T12:01:00+00:00"},
      {std::numeric_limits<std::int32_t>::max(), "2026-03-01T12:01:30+00:00", "2026-03-01T12:01:00+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invitation_next_retry_at(c.attempt, at(kNow), kInvitationRetryBaseSeconds, kInvitationRetryCapSeconds),
              c.invitation)
        << c.attempt;
    EXPECT_EQ(draft_next_retry_at(c.attempt, at(kNow), kDraftRetryBaseSeconds, kDraftRetryCapSeconds), c.draft)
        << c.attempt;
  }
}

TEST(RetrySchedule, ExponentStopsAtFiveForInvitationsAndFourForDrafts) {
  // With a cap out of the way the exponent's own limit shows: 1 × 2^4 and 1 × 2^3.
  EXPECT_EQ(invitation_next_retry_at(9, at(kNow), 1, 1000), "2026-03-01T12:00:16+00:00");
  EXPECT_EQ(draft_next_retry_at(9, at(kNow), 1, 1000), "2026-03-01T12:00:08+00:00");
}

TEST(RetrySchedule, HugeBasesAndCapsSaturate) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(invitation_next_retry_at(5, at(kNow), kMax, kMax), time::format_rfc3339(time::TimePoint::max()));
  EXPECT_EQ(draft_next_retry_at(4, at(kNow), kMax / 2, 30), "2026-03-01T12:00:30+00:00");
  // The time keeps its fraction: the retry is counted from the instant, not the second.
  EXPECT_EQ(invitation_next_retry_at(1, at("2026-03-01T12:00:00.250+00:00"), 15, 90), "2026-03-01T12:00:15.250+00:00");
}

TEST(RetrySchedule, RetryDueAt) {
  const auto now = at(kNow);
  struct Case {
    std::optional<std::string> retry;
    bool due;
  };
  const Case cases[] = {
      {std::nullopt, true},
      {"not a time", true},
      {"", true},
      {"2026-03-01T12:00:00+00:00", true},
      {"2026-03-01T20:00:00+08:00", true},  // the same instant at another offset
      {"2026-03-01T11:59:59Z", true},
      {"2026-03-01T12:00:00.001+00:00", false},
      {"2026-03-01T12:00:30+00:00", false},
  };
  for (const auto& c : cases) EXPECT_EQ(draft_retry_due_at(c.retry, now), c.due) << c.retry.value_or("(none)");
}

TEST(RetrySchedule, FollowUpSyncSkippedOnlyWhileConnected) {
  EXPECT_TRUE(should_skip_fail_requeue_sync("connected"));
  for (const char* state : {"reconnecting", "connecting", "disconnected", "Connected", ""}) {
    EXPECT_FALSE(should_skip_fail_requeue_sync(state)) << state;
  }
}

TEST(RateLimit, Phrases) {
  struct Case {
    const char* text;
    bool limited;
  };
  const Case cases[] = {
      {"HTTP 429", true},
      {"error code 14290", true},
      {"RATE LIMIT reached", true},
      {"Too Many Requests", true},
      {"Quota Exceeded for model", true},
      {"insufficient_quota", true},
      {"Please Retry After 20s", true},
      {"rate-limit hit", false},
      {"quota", false},
      {"retry-after: 3", false},
      {"", false},
      {"限流", false},
      {"ＲＡＴＥ ＬＩＭＩＴ", false},  // only ASCII letters fold
  };
  for (const auto& c : cases) EXPECT_EQ(error_looks_rate_limited(c.text), c.limited) << c.text;
}

TEST(RateLimit, RequestErrors) {
  EXPECT_TRUE(request_error_is_rate_limited({"service unavailable, retry after 10s", 503}));
  EXPECT_TRUE(request_error_is_rate_limited({"", 429}));
  EXPECT_TRUE(request_error_is_rate_limited({"too many requests", std::nullopt}));
  EXPECT_FALSE(request_error_is_rate_limited({"连接超时", std::nullopt}));
  EXPECT_FALSE(request_error_is_rate_limited({"bad gateway", 502}));
}

class Cooldown : public ::testing::Test {
 protected:
  InvitationAnswerFlowState state;

  void apply(const char* now, const std::string& reason = "429 too many requests") {
    invitation_apply_rate_limit_cooldown_at(state, reason, at(now), kCooldownBaseSeconds, kCooldownCapSeconds, 30);
  }
};

TEST_F(Cooldown, SequenceDoublesToItsCap) {
  struct Step {
    const char* now;
    const char* until;
    const char* remaining;
  };
  // Each failure comes once the last cool-down has run out, so every one is counted in full.
  const Step steps[] = {
      {"2026-03-01T12:00:00+00:00", "2026-03-01T12:00:15+00:00", "15"},
      {"2026-03-01T12:01:00+00:00", "2026-03-01T12:01:30+00:00", "30"},
      {"2026-03-01T12:02:00+00:00", "2026-03-01T12:03:00+00:00", "60"},
      {"2026-03-01T12:04:00+00:00", "2026-03-01T12:06:00+00:00", "120"},
      {"2026-03-01T12:10:00+00:00", "2026-03-01T12:14:00+00:00", "240"},
      {"2026-03-01T12:20:00+00:00", "2026-03-01T12:24:00+00:00", "240"},
  };
  std::uint32_t streak = 0;
  for (const auto& step : steps) {
    apply(step.now);
    ++streak;
    EXPECT_EQ(state.rate_limit_streak, streak);
    EXPECT_EQ(state.cooldown_until, step.until);
    EXPECT_EQ(state.cooldown_reason, "429 too many requests");
    EXPECT_EQ(state.last_error,
              std::string("触发限流冷却，预计 ") + step.remaining + " 秒后恢复自动处理：429 too many requests");
    ASSERT_FALSE(state.activities.empty());
    const auto& entry = state.activities.front();
    EXPECT_EQ(entry.kind, "rate-limited");
    EXPECT_EQ(entry.level, "warn");
    EXPECT_EQ(entry.message,
              std::string("触发全局限流冷却，预计 ") + step.remaining + " 秒后恢复自动处理：429 too many requests");
    EXPECT_EQ(entry.invitation_id, std::nullopt);
    EXPECT_EQ(entry.question_title, std::nullopt);
  }
  EXPECT_EQ(state.metrics.rate_limited_count, 6u);
  EXPECT_EQ(state.activities.size(), 6u);
}

TEST_F(Cooldown, NeverShortensARunningOne) {
  apply("2026-03-01T12:00:00+00:00");
  apply("2026-03-01T12:00:05+00:00");  // candidate 12:00:35 lies after 12:00:15
  EXPECT_EQ(state.cooldown_until, "2026-03-01T12:00:35+00:00");
  EXPECT_EQ(state.activities.front().message, "触发全局限流冷却，预计 30 秒后恢复自动处理：429 too many requests");

  state.cooldown_until = "2026-03-01T20:10:00+08:00";  // 12:10:00 UTC
  apply("2026-03-01T12:00:10.600+00:00");
  EXPECT_EQ(state.cooldown_until, "2026-03-01T12:10:00+00:00");
  EXPECT_EQ(state.last_error, "触发限流冷却，预计 589 秒后恢复自动处理：429 too many requests");  // truncated
}

TEST_F(Cooldown, UnreadableStoredEndIsReplaced) {
  state.cooldown_until = "soon";
  apply("2026-03-01T12:00:00+00:00");
  EXPECT_EQ(state.cooldown_until, "2026-03-01T12:00:15+00:00");
}

TEST_F(Cooldown, RemainingIsAtLeastOneSecond) {
  invitation_apply_rate_limit_cooldown_at(state, "rate limit", at(kNow), 0, 300, 30);
  EXPECT_EQ(state.cooldown_until, kNow);
  EXPECT_EQ(state.last_error, "触发限流冷却，预计 1 秒后恢复自动处理：rate limit");
}

TEST_F(Cooldown, CountersSaturate) {
  state.rate_limit_streak = std::numeric_limits<std::uint32_t>::max();
  state.metrics.rate_limited_count = std::numeric_limits<std::uint64_t>::max();
  state.metrics.processed_count = std::numeric_limits<std::uint64_t>::max();
  apply(kNow);
  EXPECT_EQ(state.rate_limit_streak, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(state.metrics.rate_limited_count, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(state.cooldown_until, "2026-03-01T12:04:00+00:00");
  invitation_apply_rate_limit_cooldown_at(state, "x", at(kNow), std::numeric_limits<std::uint64_t>::max(),
                                          std::numeric_limits<std::uint64_t>::max(), 30);
  EXPECT_EQ(state.cooldown_until, time::format_rfc3339(time::TimePoint::max()));
}

TEST_F(Cooldown, ClearingAppendsOnlyWhenOneWasRecorded) {
  state.rate_limit_streak = 3;
  invitation_clear_rate_limit_cooldown_at(state, at(kNow), 30);
  EXPECT_EQ(state.rate_limit_streak, 0u);
  EXPECT_TRUE(state.activities.empty());

  apply(kNow);
  // Long after the end it is still a recorded cool-down being ended.
  invitation_clear_rate_limit_cooldown_at(state, at("2026-03-02T00:00:00+00:00"), 30);
  EXPECT_EQ(state.cooldown_until, std::nullopt);
  EXPECT_EQ(state.cooldown_reason, std::nullopt);
  EXPECT_EQ(state.rate_limit_streak, 0u);
  ASSERT_EQ(state.activities.size(), 2u);
  EXPECT_EQ(state.activities.front().kind, "rate-limit-cleared");
  EXPECT_EQ(state.activities.front().level, "info");
  EXPECT_EQ(state.activities.front().message, "限流冷却已解除，自动处理恢复正常节奏");
  // The cool-down text stays the flow's last error until an outcome replaces it.
  EXPECT_EQ(state.last_error, "触发限流冷却，预计 15 秒后恢复自动处理：429 too many requests");
}

TEST(CooldownHold, ARunningCooldownTakesNoInvitationUntilItsEnd) {
  struct Case {
    const char* name;
    std::optional<std::string> until;
    bool held;
  };
  const Case cases[] = {
      {"none", std::nullopt, false},
      {"one second ahead", "2026-03-01T12:00:01+00:00", true},
      {"at the cap", "2026-03-01T12:05:00+00:00", true},
      {"past the cap (clock set back)", "2026-03-01T12:05:01+00:00", false},
      {"ending now", kNow, false},
      {"ended", "2026-03-01T11:59:59+00:00", false},
      {"unreadable", "soon", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kestro::testing::InMemoryFlowStateStore store;
    InvitationAnswerFlowState state;
    state.cooldown_until = c.until;
    state.items = {kestro::testing::invitation_item("i1", "pending", "queued")};
    ASSERT_TRUE(store.save_invitation_answer_flow_state(state));
    InvitationProcessor<kestro::testing::InMemoryFlowStateStore> processor{store};

    auto next = processor.process_next_item(at(kNow));
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->item.has_value(), !c.held);
    EXPECT_EQ(next->state.items[0].local_status, c.held ? "queued" : "claiming");
    EXPECT_EQ(next->state.pending_count, 1u);  // counted either way
    EXPECT_EQ(invitation_cooldown_holds_at(state, at(kNow), kCooldownCapSeconds), c.held);
  }
}

}  // namespace
