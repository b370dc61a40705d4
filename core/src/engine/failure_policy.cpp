/*
 * Turns attempt counts, HTTP statuses and clock readings into the values a failure is handled
 * with, without keeping any state; the retry limit sits in one test that the classification
 * shares.
 */
#include "engine/failure_policy.hpp"

#include <limits>

namespace kestro::core {

std::int32_t attempt_number_after(std::int32_t attempt_count) {
  // Adding one to the largest value would be signed overflow, which is undefined.
  if (attempt_count == std::numeric_limits<std::int32_t>::max()) return attempt_count;
  return attempt_count + 1;
}

bool attempt_may_retry(std::int32_t attempt_number) { return attempt_number < kTerminalAttemptNumber; }

FailureClass classify_request_failure(const RequestError& error, std::int32_t attempt_number) {
  // The limit is tested before the status, so a 409 on attempt 5 is terminal, while on attempt 4
  // it reconciles.
  if (!attempt_may_retry(attempt_number)) return FailureClass::Terminal;
  if (!error.status) return FailureClass::Retryable;
  const auto status = *error.status;
  if (status == 403 || status == 404 || status == 409) return FailureClass::Reconcile;
  if (status == 400 || status == 401) return FailureClass::Terminal;
  if (status == 408 || status == 429) return FailureClass::Retryable;
  return status < 500 ? FailureClass::Terminal : FailureClass::Retryable;
}

std::string_view failure_sync_reason(bool retryable) { return retryable ? kRetryableReason : kTerminalReason; }

std::uint64_t processing_duration_ms(std::chrono::steady_clock::time_point started,
                                     std::chrono::steady_clock::time_point now) {
  // A negative difference cast to unsigned would become a huge duration.
  if (now <= started) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count());
}

std::int64_t response_time_ms(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  if (to <= from) return 0;
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  return millis < 0 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(millis);
}

}  // namespace kestro::core
