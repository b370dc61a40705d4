#pragma once
// How a failed step of the processing is classified (retry later, give up, or take the platform's
// state over), and the values every attempt carries: its number and its running duration.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "platform_client/request_error.hpp"

namespace kestro::core {

// From this attempt number on, every rule that looks at the number gives up.
inline constexpr std::int32_t kTerminalAttemptNumber = 5;

inline constexpr std::string_view kRetryableReason = "fail-requeue";
inline constexpr std::string_view kTerminalReason = "fail-terminal";

enum class FailureClass { Retryable, Terminal, Reconcile };

// The stored attempt count plus one, stopping at the largest value.
std::int32_t attempt_number_after(std::int32_t attempt_count);
// Attempts 1 to 4 may be retried; from 5 on they are terminal.
bool attempt_may_retry(std::int32_t attempt_number);
// The invitation flow's rule for a failed platform request; the first matching row decides:
// attempt 5 or more terminal; 403/404/409 reconcile; 400/401 terminal; 408/429 retryable; any other
// status below 500 terminal; 500 and above retryable; no status (nothing was answered) retryable.
FailureClass classify_request_failure(const RequestError& error, std::int32_t attempt_number);
std::string_view failure_sync_reason(bool retryable);

// Whole milliseconds since `started`, stopping at the largest value.
std::uint64_t processing_duration_ms(std::chrono::steady_clock::time_point started,
                                     std::chrono::steady_clock::time_point now);
// Whole milliseconds from `from` to `to` as the platform's response time, stopping at the largest i64.
std::int64_t response_time_ms(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to);

}  // namespace kestro::core
