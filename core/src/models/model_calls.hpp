#pragma once
// One generation: a GenerationRequest and a ModelConfig become the text of one answer through
// exactly one POST to the configured provider (chat completions, responses or Anthropic messages).
// Nothing is retried, cached, logged or shared between calls: each call resolves the configuration
// against the built-in catalog again and sends on a client of its own. Callers decide on retries and
// put their own context in front of the error text, which keeps the provider's status code and body
// visible for the rate-limit rules.
//
// The API key goes out only in its header; a key with control characters is refused before
// anything is sent; requests follow no redirects (a redirect answer is a failed status), and only
// http and https addresses are used.
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "models/generation_request.hpp"
#include "models/model_config.hpp"
#include "models/provider_catalog.hpp"
#include "platform/http/http.hpp"

namespace kestro::core {

// Covers connecting, sending, waiting for the reply and reading its whole body.
inline constexpr std::chrono::milliseconds kLlmRequestTimeout = std::chrono::seconds(180);

inline constexpr std::string_view kOpenAiCompletionsLabel = "调用 OpenAI 兼容接口失败";
inline constexpr std::string_view kOpenAiResponsesLabel = "调用 OpenAI Responses 接口失败";
inline constexpr std::string_view kAnthropicLabel = "调用 Anthropic 接口失败";
inline constexpr std::string_view kOpenAiCompletionsNoAnswer = "OpenAI 兼容接口未返回可用回答";
inline constexpr std::string_view kOpenAiResponsesNoAnswer = "OpenAI Responses 接口未返回可用回答";
inline constexpr std::string_view kAnthropicNoAnswer = "Anthropic 接口未返回可用回答";
// A key with CR, LF or another control character could forge header lines; it is never sent.
inline constexpr std::string_view kApiKeyControlCharacterError = "API Key 包含控制字符";

struct LlmCallOptions {
  std::chrono::milliseconds timeout = kLlmRequestTimeout;  // tests shorten it
  std::stop_token stop;                                    // abandons the request
};

// The built-in catalog's resolution, then the call.
tl::expected<std::string, std::string> generate_generation_request_with_llm(const ModelConfig& config,
                                                                            const GenerationRequest& request,
                                                                            const LlmCallOptions& options = {});

tl::expected<std::string, std::string> generate_generation_request_with_provider_catalog(
    const ModelConfig& config, const GenerationRequest& request, const ProviderCatalog& catalog,
    const LlmCallOptions& options = {});

// A copy whose `api_type` and then `base_url` are the ones the catalog resolves; the first
// resolution that fails gives its text unchanged.
tl::expected<ModelConfig, std::string> resolve_llm_config(const ModelConfig& config, const ProviderCatalog& catalog);

// A client of the HTTP layer's default settings, for one call only.
tl::expected<std::shared_ptr<http::Client>, std::string> build_llm_client();

// The interface operations take a resolved configuration (`base_url` is the address to call).
tl::expected<std::string, std::string> generate_with_openai_completions(const ModelConfig& config,
                                                                        const GenerationRequest& request,
                                                                        const LlmCallOptions& options = {});
tl::expected<std::string, std::string> generate_with_openai_responses(const ModelConfig& config,
                                                                      const GenerationRequest& request,
                                                                      const LlmCallOptions& options = {});
tl::expected<std::string, std::string> generate_with_anthropic_messages(const ModelConfig& config,
                                                                        const GenerationRequest& request,
                                                                        const LlmCallOptions& options = {});

// Request bodies; json::compact_text writes them with sorted keys. f32 settings are widened to
// f64 (a temperature of 0.7 goes out as 0.699999988079071). Absent settings: temperature 0.7,
// top-p 1.0, 2048 tokens.
nlohmann::json build_openai_request_body(const ModelConfig& config, const GenerationRequest& request);
nlohmann::json build_openai_responses_request_body(const ModelConfig& config, const GenerationRequest& request);
nlohmann::json build_anthropic_request_body(const ModelConfig& config, const GenerationRequest& request);

// "{label}: HTTP {status} {body}" with the body as received (invalid UTF-8 replaced), or
// "{label}: HTTP {status}" when the body is blank or could not be read whole.
std::string read_error_response(std::string_view label, const http::Response& response);

}  // namespace kestro::core
