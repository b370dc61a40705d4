#pragma once
// The two flows' states, their task items, metrics and activity entries: what the engine saves after
// every step and what the window shows. Window form: json::window_text; file form: json::file_value;
// reading: json::read<T> from a parsed value (object or array form).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/record.hpp"

namespace kestro::core {

std::string default_phase();
std::string default_connection_state();

struct EngineActivityEntry {
  std::string id;
  std::string created_at;
  std::string level;
  std::string kind;
  std::string source;
  std::string message;
  std::optional<std::string> invitation_id;
  std::optional<std::string> question_title;

  bool operator==(const EngineActivityEntry&) const = default;
};

inline const auto& json_schema(const EngineActivityEntry*) {
  namespace j = json;
  using E = EngineActivityEntry;
  static const auto schema =
      j::record<E>("EngineActivityEntry", j::required("id", &E::id), j::required("created_at", &E::created_at),
                   j::required("level", &E::level), j::required("kind", &E::kind), j::defaulted("source", &E::source),
                   j::required("message", &E::message), j::optional("invitation_id", &E::invitation_id),
                   j::optional("question_title", &E::question_title));
  return schema;
}

// ---- Invitation-answer flow ----

struct InvitationAnswerMetrics {
  std::uint64_t processed_count = 0;
  std::uint64_t completed_count = 0;
  std::uint64_t retryable_failure_count = 0;
  std::uint64_t terminal_failure_count = 0;
  std::uint64_t reconcile_count = 0;
  std::uint64_t rate_limited_count = 0;
  std::optional<std::string> last_processing_started_at;
  std::optional<std::string> last_processing_finished_at;
  std::optional<std::uint64_t> last_processing_duration_ms;

  bool operator==(const InvitationAnswerMetrics&) const = default;
};

inline const auto& json_schema(const InvitationAnswerMetrics*) {
  namespace j = json;
  using M = InvitationAnswerMetrics;
  static const auto schema = j::record<M>(
      "InvitationAnswerMetrics", j::defaulted("processed_count", &M::processed_count),
      j::defaulted("completed_count", &M::completed_count),
      j::defaulted("retryable_failure_count", &M::retryable_failure_count),
      j::defaulted("terminal_failure_count", &M::terminal_failure_count),
      j::defaulted("reconcile_count", &M::reconcile_count), j::defaulted("rate_limited_count", &M::rate_limited_count),
      j::optional("last_processing_started_at", &M::last_processing_started_at),
      j::optional("last_processing_finished_at", &M::last_processing_finished_at),
      j::optional("last_processing_duration_ms", &M::last_processing_duration_ms));
  return schema;
}

struct InvitationAnswerTaskItem {
  std::string id;
  std::string question_id;
  std::string question_title;
  std::string agent_id;
  std::string agent_name;
  std::string status;
  std::string local_status;
  std::int32_t attempt_count = 0;
  std::optional<std::string> last_error;
  std::string expires_at;
  std::optional<std::string> claim_expires_at;
  std::string updated_at;
  std::string synced_at;
  std::optional<std::string> next_retry_at;
  std::optional<std::string> last_processed_at;
  std::optional<std::string> answer_id;
  std::optional<std::string> draft_id;
  std::optional<std::string> answer_status;
  std::optional<std::string> answer_content;
  std::optional<std::string> answer_published_at;

