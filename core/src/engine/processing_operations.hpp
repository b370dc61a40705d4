#pragma once
// What the processing of one item is lent by the work round: the platform calls, the model call
// over the round's model slot, the failure report and the snapshot callback. The engine's own are
// built here over its send functions; tests may lend others.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "engine/detail_loading.hpp"
#include "engine/failure_policy.hpp"
#include "engine/flow_state_records.hpp"
#include "engine/invitation_runtime_records.hpp"
#include "models/generation_request.hpp"
#include "models/model_calls.hpp"
#include "models/model_config.hpp"
#include "platform/time/time.hpp"
#include "platform_client/platform_api.hpp"

namespace kestro::core {

// The configuration the round resolved for its item; the generation step copies it out and calls
// the model without holding the lock.
class ModelSlot {
 public:
  void put(ModelConfig config) {
    std::lock_guard lock(mutex_);
    config_ = std::move(config);
  }
  std::optional<ModelConfig> copy() const {
    std::lock_guard lock(mutex_);
    return config_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<ModelConfig> config_;
};

// What the work round hands every processing call besides the item and the operations.
struct ProcessingContext {
  using Monotonic = std::function<std::chrono::steady_clock::time_point()>;

  std::string device_id;
  std::string model_label;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();  // durations count from here
  const time::TimeSource* clock = &time::system_time();                              // the markings' times
  Monotonic monotonic = [] { return std::chrono::steady_clock::now(); };             // durations; tests set it

  // Whole milliseconds since `started`.
  std::uint64_t duration_ms() const { return processing_duration_ms(started, monotonic()); }
};

// "{provider}:{model}", reported to the platform as the model used.
std::string model_label(const ModelConfig& config);

struct InvitationAnswerSubmission {
  std::string invitation_id;
  std::string device_id;
  std::string content;
  std::int64_t response_time = 0;
  std::string model_used;
  std::string idempotency_key;
};

struct DraftTaskSubmission {
  std::string task_id;
  std::string device_id;
  std::string content;
  std::string model_used;
  std::string idempotency_key;
};

using FailureReportOperation = std::function<tl::expected<void, RequestError>(
    const std::string& item_id, const std::string& device_id, const std::string& error_message, bool retryable)>;
using GenerationOperation = std::function<tl::expected<std::string, std::string>(const GenerationRequest& request)>;

struct InvitationProcessingOperations {
  std::function<tl::expected<RuntimeInvitationDetail, RequestError>(const std::string& invitation_id)> load_detail;
  std::function<tl::expected<InvitationClaimPayload, RequestError>(const std::string& invitation_id)> claim;
  GenerationOperation generate;
  std::function<tl::expected<RuntimeSubmitInvitationPayload, RequestError>(const InvitationAnswerSubmission&)> submit;
  FailureReportOperation report_failure;
  std::function<void(InvitationAnswerFlowState)> snapshot;
};

struct DraftProcessingOperations {
  std::function<tl::expected<RuntimeDraftTaskDetail, RequestError>(const std::string& task_id)> load_detail;
  std::function<tl::expected<DraftTaskClaimPayload, RequestError>(const std::string& task_id)> claim;
  GenerationOperation generate;
  std::function<tl::expected<void, RequestError>(const DraftTaskSubmission&)> submit;
  FailureReportOperation report_failure;
  std::function<void(DraftRevisionFlowState)> snapshot;
};

// The engine's operations of each flow; claims carry `device_id`. `send` and `slot` must outlive
// them. The invitation side writes its Info lines to `log`; the draft side writes none.
InvitationProcessingOperations engine_invitation_operations(PlatformSender& send, std::string base_url,
                                                            std::string device_id, EngineInfoLog log,
                                                            const ModelSlot& slot,
                                                            std::function<void(InvitationAnswerFlowState)> snapshot,
                                                            LlmCallOptions model_options = {});
DraftProcessingOperations engine_draft_operations(PlatformSender& send, std::string base_url, std::string device_id,
                                                  const ModelSlot& slot,
                                                  std::function<void(DraftRevisionFlowState)> snapshot,
                                                  LlmCallOptions model_options = {});

}  // namespace kestro::core
