/*
 * Turns a configuration and a conversation into one POST and takes the answer text out of the
 * reply. The entry points resolve the configuration against a catalog and choose one of three
 * interfaces by its type. The chosen generate_with_ function supplies path, headers, body and
 * extractor to call_interface, which sends through post_json and then parses what came back.
 * Failures travel back as text, and the first one ends the call.
 */
#include "models/model_calls.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "models/model_replies.hpp"
#include "platform/json/record.hpp"
#include "platform/log/secrets.hpp"
#include "platform/text/trim.hpp"

namespace kestro::core {

namespace {

// What differs between the three interfaces besides headers and body.
struct Interface {
  // Starts with "/", while endpoint_url strips trailing slashes from the address, so the two join
  // with a single slash.
  std::string_view path;
  std::string_view label;      // in front of a failed status
  std::string_view no_answer;  // a reply without a usable answer
};

constexpr Interface kOpenAiCompletions{"/chat/completions", kOpenAiCompletionsLabel, kOpenAiCompletionsNoAnswer};
constexpr Interface kOpenAiResponses{"/responses", kOpenAiResponsesLabel, kOpenAiResponsesNoAnswer};
constexpr Interface kAnthropicMessages{"/v1/messages", kAnthropicLabel, kAnthropicNoAnswer};

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, a UTF-8 byte such as 0xE4 would be negative, compare below 0x20 and
    // count as a control character; the cast prevents that.
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// The interface's path goes at the end of the address's path, before its query: a custom address
// may carry one ("https://host/v1?key=…").
std::string endpoint_url(std::string_view address, std::string_view path) {
  std::size_t authority = address.find("://");
  std::size_t query = address.find_first_of("?#", authority == std::string_view::npos ? 0 : authority + 3);
  // Without a query, `query` is npos and substr takes the whole address.
  std::string_view before = address.substr(0, query);
  while (!before.empty() && before.back() == '/') before.remove_suffix(1);
  std::string url(before);
  url += path;
  if (query != std::string_view::npos) url += address.substr(query);
  return url;
}

// Shared by both OpenAI interfaces; the Anthropic one puts the key in a different header.
std::vector<http::Header> bearer_headers(const ModelConfig& config) {
  return {{.name = "Authorization", .value = "Bearer " + config.api_key, .sensitive = true}};
}

// The whole 2xx body of one POST, or the text of the step that failed.
tl::expected<std::string, std::string> post_json(const ModelConfig& config, const Interface& endpoint,
                                                 std::vector<http::Header> headers, const nlohmann::json& body,
                                                 const LlmCallOptions& options) {
  // All three interfaces pass through here, so this one check covers the bearer header and
  // x-api-key alike. It comes first, so a refused key costs neither a client nor a request.
  if (has_control_character(config.api_key)) return tl::unexpected(std::string(kApiKeyControlCharacterError));
  auto client = build_llm_client();
  if (!client) return tl::unexpected(client.error());

  headers.push_back({.name = "Content-Type", .value = "application/json"});
  http::Request request;
  request.method = "POST";
  request.url = endpoint_url(config.base_url, endpoint.path);
  request.headers = std::move(headers);
  request.body = json::compact_text(body);
  request.timeout = options.timeout;
  // A redirect must never carry the key anywhere; a 3xx answer is reported like any failed status.
  request.follow_redirects = false;
  auto response = (*client)->send(request, options.stop);
  if (!response) return tl::unexpected(std::move(response.error()));
  // The status is judged before body_error, so a 429 whose body broke off is still reported with
  // its number. In the other order the caller would see just the read failure and lose the status.
  if (response->status < 200 || response->status > 299) {
    return tl::unexpected(read_error_response(endpoint.label, *response));
  }
  // A 2xx reply cut off mid-way is a failure too; its partial text never reaches the JSON reader.
  if (response->body_error) return tl::unexpected(std::move(*response->body_error));
  return std::move(response->body);
}

// Reply is the type the body is parsed into, and `extract` picks the answer out of it, giving
// nullopt when there is none. The caller can tell the outcomes apart by text: a failure from
// post_json is passed on as it is, an unreadable body gives the fixed decode error, and a readable
// reply without an answer gives the interface's own no_answer.
template <class Reply, class Extract>
tl::expected<std::string, std::string> call_interface(const ModelConfig& config, const Interface& endpoint,
                                                      std::vector<http::Header> headers, const nlohmann::json& body,
                                                      const LlmCallOptions& options, Extract extract) {
  auto text = post_json(config, endpoint, std::move(headers), body, options);
  if (!text) return tl::unexpected(std::move(text.error()));
  // The reader's own message could hold digits such as "429" and mislead the rate-limit rules.
  auto reply = json::read_text<Reply>(*text);
  if (!reply) return tl::unexpected(std::string(http::kDecodeBodyError));
  std::optional<std::string> answer = extract(*reply);
  if (!answer) return tl::unexpected(std::string(endpoint.no_answer));
  return std::move(*answer);
}

}  // namespace

tl::expected<std::string, std::string> generate_generation_request_with_llm(const ModelConfig& config,
                                                                            const GenerationRequest& request,
                                                                            const LlmCallOptions& options) {
  return generate_generation_request_with_provider_catalog(config, request, builtin_provider_catalog(), options);
}

tl::expected<std::string, std::string> generate_generation_request_with_provider_catalog(
    const ModelConfig& config, const GenerationRequest& request, const ProviderCatalog& catalog,
    const LlmCallOptions& options) {
  // Resolution works on a copy, so the caller's configuration keeps its own type and address; from
  // here on the resolved copy is the one to use.
  auto resolved = resolve_llm_config(config, catalog);
  if (!resolved) return tl::unexpected(std::move(resolved.error()));
  // The resolved type is still text, so it is parsed before the switch; a name that ApiType does
  // not know ends the call before any request is made.
  auto api_type = ApiType::parse(resolved->api_type);
  if (!api_type) return tl::unexpected(std::string(kUnsupportedApiTypeError));
  switch (api_type->value()) {
    case ApiType::OpenaiCompletions:
      return generate_with_openai_completions(*resolved, request, options);
    case ApiType::OpenaiResponses:
      return generate_with_openai_responses(*resolved, request, options);
    case ApiType::AnthropicMessages:
      return generate_with_anthropic_messages(*resolved, request, options);
  }
  // Each case above returns, so this line answers for a value the switch does not name. A new
  // interface needs its own case, or it ends here as unsupported.
  return tl::unexpected(std::string(kUnsupportedApiTypeError));
}

// Both lookups read the fields of `config`, not of the half-filled copy, so neither depends on the
// other's result. Their order decides which error is reported when both would fail.
tl::expected<ModelConfig, std::string> resolve_llm_config(const ModelConfig& config, const ProviderCatalog& catalog) {
  ModelConfig resolved = config;
  auto api_type = resolve_provider_api_type(config.provider, config.api_type, config.model, catalog);
  if (!api_type) return tl::unexpected(std::move(api_type.error()));
  resolved.api_type = std::move(*api_type);
  auto base_url = resolve_provider_base_url(config.provider, config.base_url, catalog);
  if (!base_url) return tl::unexpected(std::move(base_url.error()));
  resolved.base_url = std::move(*base_url);
  return resolved;
}

tl::expected<std::shared_ptr<http::Client>, std::string> build_llm_client() {
  auto client = http::Client::create({});
  // The prefix is added here, so post_json can pass the text on unchanged.
  if (!client) return tl::unexpected("创建模型请求客户端失败: " + client.error());
  return client;
}

// The address is used as it stands: with an empty base_url the URL would be just
// "/chat/completions". Callers that hold an unresolved configuration must go through
// resolve_llm_config first.
tl::expected<std::string, std::string> generate_with_openai_completions(const ModelConfig& config,
                                                                        const GenerationRequest& request,
                                                                        const LlmCallOptions& options) {
  return call_interface<OpenAiChatResponse>(config, kOpenAiCompletions, bearer_headers(config),
                                            build_openai_request_body(config, request), options,
                                            extract_openai_chat_text);
}

tl::expected<std::string, std::string> generate_with_openai_responses(const ModelConfig& config,
                                                                      const GenerationRequest& request,
                                                                      const LlmCallOptions& options) {
  return call_interface<OpenAiResponsesResponse>(config, kOpenAiResponses, bearer_headers(config),
                                                 build_openai_responses_request_body(config, request), options,
                                                 extract_openai_responses_text);
}

tl::expected<std::string, std::string> generate_with_anthropic_messages(const ModelConfig& config,
                                                                        const GenerationRequest& request,
                                                                        const LlmCallOptions& options) {
  // Anthropic's API takes the key in x-api-key rather than as a bearer token, and expects each
  // request to name the API version it is written for. post_json adds Content-Type to this list
  // later.
  std::vector<http::Header> headers{
      {.name = "x-api-key", .value = config.api_key, .sensitive = true},
      {.name = "anthropic-version", .value = "2023-06-01"},
  };
  return call_interface<AnthropicResponse>(config, kAnthropicMessages, std::move(headers),
                                           build_anthropic_request_body(config, request), options,
                                           extract_anthropic_text);
}

std::string read_error_response(std::string_view label, const http::Response& response) {
  // A body cut off mid-way counts as no body: half a provider message could mislead the reader.
  std::string body = response.body_error ? std::string() : http::body_text_for_error(response.body);
  // Providers echo the key they were sent in some error bodies.
  body = log::redact_secrets(body);
  // The number always follows "HTTP ", whatever the body holds, so it can be found in the text
  // even when no body is added.
  std::string text = std::string(label) + ": HTTP " + std::to_string(response.status);
  // A blank body adds nothing, not even the space: a label "L" with status 500 gives "L: HTTP
  // 500".
  if (!text::is_blank(body)) {
    text += ' ';
    text += body;
  }
  return text;
}

}  // namespace kestro::core
