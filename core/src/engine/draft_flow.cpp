#include "engine/draft_flow.hpp"

#include <algorithm>

#include "engine/activity_log.hpp"
#include "engine/flow_item_lookup.hpp"
#include "engine/retry_schedule.hpp"
#include "engine/saturating_math.hpp"

namespace kestro::core {
namespace {

void clear_active_task(DraftRevisionFlowState& state) {
  state.active_task_id.reset();
  state.active_draft_id.reset();
  state.active_question_title.reset();
}

}  // namespace

bool draft_is_processable_item(const DraftRevisionTaskItem& item, time::TimePoint now) {
  if (item.status != "pending") return false;
  const std::string& local = item.local_status;
  if (is_in_flight_local_status(local) || local == "completed" || local == "cancelled") return false;
  return local != "failed" || draft_retry_due_at(item.next_retry_at, now);
}

void draft_recalculate_pending_count_at(DraftRevisionFlowState& state, time::TimePoint now) {
  state.pending_count =
      static_cast<std::uint64_t>(std::count_if(state.items.begin(), state.items.end(), [&](const auto& item) {
        return draft_is_processable_item(item, now) || is_in_flight_local_status(item.local_status);
      }));
}

bool draft_task_status_is_processable(std::string_view task_status) {
  return task_status == "pending" || task_status == "processing";
}

bool draft_remote_status_is_processable(std::string_view draft_status,
                                        const std::optional<std::string>& current_task_id, std::string_view task_id) {
  return draft_status == "active" && (!current_task_id || *current_task_id == task_id);
}

void draft_record_processing_metrics_at(DraftRevisionFlowState& state, ProcessingMetricKind kind,
                                        std::optional<std::uint64_t> duration_ms, time::TimePoint now) {
  auto& metrics = state.metrics;
  saturating_increment(metrics.processed_count);
  if (kind == ProcessingMetricKind::Completed) saturating_increment(metrics.completed_count);
  if (kind == ProcessingMetricKind::RetryableFailure) saturating_increment(metrics.retryable_failure_count);
  if (kind == ProcessingMetricKind::TerminalFailure) saturating_increment(metrics.terminal_failure_count);
  metrics.last_processing_finished_at = time::format_rfc3339(now);
  metrics.last_processing_duration_ms = duration_ms;
  clear_active_task(state);
  draft_recalculate_pending_count_at(state, now);
}

void draft_release_task_at(DraftRevisionFlowState& state, std::string_view task_id, time::TimePoint now) {
  if (state.active_task_id == task_id) clear_active_task(state);
  draft_recalculate_pending_count_at(state, now);
}

std::optional<DraftRevisionTaskItem> draft_take_next_item_at(DraftRevisionFlowState& state, time::TimePoint now) {
  auto chosen = claim_first_processable(state.items, state.automation_paused,
                                        [&](const auto& item) { return draft_is_processable_item(item, now); });
  if (chosen) {
    state.active_task_id = chosen->id;
    state.active_draft_id = chosen->draft_id;
    state.active_question_title = chosen->question_title;
    state.metrics.last_processing_started_at = time::format_rfc3339(now);
    state.last_error.reset();
  }
  draft_recalculate_pending_count_at(state, now);
  return chosen;
}

void draft_mark_claim_succeeded(DraftRevisionFlowState& state, std::string_view task_id,
                                std::string_view platform_status, const std::optional<std::string>& claim_expires_at) {
  if (auto* item = find_flow_item(state.items, task_id)) {
    item->status = std::string(platform_status);
    item->local_status = "generating";
    item->claim_expires_at = claim_expires_at;
    item->last_error.reset();
  }
}

void draft_mark_submitting(DraftRevisionFlowState& state, std::string_view task_id) {
  if (auto* item = find_flow_item(state.items, task_id)) {
    item->local_status = "submitting";
    item->last_error.reset();
  }
}

void draft_mark_item_completed_at(DraftRevisionFlowState& state, std::string_view task_id,
                                  const std::optional<std::string>& question_title,
                                  std::optional<std::uint64_t> duration_ms, time::TimePoint now,
                                  std::uint64_t activity_cap) {
  if (auto* item = find_flow_item(state.items, task_id)) {
    item->status = "completed";
    item->local_status = "completed";
    item->last_error.reset();
    item->next_retry_at.reset();
    item->last_processed_at = time::format_rfc3339(now);
  }
  draft_record_processing_metrics_at(state, ProcessingMetricKind::Completed, duration_ms, now);
  draft_append_activity_at(state, "success", "submit-succeeded", "草稿任务处理完成，已提交新的完整回答",
                           std::string(task_id), question_title, now, activity_cap);
  state.last_error.reset();
}

void draft_mark_item_failed_local_at(DraftRevisionFlowState& state, std::string_view task_id, const std::string& error,
                                     bool retryable, std::int32_t attempt_count,
                                     std::optional<std::uint64_t> duration_ms, time::TimePoint now,
                                     std::uint64_t retry_base_seconds, std::uint64_t retry_cap_seconds,
                                     std::uint64_t activity_cap) {
  if (auto* item = find_flow_item(state.items, task_id)) {
    item->status = retryable ? "pending" : "failed";
    item->local_status = "failed";
    item->attempt_count = attempt_count;
    item->last_error = error;
    item->next_retry_at.reset();
    if (retryable) item->next_retry_at = draft_next_retry_at(attempt_count, now, retry_base_seconds, retry_cap_seconds);
    item->last_processed_at = time::format_rfc3339(now);
  }
  draft_record_processing_metrics_at(
      state, retryable ? ProcessingMetricKind::RetryableFailure : ProcessingMetricKind::TerminalFailure, duration_ms,
      now);
  draft_append_activity_at(state, retryable ? "warn" : "error", retryable ? "fail-requeue" : "fail-terminal", error,
                           std::string(task_id), std::nullopt, now, activity_cap);
  state.last_error = error;
}

void draft_mark_item_reconcile_local_at(DraftRevisionFlowState& state, std::string_view task_id,
                                        std::string_view platform_status, const std::string& message,
                                        time::TimePoint now, std::uint64_t activity_cap) {
  retire_reconciled_flow_item(state.items, task_id, platform_status, message, now);
  draft_release_task_at(state, task_id, now);
  draft_append_activity_at(state, "warn", "processing-reconciled", message, std::string(task_id), std::nullopt, now,
                           activity_cap);
  state.last_error = message;
}

}  // namespace kestro::core