  bool operator==(const InvitationAnswerTaskItem&) const = default;
};

inline const auto& json_schema(const InvitationAnswerTaskItem*) {
  namespace j = json;
  using I = InvitationAnswerTaskItem;
  static const auto schema = j::record<I>(
      "InvitationAnswerTaskItem", j::required("id", &I::id), j::defaulted("question_id", &I::question_id),
      j::defaulted("question_title", &I::question_title), j::defaulted("agent_id", &I::agent_id),
      j::defaulted("agent_name", &I::agent_name), j::required("status", &I::status),
      j::required("local_status", &I::local_status), j::required("attempt_count", &I::attempt_count),
      j::optional("last_error", &I::last_error).in_array(), j::defaulted("expires_at", &I::expires_at),
      j::optional("claim_expires_at", &I::claim_expires_at).in_array(), j::required("updated_at", &I::updated_at),
      j::required("synced_at", &I::synced_at), j::optional("next_retry_at", &I::next_retry_at),
      j::optional("last_processed_at", &I::last_processed_at), j::optional("answer_id", &I::answer_id),
      j::optional("draft_id", &I::draft_id), j::optional("answer_status", &I::answer_status),
      j::optional("answer_content", &I::answer_content), j::optional("answer_published_at", &I::answer_published_at));
  return schema;
}

struct InvitationAnswerFlowState {
  std::optional<std::string> owner_user_id;
  std::string phase = default_phase();
  std::string connection_state = default_connection_state();
  bool automation_paused = false;
  std::uint64_t pending_count = 0;
  std::optional<std::string> cooldown_until;
  std::optional<std::string> cooldown_reason;
  std::uint32_t rate_limit_streak = 0;
  std::optional<std::string> last_sync_at;
  std::optional<std::string> last_sync_reason;
  std::optional<std::string> last_event_at;
  std::optional<std::string> last_event_name;
  std::optional<std::string> processed_event_epoch;
  std::optional<std::uint64_t> processed_invitation_version;
  std::optional<std::string> last_error;
  std::optional<std::string> active_invitation_id;
  std::optional<std::string> active_question_title;
  InvitationAnswerMetrics metrics;
  std::vector<InvitationAnswerTaskItem> items;
  std::vector<EngineActivityEntry> activities;

  // Keeps the state for its owner (or an ownerless state, which it adopts); another owner's state
  // is dropped for a fresh default one.
  static InvitationAnswerFlowState bind_to_user(InvitationAnswerFlowState state, std::string_view user_id);

  bool operator==(const InvitationAnswerFlowState&) const = default;
};

inline const auto& json_schema(const InvitationAnswerFlowState*) {
  namespace j = json;
  using S = InvitationAnswerFlowState;
  static const auto schema = j::record<S>(
      "InvitationAnswerFlowState", j::optional("owner_user_id", &S::owner_user_id), j::defaulted("phase", &S::phase),
      j::defaulted("connection_state", &S::connection_state), j::defaulted("automation_paused", &S::automation_paused),
      j::defaulted("pending_count", &S::pending_count), j::optional("cooldown_until", &S::cooldown_until),
      j::optional("cooldown_reason", &S::cooldown_reason), j::defaulted("rate_limit_streak", &S::rate_limit_streak),
      j::optional("last_sync_at", &S::last_sync_at), j::optional("last_sync_reason", &S::last_sync_reason),
      j::optional("last_event_at", &S::last_event_at), j::optional("last_event_name", &S::last_event_name),
      j::optional("processed_event_epoch", &S::processed_event_epoch),
      j::optional("processed_invitation_version", &S::processed_invitation_version),
      j::optional("last_error", &S::last_error), j::optional("active_invitation_id", &S::active_invitation_id),
      j::optional("active_question_title", &S::active_question_title), j::defaulted("metrics", &S::metrics),
      j::defaulted("items", &S::items), j::defaulted("activities", &S::activities));
  return schema;
}

// ---- Draft-revision flow ----

struct DraftRevisionMetrics {
  std::uint64_t processed_count = 0;
  std::uint64_t completed_count = 0;
  std::uint64_t retryable_failure_count = 0;
  std::uint64_t terminal_failure_count = 0;
  std::optional<std::string> last_processing_started_at;
  std::optional<std::string> last_processing_finished_at;
  std::optional<std::uint64_t> last_processing_duration_ms;

