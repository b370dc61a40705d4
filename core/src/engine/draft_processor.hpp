#pragma once
// The draft-revision flow's operations over its store, as for invitations.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "engine/draft_flow.hpp"
#include "engine/event_cursor.hpp"
#include "engine/flow_state_store.hpp"
#include "engine/invitation_processor.hpp"
#include "engine/retry_schedule.hpp"

namespace kestro::core {

struct DraftNextItem {
  DraftRevisionFlowState state;
  std::optional<DraftRevisionTaskItem> item;  // as it was before it was taken
};

struct DraftSseHandling {
  DraftRevisionFlowState state;
  DraftSseHandlingDecision decision;
};

template <DraftRevisionFlowStateStore S>
struct DraftProcessor {
  using FlowState = tl::expected<DraftRevisionFlowState, std::string>;

  S store;
  std::uint64_t activity_limit = kActivityLimit;
  std::uint64_t sync_coalesce_window = kSyncCoalesceWindowSeconds;
  // Only the invitation processor runs the stream loop; kept so both processors carry one shape.
  std::uint64_t reconnect_initial_delay = kReconnectInitialDelaySeconds;
  std::uint64_t reconnect_max_delay = kReconnectMaxDelaySeconds;

  tl::expected<DraftNextItem, std::string> process_next_item(time::TimePoint now) const {
    std::optional<DraftRevisionTaskItem> chosen;
    auto state = update([&](DraftRevisionFlowState& s) { chosen = draft_take_next_item_at(s, now); });
    if (!state) return tl::unexpected(std::move(state.error()));
    return DraftNextItem{std::move(*state), std::move(chosen)};
  }

  FlowState mark_claim_succeeded(std::string_view task_id, std::string_view platform_status,
                                 const std::optional<std::string>& claim_expires_at) const {
    return update(
        [&](DraftRevisionFlowState& s) { draft_mark_claim_succeeded(s, task_id, platform_status, claim_expires_at); });
  }

  FlowState mark_submitting(std::string_view task_id) const {
    return update([&](DraftRevisionFlowState& s) { draft_mark_submitting(s, task_id); });
  }

  FlowState mark_completed(std::string_view task_id, const std::optional<std::string>& question_title,
                           std::optional<std::uint64_t> duration_ms, time::TimePoint now) const {
    return update([&](DraftRevisionFlowState& s) {
      draft_mark_item_completed_at(s, task_id, question_title, duration_ms, now, activity_limit);
    });
  }

  FlowState mark_failed(std::string_view task_id, const std::string& error, bool retryable, std::int32_t attempt_count,
                        std::optional<std::uint64_t> duration_ms, time::TimePoint now) const {
    return update([&](DraftRevisionFlowState& s) {
      draft_mark_item_failed_local_at(s, task_id, error, retryable, attempt_count, duration_ms, now,
                                      kDraftRetryBaseSeconds, kDraftRetryCapSeconds, activity_limit);
    });
  }

  FlowState mark_reconcile(std::string_view task_id, std::string_view platform_status, const std::string& message,
                           time::TimePoint now) const {
    return update([&](DraftRevisionFlowState& s) {
      draft_mark_item_reconcile_local_at(s, task_id, platform_status, message, now, activity_limit);
    });
  }

  tl::expected<DraftSseHandling, std::string> handle_sse_event(const SseEvent& event, time::TimePoint now) const {
    DraftSseHandlingDecision decision;
    auto state = update([&](DraftRevisionFlowState& s) {
      decision = draft_handle_sse_event_at(s, event, now, sync_coalesce_window, activity_limit);
    });
    if (!state) return tl::unexpected(std::move(state.error()));
    return DraftSseHandling{std::move(*state), std::move(decision)};
  }

  FlowState mark_processed_cursor(const SseCursor& cursor) const {
    return update([&](DraftRevisionFlowState& s) { mark_processed_draft_task_cursor(s, cursor); });
  }

  template <class Change>
  FlowState update(Change&& change) const {
    return update_draft_flow_state(store, std::forward<Change>(change));
  }
};

}  // namespace kestro::core
