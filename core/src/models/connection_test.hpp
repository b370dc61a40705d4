#pragma once
// The model connection test: checks that a configuration names what a call needs, then sends one
// tiny generation to its provider. It stores nothing and does not involve the engine; the answer's
// text is not compared with anything, any answer is a success.
#include <functional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "models/generation_request.hpp"
#include "models/model_calls.hpp"
#include "models/model_config.hpp"

namespace kestro::core {

inline constexpr std::string_view kModelTestLogTarget = "agent.model.test";
inline constexpr std::string_view kModelTestFailedPrefix = "连接测试失败: ";
// The secret slot of the key under test (see platform/log/secrets.hpp).
inline constexpr std::string_view kModelTestSecretSlot = "models.test_api_key";

// The fixed request of every connection test.
GenerationRequest model_connection_test_request();

// "请先填写 API Key 和模型名称" when the trimmed API key or model is blank; "请先填写 API 地址、API Key
// 和模型名称" when the trimmed provider is "custom" and the address is blank. Nothing else is checked:
// an unknown provider or interface type surfaces from the call.
tl::expected<void, std::string> validate_model_connection_config(const ModelConfig& config);

// A validation text as it is; a failed call as "连接测试失败: " and the call's text, untrimmed.
tl::expected<void, std::string> test_model_connection(const ModelConfig& config, const LlmCallOptions& options = {});

// Receives the test's log lines as (level word, target, text); the shell passes its log_app_event,
// which masks secrets. No line ever holds the API key.
using ModelTestLogSink = std::function<void(std::string_view level, std::string_view target, std::string_view text)>;

// The window command's body after its argument is read: the test-start line, the test, then the
// test-success line, or the test-failed line with the error trimmed. The error is returned untrimmed.
tl::expected<void, std::string> run_model_connection_test(const ModelConfig& config, const ModelTestLogSink& log,
                                                          const LlmCallOptions& options = {});

}  // namespace kestro::core
