// The classification of failed platform requests and the values each attempt carries.
#include <limits>

#include <gtest/gtest.h>

#include "engine/failure_policy.hpp"

namespace kestro::core {
namespace {

using namespace std::chrono_literals;

// Attempt two is below the limit, so the status alone decides: 403, 404 and 409 reconcile, while
// 408, 429, 500, 503 and a request that got no status at all may be retried. The other listed
// codes are terminal.
TEST(FailurePolicyTest, TheRequestFailureRuleAtAttemptsTwoAndFive) {
  struct Case {
    std::optional<std::uint16_t> status;
    FailureClass at_two;
  };
  const Case cases[] = {
      {302, FailureClass::Terminal},  {400, FailureClass::Terminal},  {401, FailureClass::Terminal},
      {403, FailureClass::Reconcile}, {404, FailureClass::Reconcile}, {408, FailureClass::Retryable},
      {409, FailureClass::Reconcile}, {418, FailureClass::Terminal},  {429, FailureClass::Retryable},
      {500, FailureClass::Retryable}, {503, FailureClass::Retryable}, {std::nullopt, FailureClass::Retryable},
  };
  for (const auto& c : cases) {
    RequestError error{"失败", c.status};
    auto name = c.status ? std::to_string(*c.status) : std::string("no status");
    EXPECT_EQ(classify_request_failure(error, 2), c.at_two) << name;
    // The attempt limit comes first, before any status.
    EXPECT_EQ(classify_request_failure(error, 5), FailureClass::Terminal) << name;
  }
}

TEST(FailurePolicyTest, AttemptNumbersAndTheLimit) {
  EXPECT_EQ(attempt_number_after(0), 1);
  // The stored count is raised by one without a floor, so -1 gives 0. At the int32 maximum it
  // stays where it is, because one more would overflow.
  EXPECT_EQ(attempt_number_after(-1), 0);
  EXPECT_EQ(attempt_number_after(std::numeric_limits<std::int32_t>::max()), std::numeric_limits<std::int32_t>::max());
  // Four is the last attempt that may retry; five is the limit at which classification turns
  // terminal too.
  EXPECT_TRUE(attempt_may_retry(4));
  EXPECT_FALSE(attempt_may_retry(5));
  EXPECT_EQ(failure_sync_reason(true), "fail-requeue");
  EXPECT_EQ(failure_sync_reason(false), "fail-terminal");
}

TEST(FailurePolicyTest, DurationsAreWholeMillisecondsAndNeverNegative) {
  auto start = std::chrono::steady_clock::time_point{} + 10s;
  // The 999 us are cut off, not rounded up to 1501 ms.
  EXPECT_EQ(processing_duration_ms(start, start + 1500ms + 999us), 1500u);
  // An end before the start counts as zero, not as a negative span.
  EXPECT_EQ(processing_duration_ms(start, start - 1s), 0u);
  EXPECT_EQ(response_time_ms(start, start + 42ms), 42);
  EXPECT_EQ(response_time_ms(start, start - 1s), 0);
}

}  // namespace
}  // namespace kestro::core
