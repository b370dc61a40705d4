#pragma once
// A failure of a claimed item: told to the platform first, then marked on the item whatever the
// platform answered, shown to the window, and turned into the outcome the work round acts on. The
// follow-up sync is asked for only when the platform accepted the report.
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
  std::optional<std::uint64_t> duration_ms;
};

template <class Processor>
tl::expected<InvitationProcessingOutcome, std::string> invitation_handle_processing_failure(
    const Processor& processor, const InvitationAnswerTaskItem& item, const std::string& device_id,
    ProcessingFailure failure, const InvitationProcessingOperations& ops, const time::TimeSource& clock) {
  const bool accepted = ops.report_failure(item.id, device_id, failure.message, failure.retryable).has_value();
  auto state = processor.mark_failed(
      item.id, failure.platform_status, failure.attempt_number, failure.message,
      failure.retryable ? ProcessingMetricKind::RetryableFailure : ProcessingMetricKind::TerminalFailure,
      failure.rate_limited, failure.duration_ms, clock.now());
  if (!state) return tl::unexpected(std::move(state.error()));
  ops.snapshot(std::move(*state));
  auto reason = std::string(failure_sync_reason(failure.retryable));
  return InvitationProcessingOutcome::failed(std::move(failure.message), std::move(reason), failure.retryable,
                                             accepted);
}

template <class Processor>
tl::expected<DraftProcessingOutcome, std::string> draft_handle_processing_failure(
    const Processor& processor, const DraftRevisionTaskItem& item, const std::string& device_id,
    ProcessingFailure failure, const DraftProcessingOperations& ops, const time::TimeSource& clock) {
  const bool accepted = ops.report_failure(item.id, device_id, failure.message, failure.retryable).has_value();
  auto state = processor.mark_failed(item.id, failure.message, failure.retryable, failure.attempt_number,
                                     failure.duration_ms, clock.now());
  if (!state) return tl::unexpected(std::move(state.error()));
  ops.snapshot(std::move(*state));
  auto reason = std::string(failure_sync_reason(failure.retryable));
  return DraftProcessingOutcome::failed(std::move(failure.message), std::move(reason), failure.retryable, accepted);
}

}  // namespace kestro::core