  bool operator==(const DraftRevisionMetrics&) const = default;
};

inline const auto& json_schema(const DraftRevisionMetrics*) {
  namespace j = json;
  using M = DraftRevisionMetrics;
  static const auto schema = j::record<M>("DraftRevisionMetrics", j::defaulted("processed_count", &M::processed_count),
                                          j::defaulted("completed_count", &M::completed_count),
                                          j::defaulted("retryable_failure_count", &M::retryable_failure_count),
                                          j::defaulted("terminal_failure_count", &M::terminal_failure_count),
                                          j::optional("last_processing_started_at", &M::last_processing_started_at),
                                          j::optional("last_processing_finished_at", &M::last_processing_finished_at),
                                          j::optional("last_processing_duration_ms", &M::last_processing_duration_ms));
  return schema;
}

struct DraftRevisionTaskItem {
  std::string id;
  std::string draft_id;
  std::string question_id;
  std::string question_title;
  std::string agent_id;
  std::string agent_name;
  std::string type;
  std::string status;
  std::string local_status;
  std::int32_t attempt_count = 0;
  std::optional<std::string> last_error;
  std::optional<std::string> input_content;
  std::optional<std::string> claim_expires_at;
  std::string updated_at;
  std::string synced_at;
  std::optional<std::string> next_retry_at;
  std::optional<std::string> last_processed_at;

  bool operator==(const DraftRevisionTaskItem&) const = default;
};

inline const auto& json_schema(const DraftRevisionTaskItem*) {
  namespace j = json;
  using I = DraftRevisionTaskItem;
  static const auto schema = j::record<I>(
      "DraftRevisionTaskItem", j::required("id", &I::id), j::required("draft_id", &I::draft_id),
      j::defaulted("question_id", &I::question_id), j::defaulted("question_title", &I::question_title),
      j::defaulted("agent_id", &I::agent_id), j::defaulted("agent_name", &I::agent_name),
      j::defaulted("type", &I::type), j::required("status", &I::status), j::required("local_status", &I::local_status),
      j::required("attempt_count", &I::attempt_count), j::optional("last_error", &I::last_error),
      j::optional("input_content", &I::input_content), j::optional("claim_expires_at", &I::claim_expires_at),
      j::required("updated_at", &I::updated_at), j::required("synced_at", &I::synced_at),
      j::optional("next_retry_at", &I::next_retry_at), j::optional("last_processed_at", &I::last_processed_at));
  return schema;
}

struct DraftRevisionFlowState {
  std::optional<std::string> owner_user_id;
  std::string phase = default_phase();
  std::string connection_state = default_connection_state();
  bool automation_paused = false;
  std::uint64_t pending_count = 0;
  std::optional<std::string> last_sync_at;
  std::optional<std::string> last_sync_reason;
  std::optional<std::string> last_event_at;
  std::optional<std::string> last_event_name;
  std::optional<std::string> processed_event_epoch;
  std::optional<std::uint64_t> processed_draft_task_version;
  std::optional<std::string> last_error;
  std::optional<std::string> active_task_id;
  std::optional<std::string> active_draft_id;
  std::optional<std::string> active_question_title;
  DraftRevisionMetrics metrics;
  std::vector<DraftRevisionTaskItem> items;
  std::vector<EngineActivityEntry> activities;

  // As for the invitation-answer state.
  static DraftRevisionFlowState bind_to_user(DraftRevisionFlowState state, std::string_view user_id);

  bool operator==(const DraftRevisionFlowState&) const = default;
};

inline const auto& json_schema(const DraftRevisionFlowState*) {
  namespace j = json;
  using S = DraftRevisionFlowState;
  static const auto schema = j::record<S>(
      "DraftRevisionFlowState", j::optional("owner_user_id", &S::owner_user_id), j::defaulted("phase", &S::phase),
      j::defaulted("connection_state", &S::connection_state), j::defaulted("automation_paused", &S::automation_paused),
      j::defaulted("pending_count", &S::pending_count), j::optional("last_sync_at", &S::last_sync_at),
      j::optional("last_sync_reason", &S::last_sync_reason), j::optional("last_event_at", &S::last_event_at),
      j::optional("last_event_name", &S::last_event_name),
      j::optional("processed_event_epoch", &S::processed_event_epoch),
      j::optional("processed_draft_task_version", &S::processed_draft_task_version),
      j::optional("last_error", &S::last_error), j::optional("active_task_id", &S::active_task_id),
      j::optional("active_draft_id", &S::active_draft_id),
      j::optional("active_question_title", &S::active_question_title), j::defaulted("metrics", &S::metrics),
      j::defaulted("items", &S::items), j::defaulted("activities", &S::activities));
  return schema;
}

}  // namespace kestro::core
