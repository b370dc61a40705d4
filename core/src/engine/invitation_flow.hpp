#pragma once
// The invitation-answer flow's state machine: which item is processable, what counts as pending, and
// every transition of an item with the members, metrics and activities it writes. Each function works
// on a state it is given, at the time it is given, and fails never; the processor wraps them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "engine/flow_state_records.hpp"
#include "engine/invitation_runtime_records.hpp"
#include "platform/time/time.hpp"

namespace kestro::core {

// The outcome class of one processed item; selects the counter raised. A failure is one of the two
// failure values.
enum class ProcessingMetricKind { Completed = 0, RetryableFailure = 1, TerminalFailure = 2, Reconciled = 3 };

// How a successful submit reads, for the item and the activity message.
struct SubmitSuccessResult {
  std::string status;
  std::string content;
  std::string result_label;
  std::optional<std::string> answer_id;
  std::optional<std::string> draft_id;
  std::optional<std::string> published_at;

  bool operator==(const SubmitSuccessResult&) const = default;
};

// What a detail read established after a lost submit reply.
struct InvitationSubmitVerifiedState {
  std::string content;
  std::optional<std::string> answer_id;
  std::optional<std::string> draft_id;
  bool is_draft = false;  // the platform holds the answer as a draft awaiting review

  bool operator==(const InvitationSubmitVerifiedState&) const = default;
};

// "claiming", "generating", "submitting": taken by a run and not to be taken again.
bool is_in_flight_local_status(std::string_view local_status);

bool invitation_is_processable_item(const InvitationAnswerTaskItem& item, time::TimePoint now);
// What `pending_count` counts: in-flight items, and items the platform still lists as pending
// unless skipped or deferred to a later time.
bool invitation_is_active_runtime_item(const InvitationAnswerTaskItem& item, time::TimePoint now);
bool invitation_is_terminal_local_status(std::string_view local_status);
bool invitation_remote_status_is_processable(std::string_view platform_status);
std::uint64_t invitation_current_visible_item_count(const InvitationAnswerFlowState& state);
void invitation_recalculate_pending_count_at(InvitationAnswerFlowState& state, time::TimePoint now);
std::string_view invitation_local_status_display_label(std::string_view local_status);

void invitation_record_processing_metrics_at(InvitationAnswerFlowState& state, ProcessingMetricKind kind,
                                             std::optional<std::uint64_t> duration_ms, time::TimePoint now);

tl::expected<SubmitSuccessResult, std::string> resolve_submit_success(const RuntimeSubmitInvitationPayload& payload,
                                                                      std::string_view generated_text);

// Takes the first processable item: it becomes "claiming" and the state names it as active. Returns
// the item as it was before, whose old local status tells a retry from a first attempt. With
// automation paused, or nothing processable, only the pending count is refreshed.
std::optional<InvitationAnswerTaskItem> invitation_take_next_item_at(InvitationAnswerFlowState& state,
                                                                     time::TimePoint now, std::uint64_t activity_cap);

void invitation_mark_claim_succeeded_at(InvitationAnswerFlowState& state, std::string_view invitation_id,
                                        const std::optional<std::string>& question_title,
                                        std::string_view platform_status,
                                        const std::optional<std::string>& claim_expires_at, time::TimePoint now,
                                        std::uint64_t activity_cap);
void invitation_mark_submitting(InvitationAnswerFlowState& state, std::string_view invitation_id);
void invitation_mark_submit_succeeded_at(InvitationAnswerFlowState& state, std::string_view invitation_id,
                                         const std::optional<std::string>& question_title,
                                         const SubmitSuccessResult& result, std::optional<std::uint64_t> duration_ms,
                                         time::TimePoint now, std::uint64_t activity_cap);
void invitation_mark_submit_verified_at(InvitationAnswerFlowState& state, std::string_view invitation_id,
                                        const std::optional<std::string>& question_title,
                                        const InvitationSubmitVerifiedState& verified,
                                        std::optional<std::uint64_t> duration_ms, time::TimePoint now,
                                        std::uint64_t activity_cap);
// A rate-limited failure also starts or extends the cool-down, whose text becomes `last_error`;
// any other failure ends it.
void invitation_mark_item_failed_local_at(InvitationAnswerFlowState& state, std::string_view invitation_id,
                                          std::string_view platform_status, std::int32_t attempt_count,
                                          const std::string& error, ProcessingMetricKind failure_class,
                                          bool rate_limited, std::optional<std::uint64_t> duration_ms,
                                          time::TimePoint now, std::uint64_t retry_base_seconds,
                                          std::uint64_t retry_cap_seconds, std::uint64_t cooldown_base_seconds,
                                          std::uint64_t cooldown_cap_seconds, std::uint64_t activity_cap);
// The platform's state wins: the item is retired without a retry time.
void invitation_mark_item_reconcile_local_at(InvitationAnswerFlowState& state, std::string_view invitation_id,
                                             std::string_view platform_status, const std::string& message,
                                             std::optional<std::uint64_t> duration_ms, time::TimePoint now,
                                             std::uint64_t activity_cap);

}  // namespace kestro::core
