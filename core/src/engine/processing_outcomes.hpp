#pragma once
// How the processing of one claimed item ended, for the work round: whether it was completed,
// reconciled with the platform (invitations only) or failed, and which follow-up sync goes with it.
#include <string>
#include <utility>

namespace kestro::core {

struct InvitationProcessingOutcome {
  enum class Kind { Completed, Reconciled, Failed };
  Kind kind = Kind::Completed;
  std::string message;  // Reconciled: the message; Failed: the error message; Completed: empty
  std::string sync_reason;
  bool retryable = false;       // Failed only
  bool sync_requested = false;  // Failed only: the platform accepted the failure report

  static InvitationProcessingOutcome completed(std::string sync_reason) {
    return {Kind::Completed, {}, std::move(sync_reason), false, false};
  }
  static InvitationProcessingOutcome reconciled(std::string message, std::string sync_reason) {
    return {Kind::Reconciled, std::move(message), std::move(sync_reason), false, false};
  }
  static InvitationProcessingOutcome failed(std::string error_message, std::string sync_reason, bool retryable,
                                            bool sync_requested) {
    return {Kind::Failed, std::move(error_message), std::move(sync_reason), retryable, sync_requested};
  }
  bool operator==(const InvitationProcessingOutcome&) const = default;
};

struct DraftProcessingOutcome {
  enum class Kind { Completed, Failed };
  Kind kind = Kind::Completed;
  std::string error_message;
  std::string sync_reason;
  bool retryable = false;
  bool sync_requested = false;

  static DraftProcessingOutcome completed() { return {}; }
  static DraftProcessingOutcome failed(std::string error_message, std::string sync_reason, bool retryable,
                                       bool sync_requested) {
    return {Kind::Failed, std::move(error_message), std::move(sync_reason), retryable, sync_requested};
  }
  bool operator==(const DraftProcessingOutcome&) const = default;
};

}  // namespace kestro::core
