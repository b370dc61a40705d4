// The three request bodies. nlohmann objects keep their keys sorted, which is the member order
// every provider receives.
#include "models/model_calls.hpp"
#include "platform/json/write.hpp"

namespace kestro::core {

namespace {

constexpr float kDefaultTemperature = 0.7F;
constexpr float kDefaultTopP = 1.0F;
constexpr std::uint32_t kDefaultMaxTokens = 2048;

nlohmann::json message_object(std::string_view role, std::string_view content) {
  return nlohmann::json::object({{"content", content}, {"role", role}});
}

nlohmann::json request_messages(const GenerationRequest& request) {
  // Starts as an explicit array, since a default json value is null: a request without messages
  // then sends [] and not null.
  nlohmann::json messages = nlohmann::json::array();
  for (const auto& message : request.messages) messages.push_back(message_object(message.role, message.content));
  return messages;
}

// The members every interface shares; `max_tokens_key` is the one name that differs.
nlohmann::json sampling_body(const ModelConfig& config, std::string_view max_tokens_key) {
  const ModelAdvancedConfig& advanced = config.advanced;
  nlohmann::json body = nlohmann::json::object();
  // value_or replaces only an absent setting. With max_tokens unset and the key
  // "max_output_tokens" the body gets max_output_tokens 2048, while a configured 0 is sent as 0.
  body[std::string(max_tokens_key)] = advanced.max_tokens.value_or(kDefaultMaxTokens);
  body["model"] = config.model;
  body["temperature"] = json::widened_float(advanced.temperature.value_or(kDefaultTemperature));
  body["top_p"] = json::widened_float(advanced.top_p.value_or(kDefaultTopP));
  return body;
}

}  // namespace

nlohmann::json build_openai_request_body(const ModelConfig& config, const GenerationRequest& request) {
  nlohmann::json body = sampling_body(config, "max_tokens");
  // The system prompt takes the first slot even when it is empty, so one user message gives two
  // entries, system then user.
  nlohmann::json messages = nlohmann::json::array({message_object("system", request.system_prompt)});
  // request_messages returns a temporary array that lives until the loop ends, so its elements can
  // be moved out instead of copied.
  for (auto& message : request_messages(request)) messages.push_back(std::move(message));
  body["messages"] = std::move(messages);
  return body;
}

nlohmann::json build_openai_responses_request_body(const ModelConfig& config, const GenerationRequest& request) {
  nlohmann::json body = sampling_body(config, "max_output_tokens");
  body["input"] = request_messages(request);
  body["instructions"] = request.system_prompt;
  return body;
}

nlohmann::json build_anthropic_request_body(const ModelConfig& config, const GenerationRequest& request) {
  nlohmann::json body = sampling_body(config, "max_tokens");
  // No system entry is put into messages; the prompt travels in the top-level member set next.
  body["messages"] = request_messages(request);
  body["system"] = request.system_prompt;
  return body;
}

}  // namespace kestro::core
