#include "engine/rate_limit_cooldown.hpp"

#include <algorithm>
#include <array>

#include "engine/activity_log.hpp"
#include "engine/saturating_math.hpp"

namespace kestro::core {
namespace {

constexpr std::array<std::string_view, 6> kRateLimitPhrases = {"rate limit",     "too many requests",  "429",
                                                               "quota exceeded", "insufficient_quota", "retry after"};

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

bool error_looks_rate_limited(std::string_view error) {
  const std::string lower = ascii_lower(error);
  return std::any_of(kRateLimitPhrases.begin(), kRateLimitPhrases.end(),
                     [&](std::string_view phrase) { return lower.find(phrase) != std::string::npos; });
}

bool request_error_is_rate_limited(const RequestError& error) {
  return error.status == std::uint16_t{429} || error_looks_rate_limited(error.message);
}

bool invitation_cooldown_holds_at(const InvitationAnswerFlowState& state, time::TimePoint now,
                                  std::uint64_t cap_seconds) {
  if (!state.cooldown_until) return false;
  auto end = time::parse_rfc3339(*state.cooldown_until);
  return end && *end > now && *end <= saturating_add_seconds(now, cap_seconds);
}

void invitation_apply_rate_limit_cooldown_at(InvitationAnswerFlowState& state, const std::string& reason,
                                             time::TimePoint now, std::uint64_t base_seconds, std::uint64_t cap_seconds,
                                             std::uint64_t activity_cap) {
  const std::uint32_t streak = saturating_add<std::uint32_t>(state.rate_limit_streak, 1);
  const std::uint32_t m = std::min<std::uint32_t>(streak, 5);
  const std::uint64_t delay = std::min(saturating_doubled(base_seconds, m - 1), cap_seconds);
  time::TimePoint end = saturating_add_seconds(now, delay);
  if (state.cooldown_until) {
    if (auto stored = time::parse_rfc3339(*state.cooldown_until); stored && *stored > end) end = *stored;
  }
  const std::int64_t remaining = std::max<std::int64_t>(whole_seconds_between(now, end), 1);

  state.rate_limit_streak = streak;
  state.cooldown_until = time::format_rfc3339(end);
  state.cooldown_reason = reason;
  saturating_increment(state.metrics.rate_limited_count);
  const std::string seconds = std::to_string(remaining);
  state.last_error = "触发限流冷却，预计 " + seconds + " 秒后恢复自动处理：" + reason;
  invitation_append_activity_at(state, "warn", "rate-limited",
                                "触发全局限流冷却，预计 " + seconds + " 秒后恢复自动处理：" + reason, std::nullopt,
                                std::nullopt, now, activity_cap);
}

void invitation_clear_rate_limit_cooldown_at(InvitationAnswerFlowState& state, time::TimePoint now,
                                             std::uint64_t activity_cap) {
  const bool was_cooling_down = state.cooldown_until.has_value();
  state.cooldown_until.reset();
  state.cooldown_reason.reset();
  state.rate_limit_streak = 0;
  if (was_cooling_down) {
    invitation_append_activity_at(state, "info", "rate-limit-cleared", "限流冷却已解除，自动处理恢复正常节奏",
                                  std::nullopt, std::nullopt, now, activity_cap);
  }
}

}  // namespace kestro::core
