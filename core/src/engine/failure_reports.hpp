#pragma once
// A failure of a claimed item: told to the platform first, then marked on the item whatever the
// platform answered, shown to the window, and turned into the outcome the work round acts on. The
// follow-up sync is asked for only when the platform accepted the report. A report refused because
// the item is completed (a lost submit reply that did land) completes the item instead.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "engine/failure_policy.hpp"
#include "engine/invitation_flow.hpp"
#include "engine/processing_operations.hpp"
#include "engine/processing_outcomes.hpp"
#include "platform/time/time.hpp"

namespace kestro::core {

struct ProcessingFailure {
  std::string message;  // the report's message, the item's last error and the outcome's message
  std::int32_t attempt_number = 0;
  bool retryable = false;
  bool rate_limited = false;                // invitations only
  std::string platform_status = "pending";  // invitations only
  // Whether this attempt's submit went out before the failure, and with what content.
  enum class Submit { NotSent, ReplyLost, ReplyRead };
  Submit submit = Submit::NotSent;
  std::string sent_answer = {};  // with ReplyLost
};

namespace detail {

// A report refused with 409: the item is no longer this device's to fail, and its detail (the 409
// reply itself is not read) says whether it was completed. Not after a submit whose reply was read:
// that reply already told what the platform made of it.
template <class Operations>
auto completed_detail_after_refused_report(const Operations& ops, const std::string& id,
                                           const ProcessingFailure& failure,
                                           const tl::expected<void, RequestError>& reported)
    -> std::optional<typename decltype(ops.load_detail(id))::value_type> {
  if (reported || reported.error().status != 409 || failure.submit == ProcessingFailure::Submit::ReplyRead) {
    return std::nullopt;
  }
  auto detail = ops.load_detail(id);
  if (!detail || detail->status != "completed") return std::nullopt;
  return std::move(*detail);
}

}  // namespace detail

// The duration is taken after the report, so that it counts the report too.
template <class Processor>
tl::expected<InvitationProcessingOutcome, std::string> invitation_handle_processing_failure(
    const Processor& processor, const InvitationAnswerTaskItem& item, ProcessingFailure failure,
    const InvitationProcessingOperations& ops, const ProcessingContext& context) {
  const auto reported = ops.report_failure(item.id, context.device_id, failure.message, failure.retryable);
  if (auto completed = detail::completed_detail_after_refused_report(ops, item.id, failure, reported)) {
    if (failure.submit == ProcessingFailure::Submit::ReplyLost) {
      InvitationSubmitVerifiedState verified{failure.sent_answer, completed->answer_id, completed->draft_id,
                                             completed->review_mode};
      auto state = processor.mark_submit_verified(item.id, item.question_title, verified, context.duration_ms(),
                                                  context.clock->now());
      if (!state) return tl::unexpected(std::move(state.error()));
      ops.snapshot(std::move(*state));
      return InvitationProcessingOutcome::completed("submit-verified");
    }
    // Completed without an answer of this attempt: the platform's state is taken over, not counted.
    auto state =
        processor.mark_reconcile(item.id, "completed", failure.message, context.duration_ms(), context.clock->now());
    if (!state) return tl::unexpected(std::move(state.error()));
    ops.snapshot(std::move(*state));
    return InvitationProcessingOutcome::reconciled(std::move(failure.message), "detail-reconcile");
  }
  auto state = processor.mark_failed(
      item.id, failure.platform_status, failure.attempt_number, failure.message,
      failure.retryable ? ProcessingMetricKind::RetryableFailure : ProcessingMetricKind::TerminalFailure,
      failure.rate_limited, context.duration_ms(), context.clock->now());
  if (!state) return tl::unexpected(std::move(state.error()));
  ops.snapshot(std::move(*state));
  auto reason = std::string(failure_sync_reason(failure.retryable));
  return InvitationProcessingOutcome::failed(std::move(failure.message), std::move(reason), failure.retryable,
                                             reported.has_value());
}

template <class Processor>
tl::expected<DraftProcessingOutcome, std::string> draft_handle_processing_failure(const Processor& processor,
                                                                                  const DraftRevisionTaskItem& item,
                                                                                  ProcessingFailure failure,
                                                                                  const DraftProcessingOperations& ops,
                                                                                  const ProcessingContext& context) {
  const auto reported = ops.report_failure(item.id, context.device_id, failure.message, failure.retryable);
  if (detail::completed_detail_after_refused_report(ops, item.id, failure, reported)) {
    const bool landed = failure.submit == ProcessingFailure::Submit::ReplyLost;
    auto state =
        landed ? processor.mark_completed(item.id, item.question_title, context.duration_ms(), context.clock->now())
               : processor.mark_reconcile(item.id, "completed", failure.message, context.clock->now());
    if (!state) return tl::unexpected(std::move(state.error()));
    ops.snapshot(std::move(*state));
    if (landed) return DraftProcessingOutcome::completed();
    return DraftProcessingOutcome::failed(std::move(failure.message), "detail-reconcile", false, true);
  }
  auto state = processor.mark_failed(item.id, failure.message, failure.retryable, failure.attempt_number,
                                     context.duration_ms(), context.clock->now());
  if (!state) return tl::unexpected(std::move(state.error()));
  ops.snapshot(std::move(*state));
  auto reason = std::string(failure_sync_reason(failure.retryable));
  return DraftProcessingOutcome::failed(std::move(failure.message), std::move(reason), failure.retryable,
                                        reported.has_value());
}

}  // namespace kestro::core
