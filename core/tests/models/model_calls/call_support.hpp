#pragma once
// What the model-call tests share: a configuration of provider "custom" aimed at the fake provider,
// and the one-request call.
#include <chrono>
#include <string>

#include "models/generation_request.hpp"
#include "models/model_calls.hpp"
#include "models/model_config.hpp"
#include "tests/support/fake_model_provider.hpp"

namespace kestro::testing {

inline std::string_view api_type_of(ModelApi api) {
  switch (api) {
    case ModelApi::ChatCompletions:
      return "openai_completions";
    case ModelApi::Responses:
      return "openai_responses";
    case ModelApi::AnthropicMessages:
      return "anthropic_messages";
  }
  return "";
}

inline core::ModelConfig custom_config(ModelApi api, std::string base_url) {
  core::ModelConfig config;
  config.id = "cfg-1";
  config.name = "测试模型";
  config.provider = "custom";
  config.api_type = std::string(api_type_of(api));
  config.base_url = std::move(base_url);
  config.api_key = "sk-test-K";
  config.model = "m-1";
  return config;
}

inline core::GenerationRequest simple_request() {
  return {.system_prompt = "S", .messages = {{.role = "user", .content = "Q"}}};
}

// One second is plenty on loopback and keeps the time-out tests short.
inline core::LlmCallOptions short_timeout() { return {.timeout = std::chrono::seconds(1), .stop = {}}; }

// The simple request to the fake provider as a "custom" configuration of `api`.
inline tl::expected<std::string, std::string> call_provider(const FakeModelProvider& provider, ModelApi api) {
  return core::generate_generation_request_with_llm(custom_config(api, provider.base_url()), simple_request(),
                                                    short_timeout());
}

}  // namespace kestro::testing
