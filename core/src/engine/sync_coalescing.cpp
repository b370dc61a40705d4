#include "engine/sync_coalescing.hpp"

#include <algorithm>
#include <limits>

#include "engine/saturating_math.hpp"

namespace kestro::core {

bool has_recent_sync_reason(std::optional<std::string_view> last_sync_reason,
                            std::optional<time::TimePoint> last_sync_at, time::TimePoint now,
                            std::initializer_list<std::string_view> reasons, std::uint64_t window_seconds) {
  if (!last_sync_reason || !last_sync_at) return false;
  if (std::find(reasons.begin(), reasons.end(), *last_sync_reason) == reasons.end()) return false;
  const std::int64_t elapsed = whole_seconds_between(*last_sync_at, now);
  return elapsed < 0 || static_cast<std::uint64_t>(elapsed) <= window_seconds;
}

bool should_coalesce_sync_reason(std::optional<std::string_view> last_sync_reason,
                                 std::optional<time::TimePoint> last_sync_at, std::string_view reason,
                                 time::TimePoint now, std::uint64_t window_seconds) {
  if (reason == "sse:invitation") {
    return has_recent_sync_reason(last_sync_reason, last_sync_at, now, {"sse:invitation", "fail-requeue"},
                                  window_seconds);
  }
  if (reason == "sse:ready") {
    return has_recent_sync_reason(last_sync_reason, last_sync_at, now, {"startup", "reconnect", "sse:ready"},
                                  window_seconds);
  }
  return false;
}

}  // namespace kestro::core
