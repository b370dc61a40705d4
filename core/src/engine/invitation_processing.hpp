#pragma once
// One claimed invitation carried to its outcome: a check of the platform's status before a retry,
// the claim for this device, the detail, the model's answer, the submit with the invitation's
// idempotency key, and, when the submit's reply is lost, the confirmation from the detail. Every
// step that changes the item goes through the processor, and each saved state goes to the snapshot
// callback at once. A marking that cannot load or save the flow state ends the call with its text.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <tl/expected.hpp>

#include "engine/failure_reports.hpp"
#include "engine/invitation_generation.hpp"
#include "engine/processing_road.hpp"
#include "engine/rate_limit_cooldown.hpp"

namespace kestro::core {

// The same for every attempt at one invitation from one device, so the platform keeps one answer.
inline std::string invitation_idempotency_key(std::string_view invitation_id, std::string_view device_id) {
  return fmt::format("invitation-answer:{}:{}", invitation_id, device_id);
}

namespace detail {

template <class Processor>
class InvitationRoad : ProcessingRoad<Processor, InvitationAnswerTaskItem, InvitationProcessingOperations> {
  using Base = ProcessingRoad<Processor, InvitationAnswerTaskItem, InvitationProcessingOperations>;
  using Base::attempt_;
  using Base::context_;
  using Base::duration;
  using Base::item_;
  using Base::now;
  using Base::ops_;
  using Base::processor_;
  using Base::snapshot;

 public:
  using Result = tl::expected<InvitationProcessingOutcome, std::string>;

  InvitationRoad(const Processor& processor, const InvitationAnswerTaskItem& item, const ProcessingContext& context,
                 const InvitationProcessingOperations& ops)
      : Base(processor, item, context, ops) {}

  Result run() {
    if (item_.local_status == "failed") {
      if (auto stop = check_before_retry()) return std::move(*stop);
    }
    auto claimed = ops_.claim(item_.id);
    if (!claimed) {
      const auto& error = claimed.error();
      if (error.status == 403 || error.status == 409) {
        return reconcile("processing", "邀请已被其他设备接管", "claim-conflict");
      }
      return fail_locally(with_cause("认领邀请失败", error.message), true, request_error_is_rate_limited(error));
    }
    if (auto marked = snapshot(
            processor_.mark_claim_succeeded(item_.id, title(), claimed->status, claimed->claim_expires_at, now()));
        !marked) {
      return tl::unexpected(std::move(marked.error()));
    }

    auto detail = ops_.load_detail(item_.id);
    if (!detail)
      return by_request_rule(detail.error(), with_cause("加载邀请详情失败", detail.error().message),
                             "detail-reconcile");

    const auto generation_start = context_.monotonic();
    auto answer = ops_.generate(build_generation_request_from_invitation(*detail));
    if (!answer) {
      return fail_reported(with_cause("生成回答失败", answer.error()), attempt_may_retry(attempt_),
                           error_looks_rate_limited(answer.error()));
    }
    const auto response_time = response_time_ms(generation_start, context_.monotonic());
    if (auto marked = snapshot(processor_.mark_submitting(item_.id)); !marked) {
      return tl::unexpected(std::move(marked.error()));
    }
    return submit(*answer, response_time);
  }

 private:
  // Whether the submit went out before the failure, and its content.
  struct SentSubmit {
    ProcessingFailure::Submit stage = ProcessingFailure::Submit::NotSent;
    std::string answer = {};
  };

  // The detail before a retry: an outcome when the item must not be claimed again.
  std::optional<Result> check_before_retry() {
    auto detail = ops_.load_detail(item_.id);
    if (!detail) {
      auto message = with_cause("重试前校验邀请状态失败", detail.error().message);
      switch (classify_request_failure(detail.error(), attempt_)) {
        case FailureClass::Reconcile:
          return reconcile("processing", std::move(message), "preflight-reconcile");
        case FailureClass::Terminal:
          return fail_locally(std::move(message), false, false);
        case FailureClass::Retryable:
          break;
      }
      return fail_locally(std::move(message), true, request_error_is_rate_limited(detail.error()));
    }
    if (invitation_remote_status_is_processable(detail->status)) return std::nullopt;
    return reconcile(detail->status, fmt::format("重试前校验发现邀请远端状态已变更：{}", detail->status),
                     "preflight-reconcile");
  }

