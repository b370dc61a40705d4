#pragma once
// An event without a cursor causes no sync when a sync of the same kind ran within the last few
// seconds: bursts of events then cost one pending-list fetch.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "platform/time/time.hpp"

namespace kestro::core {

// The invitation flow's rule: "sse:invitation" after "sse:invitation" or "fail-requeue", and
// "sse:ready" after "startup", "reconnect" or "sse:ready", within `window_seconds` whole seconds
// (a last sync in the future counts as recent).
bool should_coalesce_sync_reason(std::optional<std::string_view> last_sync_reason,
                                 std::optional<time::TimePoint> last_sync_at, std::string_view reason,
                                 time::TimePoint now, std::uint64_t window_seconds);

// The last sync had one of `reasons` and lies within the window.
bool has_recent_sync_reason(std::optional<std::string_view> last_sync_reason,
                            std::optional<time::TimePoint> last_sync_at, time::TimePoint now,
                            std::initializer_list<std::string_view> reasons, std::uint64_t window_seconds);

}  // namespace kestro::core
