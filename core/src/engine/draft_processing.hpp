#pragma once
// One claimed draft-revision task carried to its outcome, the twin of the invitation road with
// fewer turns: no log lines, no rate limit, no reconciliation before a claim (every failure there is
// a failure marking), and a retry check that also looks at the draft.
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <tl/expected.hpp>

#include "engine/draft_flow.hpp"
#include "engine/draft_generation.hpp"
#include "engine/failure_reports.hpp"
#include "engine/processing_road.hpp"

namespace kestro::core {

inline std::string draft_task_idempotency_key(std::string_view task_id, std::string_view device_id) {
  return fmt::format("draft-task:{}:{}", task_id, device_id);
}

namespace detail {

template <class Processor>
class DraftRoad : ProcessingRoad<Processor, DraftRevisionTaskItem, DraftProcessingOperations> {
  using Base = ProcessingRoad<Processor, DraftRevisionTaskItem, DraftProcessingOperations>;
  using Base::attempt_;
  using Base::context_;
  using Base::duration;
  using Base::item_;
  using Base::now;
  using Base::ops_;
  using Base::processor_;
  using Base::snapshot;

 public:
  using Result = tl::expected<DraftProcessingOutcome, std::string>;

  DraftRoad(const Processor& processor, const DraftRevisionTaskItem& item, const ProcessingContext& context,
            const DraftProcessingOperations& ops)
      : Base(processor, item, context, ops) {}

  Result run() {
    if (item_.local_status == "failed") {
      if (auto stop = check_before_retry()) return std::move(*stop);
    }
    auto claimed = ops_.claim(item_.id);
    if (!claimed) {
      if (claimed.error().status == 403 || claimed.error().status == 409) {
        return fail_locally("草稿任务已被其他设备接管", "claim-conflict", false, item_.attempt_count, true);
      }
      return fail_locally(with_cause("认领草稿任务失败", claimed.error().message), std::string(kRetryableReason), true,
                          attempt_, false);
    }
    if (auto marked = snapshot(processor_.mark_claim_succeeded(item_.id, claimed->status, claimed->claim_expires_at));
        !marked) {
      return tl::unexpected(std::move(marked.error()));
    }

    auto detail = ops_.load_detail(item_.id);
    if (!detail) return fail_reported(with_cause("加载草稿任务详情失败", detail.error().message));
    auto request = build_generation_request_for_draft_task(*detail);
    if (!request) return fail_reported(with_cause("构造草稿消息协议失败", request.error()), false);
    auto revised = ops_.generate(*request);
    if (!revised) return fail_reported(with_cause("生成草稿回答失败", revised.error()));
    if (auto marked = snapshot(processor_.mark_submitting(item_.id)); !marked) {
      return tl::unexpected(std::move(marked.error()));
    }

    auto submitted = ops_.submit({item_.id, context_.device_id, *revised, context_.model_label,
                                  draft_task_idempotency_key(item_.id, context_.device_id)});
    // A lost reply may hide a result the platform took: the task's detail decides, as for an
    // invitation's answer; a failure to read it leaves the decision to the submit's own error.
    if (!submitted) {
      auto detail = ops_.load_detail(item_.id);
      if (!detail || detail->status != "completed") {
        return fail_reported(with_cause("提交草稿任务结果失败", submitted.error().message), true,
                             ProcessingFailure::Submit::ReplyLost, *revised);
      }
    }
    return complete();
  }

 private:
  Result complete() {
    if (auto marked = snapshot(processor_.mark_completed(item_.id, item_.question_title, duration(), now())); !marked) {
      return tl::unexpected(std::move(marked.error()));
    }
    return DraftProcessingOutcome::completed();
  }

  std::optional<Result> check_before_retry() {
    auto detail = ops_.load_detail(item_.id);
    if (!detail) {
      const bool retryable = attempt_may_retry(attempt_);
      return fail_locally(with_cause("重试前校验草稿任务状态失败", detail.error().message),
                          std::string(failure_sync_reason(retryable)), retryable, attempt_, false);
    }
    if (draft_task_status_is_processable(detail->status) &&
        draft_remote_status_is_processable(detail->draft_status, detail->current_task_id, item_.id)) {
      return std::nullopt;
    }
    // Named by the draft's status also when it was the task's own status that changed.
    return fail_locally(fmt::format("重试前校验发现草稿任务远端状态已变更：{}", detail->draft_status),
                        "preflight-reconcile", false, item_.attempt_count, true);
  }

  // Marked failed without telling the platform (this attempt holds no claim, or another device does).
  Result fail_locally(std::string message, std::string reason, bool retryable, std::int32_t attempt_count,
                      bool sync_requested) {
    if (auto marked = snapshot(processor_.mark_failed(item_.id, message, retryable, attempt_count, duration(), now()));
        !marked) {
      return tl::unexpected(std::move(marked.error()));
    }
    return DraftProcessingOutcome::failed(std::move(message), std::move(reason), retryable, sync_requested);
  }

  // Retryable up to the attempt limit unless `retryable` says otherwise.
  Result fail_reported(std::string message, bool retryable = true,
                       ProcessingFailure::Submit submit = ProcessingFailure::Submit::NotSent,
                       std::string sent_answer = {}) {
    return draft_handle_processing_failure(processor_, item_,
                                           ProcessingFailure{std::move(message),
                                                             attempt_,
                                                             retryable && attempt_may_retry(attempt_),
                                                             false,
                                                             {},
                                                             submit,
                                                             std::move(sent_answer)},
                                           ops_, context_);
  }
};

}  // namespace detail

template <class Processor>
tl::expected<DraftProcessingOutcome, std::string> process_claimed_draft_task(const Processor& processor,
                                                                             const DraftRevisionTaskItem& item,
                                                                             const ProcessingContext& context,
                                                                             const DraftProcessingOperations& ops) {
  return detail::DraftRoad<Processor>(processor, item, context, ops).run();
}

}  // namespace kestro::core