  Result submit(const std::string& answer, std::int64_t response_time) {
    auto submitted = ops_.submit({item_.id, context_.device_id, answer, response_time, context_.model_label,
                                  invitation_idempotency_key(item_.id, context_.device_id)});
    if (submitted) {
      auto result = resolve_submit_success(*submitted, answer);
      if (!result) {
        return fail_reported(with_cause("提交回答失败", result.error()), false, false,
                             {ProcessingFailure::Submit::ReplyRead, {}});
      }
      if (auto marked = snapshot(processor_.mark_submit_succeeded(item_.id, title(), *result, duration(), now()));
          !marked) {
        return tl::unexpected(std::move(marked.error()));
      }
      return InvitationProcessingOutcome::completed("submit-success");
    }
    // The answer may have reached the platform all the same: its detail decides. A failure to
    // read it leaves the decision to the submit's own error.
    const auto& error = submitted.error();
    auto message = with_cause("提交回答失败", error.message);
    if (auto detail = ops_.load_detail(item_.id); detail && detail->status == "completed") {
      InvitationSubmitVerifiedState verified{answer, detail->answer_id, detail->draft_id, detail->review_mode};
      if (auto marked = snapshot(processor_.mark_submit_verified(item_.id, title(), verified, duration(), now()));
          !marked) {
        return tl::unexpected(std::move(marked.error()));
      }
      return InvitationProcessingOutcome::completed("submit-verified");
    }
    return by_request_rule(error, std::move(message), "submit-reconcile",
                           {ProcessingFailure::Submit::ReplyLost, answer});
  }

  // A failed request after the claim: reconciled with the platform, or reported and marked.
  Result by_request_rule(const RequestError& error, std::string message, std::string_view reconcile_reason,
                         SentSubmit sent = {}) {
    switch (classify_request_failure(error, attempt_)) {
      case FailureClass::Reconcile:
        return reconcile("processing", message + "；开始同步最新状态", reconcile_reason);
      case FailureClass::Terminal:
        return fail_reported(std::move(message), false, false, std::move(sent));
      case FailureClass::Retryable:
        break;
    }
    return fail_reported(std::move(message), true, request_error_is_rate_limited(error), std::move(sent));
  }

  Result reconcile(std::string_view platform_status, std::string message, std::string_view reason) {
    if (auto marked = snapshot(processor_.mark_reconcile(item_.id, platform_status, message, duration(), now()));
        !marked) {
      return tl::unexpected(std::move(marked.error()));
    }
    return InvitationProcessingOutcome::reconciled(std::move(message), std::string(reason));
  }

  // Marked failed without telling the platform: this attempt holds no claim.
  Result fail_locally(std::string message, bool retryable, bool rate_limited) {
    auto failure_class = retryable ? ProcessingMetricKind::RetryableFailure : ProcessingMetricKind::TerminalFailure;
    if (auto marked = snapshot(processor_.mark_failed(item_.id, failed_platform_status(retryable), attempt_, message,
                                                      failure_class, rate_limited, duration(), now()));
        !marked) {
      return tl::unexpected(std::move(marked.error()));
    }
    auto reason = std::string(failure_sync_reason(retryable));
    return InvitationProcessingOutcome::failed(std::move(message), std::move(reason), retryable, false);
  }

  Result fail_reported(std::string message, bool retryable, bool rate_limited, SentSubmit sent = {}) {
    return invitation_handle_processing_failure(
        processor_, item_,
        ProcessingFailure{std::move(message), attempt_, retryable, rate_limited,
                          std::string(failed_platform_status(retryable)), sent.stage, std::move(sent.answer)},
        ops_, context_);
  }

  std::optional<std::string> title() const { return item_.question_title; }

  // A terminal failure is not processable again until a sync lists the invitation as pending:
  // otherwise an unaccepted report would have it claimed and generated again at every tick.
  static std::string_view failed_platform_status(bool retryable) { return retryable ? "pending" : "failed"; }
};

}  // namespace detail

// `item` is the copy that `process_next_item` returned: its local status and attempt count are
// those from before the claim.
template <class Processor>
tl::expected<InvitationProcessingOutcome, std::string> process_claimed_invitation(
    const Processor& processor, const InvitationAnswerTaskItem& item, const ProcessingContext& context,
    const InvitationProcessingOperations& ops) {
  return detail::InvitationRoad<Processor>(processor, item, context, ops).run();
}

}  // namespace kestro::core
