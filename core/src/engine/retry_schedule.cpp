#include "engine/retry_schedule.hpp"

#include <algorithm>

#include "engine/saturating_math.hpp"

namespace kestro::core {
namespace {

std::string next_retry_at(std::int32_t attempt_count, std::int32_t max_exponent_attempt, time::TimePoint now,
                          std::uint64_t base_seconds, std::uint64_t cap_seconds) {
  const std::int32_t n = std::clamp(attempt_count, 1, max_exponent_attempt);
  const std::uint64_t delay =
      std::min(saturating_doubled(base_seconds, static_cast<std::uint32_t>(n - 1)), cap_seconds);
  return time::format_rfc3339(saturating_add_seconds(now, delay));
}

}  // namespace

std::string invitation_next_retry_at(std::int32_t attempt_count, time::TimePoint now, std::uint64_t base_seconds,
                                     std::uint64_t cap_seconds) {
  return next_retry_at(attempt_count, 5, now, base_seconds, cap_seconds);
}

std::string draft_next_retry_at(std::int32_t attempt_count, time::TimePoint now, std::uint64_t base_seconds,
                                std::uint64_t cap_seconds) {
  return next_retry_at(attempt_count, 4, now, base_seconds, cap_seconds);
}

bool draft_retry_due_at(const std::optional<std::string>& next_retry_at, time::TimePoint now) {
  if (!next_retry_at) return true;
  auto due = time::parse_rfc3339(*next_retry_at);
  return !due || now >= *due;
}

bool should_skip_fail_requeue_sync(std::string_view connection_state) { return connection_state == "connected"; }

}  // namespace kestro::core
