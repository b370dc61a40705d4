#pragma once
// A loopback model provider for tests: the fake HTTP server with the routes of the three model
// interfaces and reply bodies shaped as the providers' API references define them, extra members
// (`id`, `object`, `usage`, `model`, `stop_reason`, `annotations`, ...) included, so that readers
// that must ignore unknown members are exercised.
//
//   kestro::testing::FakeModelProvider provider;
//   provider.answer(ModelApi::ChatCompletions, "pong");              // 200 with a chat completion
//   provider.reply(ModelApi::AnthropicMessages, Reply::json(529, model_error_body(...)));
//   config.provider = "custom"; config.base_url = provider.base_url();
//   ... provider.requests() ...                                        // raw method, path, headers, body
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fake_http_server.hpp"

namespace kestro::testing {

enum class ModelApi { ChatCompletions, Responses, AnthropicMessages };

// "/chat/completions", "/responses", "/v1/messages".
std::string_view model_api_path(ModelApi api);

// A successful reply whose one answer is `text` (placed as the provider places an answer).
std::string model_answer_body(ModelApi api, std::string_view text);

// The provider's error object for a failed status ("invalid_api_key", "rate_limit_error", ...).
std::string model_error_body(ModelApi api, int status, std::string_view message);

class FakeModelProvider {
 public:
  // The server's root ("http://127.0.0.1:PORT"): the address a configuration of provider "custom" holds.
  std::string base_url() const { return server_.url(); }

  void answer(ModelApi api, std::string_view text);      // every call: 200 with model_answer_body
  void reply(ModelApi api, Reply reply);                 // every call
  void reply(ModelApi api, std::vector<Reply> replies);  // in turn; the last repeats

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  FakeHttpServer& server() { return server_; }

 private:
  FakeHttpServer server_;
};

}  // namespace kestro::testing
