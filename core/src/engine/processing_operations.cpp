#include "engine/processing_operations.hpp"

#include <fmt/format.h>

#include "engine/error_texts.hpp"

namespace kestro::core {
namespace {

// The slot's configuration, copied out so the model is never called under its lock.
tl::expected<std::string, std::string> generate_from_slot(const ModelSlot& slot, const GenerationRequest& request,
                                                          std::string_view empty_slot, const LlmCallOptions& options,
                                                          const EngineInfoLog* log) {
  auto config = slot.copy();
  if (!config) return tl::unexpected(std::string(empty_slot));
  if (log) (*log)(fmt::format("开始生成邀请回答：{}:{}", config->provider, config->model));
  auto answer = generate_generation_request_with_llm(*config, request, options);
  if (answer && log) (*log)("邀请回答生成完成");
  return answer;
}

}  // namespace

std::string model_label(const ModelConfig& config) { return fmt::format("{}:{}", config.provider, config.model); }

InvitationProcessingOperations engine_invitation_operations(PlatformSender& send, std::string base_url,
                                                            std::string device_id, EngineInfoLog log,
                                                            const ModelSlot& slot,
                                                            std::function<void(InvitationAnswerFlowState)> snapshot,
                                                            LlmCallOptions model_options) {
  InvitationProcessingOperations ops;
  ops.load_detail = [&send, base_url, log](const std::string& id) {
    return load_invitation_detail(base_url, id, send, log);
  };
  ops.claim = [&send, base_url, device_id, log](const std::string& id) {
    log(fmt::format("认领邀请：{}", id));
    auto claimed = claim_invitation(base_url, id, device_id, send);
    if (claimed) log(fmt::format("邀请认领成功：{}", id));
    return claimed;
  };
  ops.generate = [&slot, log, model_options](const GenerationRequest& request) {
    return generate_from_slot(slot, request, "邀请模型配置未解析", model_options, &log);
  };
  ops.submit =
      [&send, base_url,
       log](const InvitationAnswerSubmission& answer) -> tl::expected<RuntimeSubmitInvitationPayload, RequestError> {
    log(fmt::format("提交邀请回答：{}", answer.invitation_id));
    auto submitted = submit_invitation_answer(base_url, answer.invitation_id, answer.device_id, answer.content,
                                              answer.response_time, answer.model_used, answer.idempotency_key, send);
    if (!submitted) return tl::unexpected(std::move(submitted.error()));
    log(fmt::format("邀请回答提交完成：{}", answer.invitation_id));
    return RuntimeSubmitInvitationPayload::from_api(std::move(*submitted));
  };
  ops.report_failure = [&send, base_url](const std::string& id, const std::string& device, const std::string& message,
                                         bool retryable) -> tl::expected<void, RequestError> {
    auto reported = fail_invitation(base_url, id, device, stored_error_text(message), retryable, send);
    if (!reported) return tl::unexpected(std::move(reported.error()));
    return {};
  };
  ops.snapshot = std::move(snapshot);
  return ops;
}

DraftProcessingOperations engine_draft_operations(PlatformSender& send, std::string base_url, std::string device_id,
                                                  const ModelSlot& slot,
                                                  std::function<void(DraftRevisionFlowState)> snapshot,
                                                  LlmCallOptions model_options) {
  DraftProcessingOperations ops;
  ops.load_detail = [&send, base_url](const std::string& id) { return load_draft_task_detail(base_url, id, send); };
  ops.claim = [&send, base_url, device_id](const std::string& id) {
    return claim_draft_task(base_url, id, device_id, send);
  };
  ops.generate = [&slot, model_options](const GenerationRequest& request) {
    return generate_from_slot(slot, request, "草稿模型配置未解析", model_options, nullptr);
  };
  ops.submit = [&send, base_url](const DraftTaskSubmission& result) {
    return submit_draft_task(base_url, result.task_id, result.device_id, result.content, result.model_used,
                             result.idempotency_key, send);
  };
  ops.report_failure = [&send, base_url](const std::string& id, const std::string& device, const std::string& message,
                                         bool retryable) {
    return fail_draft_task(base_url, id, device, stored_error_text(message), retryable, send);
  };
  ops.snapshot = std::move(snapshot);
  return ops;
}

}  // namespace kestro::core
