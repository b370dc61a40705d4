#pragma once
// When a failed item is tried again: a delay that doubles with the attempt number up to a cap,
// written into the item as a time so that it survives a restart and shows in the window.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/time/time.hpp"

namespace kestro::core {

// The delays the processors pass: invitations 15 s doubling to 90 s, draft tasks 10 s to 60 s.
inline constexpr std::uint64_t kInvitationRetryBaseSeconds = 15;
inline constexpr std::uint64_t kInvitationRetryCapSeconds = 90;
inline constexpr std::uint64_t kDraftRetryBaseSeconds = 10;
inline constexpr std::uint64_t kDraftRetryCapSeconds = 60;

// now + min(base × 2^(n−1), cap) with n the attempt count kept within 1..5.
std::string invitation_next_retry_at(std::int32_t attempt_count, time::TimePoint now, std::uint64_t base_seconds,
                                     std::uint64_t cap_seconds);
// The same with n kept within 1..4.
std::string draft_next_retry_at(std::int32_t attempt_count, time::TimePoint now, std::uint64_t base_seconds,
                                std::uint64_t cap_seconds);

// An absent or unreadable retry time counts as due, so no item is ever stuck behind it.
bool draft_retry_due_at(const std::optional<std::string>& next_retry_at, time::TimePoint now);

// A failure while the stream is connected needs no follow-up sync: the stream reports the change.
bool should_skip_fail_requeue_sync(std::string_view connection_state);

}  // namespace kestro::core
