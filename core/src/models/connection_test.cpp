#include <string>

#include "models/connection_test.hpp"
#include "models/credential_secrets.hpp"
#include "platform/log/secrets.hpp"
#include "platform/text/trim.hpp"

namespace kestro::core {

namespace {

// The address without what may hold credentials: the user info before the host, the query and the
// fragment after the path.
std::string loggable_endpoint(std::string_view address) {
  std::size_t scheme_end = address.find("://");
  std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  std::string_view rest = address.substr(authority);
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::size_t authority_end = rest.find('/');
  std::size_t at = rest.substr(0, authority_end).rfind('@');
  if (at != std::string_view::npos) rest.remove_prefix(at + 1);
  return std::string(address.substr(0, authority)) + std::string(rest);
}

// "provider=… endpoint=… model=…": the configuration's own address, not the resolved one.
std::string config_fields(const ModelConfig& config) {
  std::string text = "provider=";
  text += text::trim(config.provider);
  text += " endpoint=";
  text += loggable_endpoint(text::trim(config.base_url));
  text += " model=";
  text += text::trim(config.model);
  return text;
}

}  // namespace

GenerationRequest model_connection_test_request() {
  return {.system_prompt = "你是连接测试助手。请仅返回 pong。",
          .messages = {{.role = "user", .content = "请仅回复 pong。"}}};
}

tl::expected<void, std::string> validate_model_connection_config(const ModelConfig& config) {
  if (text::is_blank(config.api_key) || text::is_blank(config.model)) {
    return tl::unexpected(std::string("请先填写 API Key 和模型名称"));
  }
  if (text::trim(config.provider) == "custom" && text::is_blank(config.base_url)) {
    return tl::unexpected(std::string("请先填写 API 地址、API Key 和模型名称"));
  }
  return {};
}

tl::expected<void, std::string> test_model_connection(const ModelConfig& config, const LlmCallOptions& options) {
  // The key may be one the user has not saved yet: a provider echoing it must not reach the window.
  log::set_secrets(kModelTestSecretSlot, model_config_secrets(config));
  if (auto valid = validate_model_connection_config(config); !valid) return valid;
  auto answer = generate_generation_request_with_llm(config, model_connection_test_request(), options);
  if (!answer) return tl::unexpected(std::string(kModelTestFailedPrefix) + answer.error());
  return {};
}

tl::expected<void, std::string> run_model_connection_test(const ModelConfig& config, const ModelTestLogSink& sink,
                                                          const LlmCallOptions& options) {
  // Without a sink the test still runs; calling an empty one would throw.
  auto write = [&](std::string_view level, const std::string& text) {
    if (sink) sink(level, kModelTestLogTarget, log::redact_secrets(text));
  };
  const std::string fields = config_fields(config);
  write("info", "phase=test-start " + fields);
  auto result = test_model_connection(config, options);
  if (result) {
    write("info", "phase=test-success " + fields);
  } else {
    write("error", "phase=test-failed " + fields + " error=" + std::string(text::trim(result.error())));
  }
  return result;
}

}  // namespace kestro::core
