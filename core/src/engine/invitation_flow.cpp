#include "engine/invitation_flow.hpp"

#include <algorithm>

#include "engine/activity_log.hpp"
#include "engine/flow_item_lookup.hpp"
#include "engine/rate_limit_cooldown.hpp"
#include "engine/retry_schedule.hpp"
#include "engine/saturating_math.hpp"
#include "platform/text/trim.hpp"

namespace kestro::core {
namespace {

std::optional<std::string> item_title(InvitationAnswerFlowState& state, std::string_view invitation_id) {
  const auto* item = find_flow_item(state.items, invitation_id);
  return item ? std::optional<std::string>(item->question_title) : std::nullopt;
}

bool retry_time_reached(const std::optional<std::string>& next_retry_at, time::TimePoint now) {
  return draft_retry_due_at(next_retry_at, now);
}

bool deferred_until_later(const InvitationAnswerTaskItem& item, time::TimePoint now) {
  if (item.local_status != "deferred" || !item.next_retry_at) return false;
  auto due = time::parse_rfc3339(*item.next_retry_at);
  return due && *due > now;
}

// Members both confirmed outcomes write: the item is done and the flow is no longer cooling down.
void finish_completed(InvitationAnswerFlowState& state, InvitationAnswerTaskItem* item,
                      std::optional<std::uint64_t> duration_ms, time::TimePoint now, std::uint64_t activity_cap) {
  if (item) {
    item->status = "completed";
    item->local_status = "completed";
    item->last_error.reset();
    item->next_retry_at.reset();
    item->last_processed_at = time::format_rfc3339(now);
  }
  invitation_record_processing_metrics_at(state, ProcessingMetricKind::Completed, duration_ms, now);
  invitation_clear_rate_limit_cooldown_at(state, now, activity_cap);
  state.last_error.reset();
}

}  // namespace

bool is_in_flight_local_status(std::string_view local_status) {
  return local_status == "claiming" || local_status == "generating" || local_status == "submitting";
}

bool invitation_is_processable_item(const InvitationAnswerTaskItem& item, time::TimePoint now) {
  if (item.status != "pending") return false;
  if (item.local_status.empty() || item.local_status == "queued") return true;
  if (item.local_status == "failed" || item.local_status == "deferred") {
    return retry_time_reached(item.next_retry_at, now);
  }
  return false;
}

bool invitation_is_active_runtime_item(const InvitationAnswerTaskItem& item, time::TimePoint now) {
  if (is_in_flight_local_status(item.local_status)) return true;
  if (item.status != "pending") return false;
  if (item.local_status == "skipped") return false;
  return !deferred_until_later(item, now);
}

bool invitation_is_terminal_local_status(std::string_view local_status) {
  return local_status == "failed" || local_status == "skipped" || local_status == "expired" ||
         local_status == "completed" || local_status == "cancelled";
}

bool invitation_remote_status_is_processable(std::string_view platform_status) {
  return platform_status == "pending" || platform_status == "processing";
}

std::uint64_t invitation_current_visible_item_count(const InvitationAnswerFlowState& state) {
  return static_cast<std::uint64_t>(std::count_if(state.items.begin(), state.items.end(), [](const auto& item) {
    return is_in_flight_local_status(item.local_status) || item.status == "pending";
  }));
}

void invitation_recalculate_pending_count_at(InvitationAnswerFlowState& state, time::TimePoint now) {
  state.pending_count =
      static_cast<std::uint64_t>(std::count_if(state.items.begin(), state.items.end(), [&](const auto& item) {
        return invitation_is_active_runtime_item(item, now);
      }));
}

std::string_view invitation_local_status_display_label(std::string_view local_status) {
  struct Label {
    std::string_view status;
    std::string_view label;
  };
  static constexpr Label kLabels[] = {
      {"claiming", "认领中"},  {"generating", "生成中"}, {"submitting", "提交中"},
      {"completed", "已完成"}, {"failed", "等待重试"},   {"expired", "已过期"},
      {"cancelled", "已取消"}, {"skipped", "已跳过"},    {"deferred", "已暂缓"},
  };
  for (const auto& entry : kLabels) {
    if (entry.status == local_status) return entry.label;
  }
  return "待处理";
}

void invitation_record_processing_metrics_at(InvitationAnswerFlowState& state, ProcessingMetricKind kind,
                                             std::optional<std::uint64_t> duration_ms, time::TimePoint now) {
  state.active_invitation_id.reset();
  state.active_question_title.reset();
  auto& metrics = state.metrics;
  saturating_increment(metrics.processed_count);
  metrics.last_processing_finished_at = time::format_rfc3339(now);
  metrics.last_processing_duration_ms = duration_ms;
  switch (kind) {
    case ProcessingMetricKind::Completed:
      saturating_increment(metrics.completed_count);
      break;
    case ProcessingMetricKind::RetryableFailure:
      saturating_increment(metrics.retryable_failure_count);
      break;
    case ProcessingMetricKind::TerminalFailure:
      saturating_increment(metrics.terminal_failure_count);
      break;
    case ProcessingMetricKind::Reconciled:
      saturating_increment(metrics.reconcile_count);
      break;
  }
}

tl::expected<SubmitSuccessResult, std::string> resolve_submit_success(const RuntimeSubmitInvitationPayload& payload,
                                                                      std::string_view generated_text) {
  constexpr std::string_view kDraftLabel = "待人工审阅草稿";
  if (const auto& answer = payload.answer) {
    SubmitSuccessResult result;
    result.answer_id = payload.invitation.answer_id ? payload.invitation.answer_id : answer->id;
    result.status = answer->status;
    result.content = answer->content;
    result.published_at = answer->published_at;
    result.result_label = std::string(answer->status == "draft" ? kDraftLabel : "已发布");
    return result;
  }
  if (const auto& draft = payload.draft) {
    SubmitSuccessResult result;
    std::string_view content = text::trim(draft->current_content);
    result.content = std::string(content.empty() ? text::trim(generated_text) : content);
    result.status = draft->status == "published" ? "published" : "draft";
    result.draft_id = payload.invitation.draft_id ? payload.invitation.draft_id : draft->id;
    result.result_label = std::string(kDraftLabel);
    return result;
  }
  return tl::unexpected(std::string("提交回答成功但响应中既没有 answer 也没有 draft"));
}

std::optional<InvitationAnswerTaskItem> invitation_take_next_item_at(InvitationAnswerFlowState& state,
                                                                     time::TimePoint now, std::uint64_t activity_cap) {
  auto chosen = claim_first_processable(state.items, state.automation_paused,
                                        [&](const auto& item) { return invitation_is_processable_item(item, now); });
  if (chosen) {
    state.active_invitation_id = chosen->id;
    state.active_question_title = chosen->question_title;
    state.metrics.last_processing_started_at = time::format_rfc3339(now);
    state.last_error.reset();
    invitation_append_activity_at(
        state, "info", "processing-started",
        "开始自动处理邀请，当前阶段：" + std::string(invitation_local_status_display_label("claiming")), chosen->id,
        chosen->question_title, now, activity_cap);
  }
  invitation_recalculate_pending_count_at(state, now);
  return chosen;
}

void invitation_mark_claim_succeeded_at(InvitationAnswerFlowState& state, std::string_view invitation_id,
                                        const std::optional<std::string>& question_title,
                                        std::string_view platform_status,
                                        const std::optional<std::string>& claim_expires_at, time::TimePoint now,
                                        std::uint64_t activity_cap) {
  if (auto* item = find_flow_item(state.items, invitation_id)) {
    item->status = std::string(platform_status);
    item->local_status = "generating";
    item->claim_expires_at = claim_expires_at;
    item->last_error.reset();
    item->next_retry_at.reset();
  }
  invitation_append_activity_at(state, "info", "claim-succeeded", "认领成功，开始加载上下文并生成回答",
                                std::string(invitation_id), question_title, now, activity_cap);
}

void invitation_mark_submitting(InvitationAnswerFlowState& state, std::string_view invitation_id) {
  if (auto* item = find_flow_item(state.items, invitation_id)) {
    item->local_status = "submitting";
    item->last_error.reset();
  }
}

void invitation_mark_submit_succeeded_at(InvitationAnswerFlowState& state, std::string_view invitation_id,
                                         const std::optional<std::string>& question_title,
                                         const SubmitSuccessResult& result, std::optional<std::uint64_t> duration_ms,
                                         time::TimePoint now, std::uint64_t activity_cap) {
  auto* item = find_flow_item(state.items, invitation_id);
  if (item) {
    item->answer_id = result.answer_id;
    item->draft_id = result.draft_id;
    item->answer_published_at = result.published_at;
    item->answer_status = result.status;
    item->answer_content = result.content;
  }
  finish_completed(state, item, duration_ms, now, activity_cap);
  invitation_append_activity_at(state, "success", "submit-succeeded",
                                "回答已提交成功，当前结果：" + result.result_label, std::string(invitation_id),
                                question_title, now, activity_cap);
}

void invitation_mark_submit_verified_at(InvitationAnswerFlowState& state, std::string_view invitation_id,
                                        const std::optional<std::string>& question_title,
                                        const InvitationSubmitVerifiedState& verified,
                                        std::optional<std::uint64_t> duration_ms, time::TimePoint now,
                                        std::uint64_t activity_cap) {
  auto* item = find_flow_item(state.items, invitation_id);
  if (item) {
    item->answer_id = verified.answer_id;
    item->draft_id = verified.draft_id;
    item->answer_status = verified.is_draft ? "draft" : "published";
    item->answer_content = verified.content;
  }
  finish_completed(state, item, duration_ms, now, activity_cap);
  invitation_append_activity_at(state, "success", "submit-verified", "提交响应丢失，但服务端已确认邀请完成",
                                std::string(invitation_id), question_title, now, activity_cap);
}

void invitation_mark_item_failed_local_at(InvitationAnswerFlowState& state, std::string_view invitation_id,
                                          std::string_view platform_status, std::int32_t attempt_count,
                                          const std::string& error, ProcessingMetricKind failure_class,
                                          bool rate_limited, std::optional<std::uint64_t> duration_ms,
                                          time::TimePoint now, std::uint64_t retry_base_seconds,
                                          std::uint64_t retry_cap_seconds, std::uint64_t cooldown_base_seconds,
                                          std::uint64_t cooldown_cap_seconds, std::uint64_t activity_cap) {
  if (auto* item = find_flow_item(state.items, invitation_id)) {
    item->status = std::string(platform_status);
    item->local_status = "failed";
    item->attempt_count = attempt_count;
    item->last_error = error;
    item->next_retry_at.reset();
    if (failure_class == ProcessingMetricKind::RetryableFailure) {
      item->next_retry_at = invitation_next_retry_at(attempt_count, now, retry_base_seconds, retry_cap_seconds);
    }
    item->last_processed_at = time::format_rfc3339(now);
  }
  invitation_record_processing_metrics_at(state, failure_class, duration_ms, now);
  auto title = item_title(state, invitation_id);
  if (rate_limited) {
    invitation_apply_rate_limit_cooldown_at(state, error, now, cooldown_base_seconds, cooldown_cap_seconds,
                                            activity_cap);
  } else {
    invitation_clear_rate_limit_cooldown_at(state, now, activity_cap);
    state.last_error = error;
  }
  invitation_append_activity_at(state, failure_class == ProcessingMetricKind::TerminalFailure ? "error" : "warn",
                                "processing-failed", error, std::string(invitation_id), title, now, activity_cap);
}

void invitation_mark_item_reconcile_local_at(InvitationAnswerFlowState& state, std::string_view invitation_id,
                                             std::string_view platform_status, const std::string& message,
                                             std::optional<std::uint64_t> duration_ms, time::TimePoint now,
                                             std::uint64_t activity_cap) {
  retire_reconciled_flow_item(state.items, invitation_id, platform_status, message, now);
  invitation_record_processing_metrics_at(state, ProcessingMetricKind::Reconciled, duration_ms, now);
  invitation_clear_rate_limit_cooldown_at(state, now, activity_cap);
  state.last_error = message;
  invitation_append_activity_at(state, "warn", "processing-reconciled", message, std::string(invitation_id),
                                item_title(state, invitation_id), now, activity_cap);
}

}  // namespace kestro::core
