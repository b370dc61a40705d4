/*
 * Builds the success and error bodies of three model interfaces as JSON text and scripts a fake
 * HTTP server to send them. A ModelApi value picks both the path and the body shape, so answer()
 * and reply() need no more than that to register a POST route. Ids, times and token counts are
 * fixed; the text varies, and for errors the status does too. The builders hold no state, so a
 * test can also use them to fill a Reply of its own.
 */
#include "tests/support/fake_model_provider.hpp"

#include <nlohmann/json.hpp>

namespace kestro::testing {

namespace {

using nlohmann::json;

// Lists are spelled json::array because nlohmann reads a braced list of pairs that start with a
// string as an object, and an empty pair of braces would not give an empty array.
json chat_completion(std::string_view text) {
  return {
      {"id", "chatcmpl-B9MBs8CjcvOU2jLn4n570S5qMJKcT"},
      {"object", "chat.completion"},
      {"created", 1741569952},
      {"model", "gpt-4.1-2025-04-14"},
      {"choices",
       json::array({{{"index", 0},
                     {"message",
                      {{"role", "assistant"}, {"content", text}, {"refusal", nullptr}, {"annotations", json::array()}}},
                     {"logprobs", nullptr},
                     {"finish_reason", "stop"}}})},
      {"usage",
       {{"prompt_tokens", 19},
        {"completion_tokens", 10},
        {"total_tokens", 29},
        {"prompt_tokens_details", {{"cached_tokens", 0}, {"audio_tokens", 0}}},
        {"completion_tokens_details", {{"reasoning_tokens", 0}, {"audio_tokens", 0}}}}},
      {"service_tier", "default"},
      {"system_fingerprint", nullptr},
  };
}

// As the responses interface sends it over the wire: no `output_text` convenience member, the
// answer in a message item's "output_text" part, after a reasoning item whose content is null.
json response_object(std::string_view text) {
  // The answer is at output[1].content[0].text. A reader that takes output[0] meets the reasoning
  // item and its null content, so it has to choose by `type`.
  return {
      {"id", "resp_67ccd2bed1ec8190b14f964abc0542670bb6a6b452d3795b"},
      {"object", "response"},
      {"created_at", 1741476542},
      {"status", "completed"},
      {"error", nullptr},
      {"incomplete_details", nullptr},
      {"instructions", nullptr},
      {"model", "gpt-4.1-2025-04-14"},
      {"output",
       json::array({
           {{"id", "rs_67ccd2bf17f0819081ff3bb2cf6508e6"},
            {"type", "reasoning"},
            {"summary", json::array()},
            {"content", nullptr}},
           {{"type", "message"},
            {"id", "msg_67ccd2bf17f0819081ff3bb2cf6508e60bb6a6b452d3795b"},
            {"status", "completed"},
            {"role", "assistant"},
            {"content", json::array({{{"type", "output_text"}, {"text", text}, {"annotations", json::array()}}})}},
       })},
      {"parallel_tool_calls", true},
      {"temperature", 1.0},
      {"top_p", 1.0},
      {"usage",
       {{"input_tokens", 36},
        {"input_tokens_details", {{"cached_tokens", 0}}},
        {"output_tokens", 87},
        {"output_tokens_details", {{"reasoning_tokens", 0}}},
        {"total_tokens", 123}}},
      {"metadata", json::object()},
  };
}

json anthropic_message(std::string_view text) {
  return {
      {"id", "msg_013Zva2CMHLNnXjNJJKqJ2EF"},
      {"type", "message"},
      {"role", "assistant"},
      {"model", "claude-sonnet-4-20250514"},
      {"content", json::array({{{"type", "text"}, {"text", text}}})},
      {"stop_reason", "end_turn"},
      {"stop_sequence", nullptr},
      {"usage",
       {{"input_tokens", 2095},
        {"output_tokens", 503},
        {"cache_creation_input_tokens", 0},
        {"cache_read_input_tokens", 0}}},
  };
}

std::string_view openai_error_code(int status) {
  switch (status) {
    case 401:
      return "invalid_api_key";
    case 429:
      return "rate_limit_exceeded";
    default:
      return "server_error";
  }
}

// Paired with openai_error_code(): 429 gives type "requests" and code "rate_limit_exceeded", while
// 503 gives "server_error" for both.
std::string_view openai_error_type(int status) {
  if (status == 429) return "requests";
  return status >= 500 ? "server_error" : "invalid_request_error";
}

std::string_view anthropic_error_type(int status) {
  switch (status) {
    case 400:
      return "invalid_request_error";
    case 401:
      return "authentication_error";
    case 403:
      return "permission_error";
    case 404:
      return "not_found_error";
    case 429:
      return "rate_limit_error";
    case 529:
      return "overloaded_error";
    default:
      return "api_error";
  }
}

}  // namespace

std::string_view model_api_path(ModelApi api) {
  switch (api) {
    case ModelApi::ChatCompletions:
      return "/chat/completions";
    case ModelApi::Responses:
      return "/responses";
    case ModelApi::AnthropicMessages:
      return "/v1/messages";
  }
  // The switch has no default, so a compiler can warn when a new ModelApi value lacks a case; this
  // line is for values outside the enumeration.
  return "";
}

// `text` may hold quotes and newlines, since dump() escapes them, but it must be valid UTF-8:
// dump() throws on anything else.
std::string model_answer_body(ModelApi api, std::string_view text) {
  switch (api) {
    case ModelApi::ChatCompletions:
      return chat_completion(text).dump();
    case ModelApi::Responses:
      return response_object(text).dump();
    case ModelApi::AnthropicMessages:
      return anthropic_message(text).dump();
  }
  return "";
}

// `status` picks the error words and is not itself part of the body, so the caller has to put the
// same status in the Reply.
std::string model_error_body(ModelApi api, int status, std::string_view message) {
  if (api == ModelApi::AnthropicMessages) {
    return json{{"type", "error"},
                {"error", {{"type", anthropic_error_type(status)}, {"message", message}}},
                {"request_id", "req_011CSHoEeqs5C35K2UUqR7Fy"}}
        .dump();
  }
  return json{{"error",
               {{"message", message},
                {"type", openai_error_type(status)},
                {"param", nullptr},
                {"code", openai_error_code(status)}}}}
      .dump();
}

void FakeModelProvider::answer(ModelApi api, std::string_view text) {
  reply(api, Reply::json(200, model_answer_body(api, text)));
}

void FakeModelProvider::reply(ModelApi api, Reply reply) {
  server_.on("POST", std::string(model_api_path(api)), std::move(reply));
}

// Replaces what was scripted for this interface before and starts again at the first reply. An
// empty list throws std::invalid_argument from the server's on().
void FakeModelProvider::reply(ModelApi api, std::vector<Reply> replies) {
  server_.on("POST", std::string(model_api_path(api)), std::move(replies));
}

}  // namespace kestro::testing
