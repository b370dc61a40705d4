#pragma once
// The invitation flow's flow-wide cool-down after rate-limited failures: its length doubles with the
// failures in an unbroken row, it never shortens a running one, and the next success or ordinary
// failure ends it. While it runs, no new invitation is taken up.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/flow_state_records.hpp"
#include "platform/time/time.hpp"
#include "platform_client/request_error.hpp"

namespace kestro::core {

inline constexpr std::uint64_t kCooldownBaseSeconds = 15;
inline constexpr std::uint64_t kCooldownCapSeconds = 300;

// Whether a provider's or the platform's error text reads like a rate limit (ASCII case ignored).
bool error_looks_rate_limited(std::string_view error);
// Status 429, or a message that reads like a rate limit.
bool request_error_is_rate_limited(const RequestError& error);

// Whether `cooldown_until` lies after `now` and at most `cap_seconds` ahead of it. An unreadable
// end, or one further ahead (a clock set back), holds nothing.
bool invitation_cooldown_holds_at(const InvitationAnswerFlowState& state, time::TimePoint now,
                                  std::uint64_t cap_seconds);

// Raises the streak, sets the end, reason and the cool-down text as `last_error`, counts it and
// appends "rate-limited".
void invitation_apply_rate_limit_cooldown_at(InvitationAnswerFlowState& state, const std::string& reason,
                                             time::TimePoint now, std::uint64_t base_seconds, std::uint64_t cap_seconds,
                                             std::uint64_t activity_cap);
// Ends any cool-down and resets the streak; appends "rate-limit-cleared" only when one was recorded.
void invitation_clear_rate_limit_cooldown_at(InvitationAnswerFlowState& state, time::TimePoint now,
                                             std::uint64_t activity_cap);

}  // namespace kestro::core
