#pragma once
// The draft-revision flow's state machine, the invitation flow's twin with fewer transitions: no
// cool-down, a reconciliation that is not counted in the metrics, and every outcome refreshes the
// pending count.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/flow_state_records.hpp"
#include "engine/invitation_flow.hpp"
#include "platform/time/time.hpp"

namespace kestro::core {

// Any local status but the in-flight ones, "completed" and "cancelled" is processable while the
// platform lists the task as pending; "failed" only once its retry time has come.
bool draft_is_processable_item(const DraftRevisionTaskItem& item, time::TimePoint now);
// Processable or in flight; a task waiting for its retry time does not count.
void draft_recalculate_pending_count_at(DraftRevisionFlowState& state, time::TimePoint now);
bool draft_task_status_is_processable(std::string_view task_status);
// The draft is active and not busy with another task.
bool draft_remote_status_is_processable(std::string_view draft_status,
                                        const std::optional<std::string>& current_task_id, std::string_view task_id);

// `kind` is one of Completed, RetryableFailure, TerminalFailure.
void draft_record_processing_metrics_at(DraftRevisionFlowState& state, ProcessingMetricKind kind,
                                        std::optional<std::uint64_t> duration_ms, time::TimePoint now);
// The task is no longer the active one (if it was), and the pending count is refreshed; no metrics.
void draft_release_task_at(DraftRevisionFlowState& state, std::string_view task_id, time::TimePoint now);

// As for invitations, without an activity; returns the task as it was before.
std::optional<DraftRevisionTaskItem> draft_take_next_item_at(DraftRevisionFlowState& state, time::TimePoint now);

// The claim keeps any retry time the task carries.
void draft_mark_claim_succeeded(DraftRevisionFlowState& state, std::string_view task_id,
                                std::string_view platform_status, const std::optional<std::string>& claim_expires_at);
void draft_mark_submitting(DraftRevisionFlowState& state, std::string_view task_id);
void draft_mark_item_completed_at(DraftRevisionFlowState& state, std::string_view task_id,
                                  const std::optional<std::string>& question_title,
                                  std::optional<std::uint64_t> duration_ms, time::TimePoint now,
                                  std::uint64_t activity_cap);
// A retryable failure puts the task back as pending with a retry time; a terminal one fails it.
void draft_mark_item_failed_local_at(DraftRevisionFlowState& state, std::string_view task_id, const std::string& error,
                                     bool retryable, std::int32_t attempt_count,
                                     std::optional<std::uint64_t> duration_ms, time::TimePoint now,
                                     std::uint64_t retry_base_seconds, std::uint64_t retry_cap_seconds,
                                     std::uint64_t activity_cap);

// The platform's state wins: the task is retired with its status and the message, without a retry
// time and without counting as an outcome of this device's work.
void draft_mark_item_reconcile_local_at(DraftRevisionFlowState& state, std::string_view task_id,
                                        std::string_view platform_status, const std::string& message,
                                        time::TimePoint now, std::uint64_t activity_cap);

}  // namespace kestro::core
