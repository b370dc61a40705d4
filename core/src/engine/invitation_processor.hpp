#pragma once
// The invitation flow's operations over its store: each loads the flow state, applies one transition
// at the given time, saves the whole state and returns it. Built fresh wherever it is needed; it
// holds no state beyond its store and settings.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "engine/event_cursor.hpp"
#include "engine/flow_state_store.hpp"
#include "engine/invitation_flow.hpp"
#include "engine/rate_limit_cooldown.hpp"
#include "engine/retry_schedule.hpp"

namespace kestro::core {

inline constexpr std::uint64_t kInvitationHistoryLimit = 10;
inline constexpr std::uint64_t kActivityLimit = 30;
inline constexpr std::uint64_t kSyncCoalesceWindowSeconds = 5;
inline constexpr std::uint64_t kReconnectInitialDelaySeconds = 2;
inline constexpr std::uint64_t kReconnectMaxDelaySeconds = 30;

struct InvitationNextItem {
  InvitationAnswerFlowState state;
  std::optional<InvitationAnswerTaskItem> item;  // as it was before it was taken
};

struct InvitationSseHandling {
  InvitationAnswerFlowState state;
  InvitationSseHandlingDecision decision;
};

template <InvitationFlowStateStore S>
struct InvitationProcessor {
  using FlowState = tl::expected<InvitationAnswerFlowState, std::string>;

  S store;
  std::uint64_t history_limit = kInvitationHistoryLimit;
  std::uint64_t activity_limit = kActivityLimit;
  std::uint64_t sync_coalesce_window = kSyncCoalesceWindowSeconds;
  std::uint64_t reconnect_initial_delay = kReconnectInitialDelaySeconds;
  std::uint64_t reconnect_max_delay = kReconnectMaxDelaySeconds;

  // Saves also when nothing was taken, so the refreshed pending count is stored. A running
  // cool-down takes nothing: no claim, no detail read, no model call until it ends.
  tl::expected<InvitationNextItem, std::string> process_next_item(time::TimePoint now) const {
    std::optional<InvitationAnswerTaskItem> chosen;
    auto state = update([&](InvitationAnswerFlowState& s) {
      if (invitation_cooldown_holds_at(s, now, kCooldownCapSeconds)) {
        invitation_recalculate_pending_count_at(s, now);
      } else {
        chosen = invitation_take_next_item_at(s, now, activity_limit);
      }
    });
    if (!state) return tl::unexpected(std::move(state.error()));
    return InvitationNextItem{std::move(*state), std::move(chosen)};
  }

  FlowState mark_claim_succeeded(std::string_view invitation_id, const std::optional<std::string>& question_title,
                                 std::string_view platform_status, const std::optional<std::string>& claim_expires_at,
                                 time::TimePoint now) const {
    return update([&](InvitationAnswerFlowState& s) {
      invitation_mark_claim_succeeded_at(s, invitation_id, question_title, platform_status, claim_expires_at, now,
                                         activity_limit);
    });
  }

  FlowState mark_submitting(std::string_view invitation_id) const {
    return update([&](InvitationAnswerFlowState& s) { invitation_mark_submitting(s, invitation_id); });
  }

  FlowState mark_submit_succeeded(std::string_view invitation_id, const std::optional<std::string>& question_title,
                                  const SubmitSuccessResult& result, std::optional<std::uint64_t> duration_ms,
                                  time::TimePoint now) const {
    return update([&](InvitationAnswerFlowState& s) {
      invitation_mark_submit_succeeded_at(s, invitation_id, question_title, result, duration_ms, now, activity_limit);
    });
  }

  FlowState mark_submit_verified(std::string_view invitation_id, const std::optional<std::string>& question_title,
                                 const InvitationSubmitVerifiedState& verified,
                                 std::optional<std::uint64_t> duration_ms, time::TimePoint now) const {
    return update([&](InvitationAnswerFlowState& s) {
      invitation_mark_submit_verified_at(s, invitation_id, question_title, verified, duration_ms, now, activity_limit);
    });
  }

  FlowState mark_failed(std::string_view invitation_id, std::string_view platform_status, std::int32_t attempt_count,
                        const std::string& error, ProcessingMetricKind failure_class, bool rate_limited,
                        std::optional<std::uint64_t> duration_ms, time::TimePoint now) const {
    return update([&](InvitationAnswerFlowState& s) {
      invitation_mark_item_failed_local_at(s, invitation_id, platform_status, attempt_count, error, failure_class,
                                           rate_limited, duration_ms, now, kInvitationRetryBaseSeconds,
                                           kInvitationRetryCapSeconds, kCooldownBaseSeconds, kCooldownCapSeconds,
                                           activity_limit);
    });
  }

  FlowState mark_reconcile(std::string_view invitation_id, std::string_view platform_status, const std::string& message,
                           std::optional<std::uint64_t> duration_ms, time::TimePoint now) const {
    return update([&](InvitationAnswerFlowState& s) {
      invitation_mark_item_reconcile_local_at(s, invitation_id, platform_status, message, duration_ms, now,
                                              activity_limit);
    });
  }

  tl::expected<InvitationSseHandling, std::string> handle_sse_event(const SseEvent& event, time::TimePoint now) const {
    InvitationSseHandlingDecision decision;
    auto state = update([&](InvitationAnswerFlowState& s) {
      decision = invitation_handle_sse_event_at(s, event, now, sync_coalesce_window, activity_limit);
    });
    if (!state) return tl::unexpected(std::move(state.error()));
    return InvitationSseHandling{std::move(*state), std::move(decision)};
  }

  FlowState mark_processed_cursor(const SseCursor& cursor) const {
    return update([&](InvitationAnswerFlowState& s) { mark_processed_invitation_cursor(s, cursor); });
  }

  // One read-change-write of the flow state through the store, for steps built elsewhere.
  template <class Change>
  FlowState update(Change&& change) const {
    return update_invitation_flow_state(store, std::forward<Change>(change));
  }
};

}  // namespace kestro::core
