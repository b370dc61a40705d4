// Every failure carries the text the engine classifies: label, status code and the provider's body,
// or the HTTP layer's own text.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "call_support.hpp"
#include "models/model_calls.hpp"
#include "platform/http/http.hpp"
#include "tests/support/fake_model_provider.hpp"

namespace {
using namespace std::chrono_literals;
using kestro::core::generate_generation_request_with_llm;
using kestro::testing::call_provider;
using kestro::testing::custom_config;
using kestro::testing::FakeHttpServer;
using kestro::testing::FakeModelProvider;
using kestro::testing::model_answer_body;
using kestro::testing::model_error_body;
using kestro::testing::ModelApi;
using kestro::testing::Piece;
using kestro::testing::Reply;
using kestro::testing::short_timeout;
using kestro::testing::simple_request;

// Each row gives the reply that the fake provider serves for one API and the exact error the call
// must return for it.
struct FailureCase {
  std::string name;
  ModelApi api;
  Reply reply;
  std::string error;
};

// The reply is built from the whole body but stops after the given number of bytes, so the client
// sees the connection close before the body is complete.
Reply cut_off(int status, std::string body, std::size_t after) {
  Reply reply = Reply::json(status, std::move(body));
  reply.cut_after = after;
  return reply;
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// The error text is built from the label of the API, the status code and the body. The body
// follows after one blank and is not trimmed: "  slow down\n" gives three blanks after 429, one as
// separator and two of its own.
TEST(ModelCallFailure, FailedStatusesCarryLabelCodeAndUntrimmedBody) {
  const std::string unauthorized = model_error_body(ModelApi::ChatCompletions, 401, "Incorrect API key provided");
  const std::string rate_limited = model_error_body(ModelApi::Responses, 429, "Rate limit reached for requests");
  const std::string overloaded = model_error_body(ModelApi::AnthropicMessages, 529, "Overloaded");
  // A body that is blank, cut off or over the read limit adds nothing, and the text ends at the
  // status code. Bytes that are not UTF-8 become U+FFFD: one each for FF and FE, one for the
  // broken E4 B8 before "x", and one for the unfinished F0 9F 98. In the long case 1 + 21845 * 3 =
  // 65536 bytes, so the limit is filled exactly by whole characters.
  const std::vector<FailureCase> cases = {
      {"401 json", ModelApi::ChatCompletions, Reply::json(401, unauthorized),
       "调用 OpenAI 兼容接口失败: HTTP 401 " + unauthorized},
      {"429 padded text", ModelApi::ChatCompletions, Reply::text(429, "  slow down\n"),
       "调用 OpenAI 兼容接口失败: HTTP 429   slow down\n"},
      {"429 json", ModelApi::Responses, Reply::json(429, rate_limited),
       "调用 OpenAI Responses 接口失败: HTTP 429 " + rate_limited},
      {"529 json", ModelApi::AnthropicMessages, Reply::json(529, overloaded),
       "调用 Anthropic 接口失败: HTTP 529 " + overloaded},
      {"500 blanks", ModelApi::AnthropicMessages, Reply::text(500, " \n\t\xE3\x80\x80"),
       "调用 Anthropic 接口失败: HTTP 500"},
      {"500 empty", ModelApi::Responses, Reply::text(500, ""), "调用 OpenAI Responses 接口失败: HTTP 500"},
      {"500 not utf-8", ModelApi::ChatCompletions, Reply::text(500, "bad \xFF\xFE end \xE4\xB8x \xF0\x9F\x98"),
       "调用 OpenAI 兼容接口失败: HTTP 500 bad \xEF\xBF\xBD\xEF\xBF\xBD end \xEF\xBF\xBDx \xEF\xBF\xBD"},
      {"502 cut off", ModelApi::AnthropicMessages, cut_off(502, overloaded, 10), "调用 Anthropic 接口失败: HTTP 502"},
      // The error text keeps 64 KiB of a long body, whole characters only ("错" is three bytes).
      {"500 long", ModelApi::ChatCompletions, Reply::text(500, "x" + repeat("错", 30000)),
       "调用 OpenAI 兼容接口失败: HTTP 500 x" + repeat("错", 21845)},
      {"500 past the read limit", ModelApi::ChatCompletions, Reply::text(500, std::string(20 * 1024 * 1024, 'e')),
       "调用 OpenAI 兼容接口失败: HTTP 500"},
  };
  // One provider serves the whole table, so its request count adds up over the cases and can be
  // compared with their number.
  FakeModelProvider provider;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    provider.reply(c.api, c.reply);
    auto answer = call_provider(provider, c.api);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_EQ(provider.requests().size(), cases.size());  // one POST each, no retry
}

TEST(ModelCallFailure, UnreadableSuccessfulBodiesGiveTheHttpLayerTexts) {
  // The expected texts carry no API label, unlike those for failed statuses. Two of the bodies
  // contain 429, yet nothing from the body may show up in the error, because the status was 200.
  const std::string decode(kestro::http::kDecodeBodyError);
  // This body is valid by itself, so the rows built on it fail only for what was done to it: text
  // added at the end, half of it cut away, or 20 MiB of blanks put in front. Those blanks are
  // legal JSON, which leaves the size as the only reason to fail.
  const std::string answer = model_answer_body(ModelApi::ChatCompletions, "完整的回答");
  const std::vector<FailureCase> cases = {
      {"not json", ModelApi::ChatCompletions, Reply::text(200, "<html>429 Too Many Requests</html>"), decode},
      {"trailing text", ModelApi::ChatCompletions, Reply::json(200, answer + " x"), decode},
      {"choices of another type", ModelApi::ChatCompletions, Reply::json(200, R"({"choices":{"0":1}})"), decode},
      {"output_text of another type", ModelApi::Responses, Reply::json(200, R"({"output_text":429})"), decode},
      {"content of another type", ModelApi::AnthropicMessages, Reply::json(200, R"({"content":"text"})"), decode},
      {"empty body", ModelApi::AnthropicMessages, Reply::json(200, ""), decode},
      // Fails to decode instead of exhausting the stack.
      {"nested too deep", ModelApi::ChatCompletions,
       Reply::json(
           200, R"({"choices":[{"message":{"content":)" + std::string(200000, '[') + std::string(200000, ']') + "}}]}"),
       decode},
      {"cut off", ModelApi::ChatCompletions, cut_off(200, answer, answer.size() / 2),
       "error reading response body: connection closed before the body was complete"},
      {"past the read limit", ModelApi::ChatCompletions, Reply::json(200, std::string(20 * 1024 * 1024, ' ') + answer),
       std::string(kestro::http::kBodyTooLargeError)},
  };
  FakeModelProvider provider;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    provider.reply(c.api, c.reply);
    auto result = call_provider(provider, c.api);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(ModelCallFailure, WholeRequestTimeOutCoversTheWaitAndTheBody) {
  FakeModelProvider provider;
  Reply late = Reply::json(200, model_answer_body(ModelApi::ChatCompletions, "太迟"));
  // The delay is three times the one-second limit of the call, so the first call runs out of time
  // before anything has arrived.
  late.delay = 3s;
  provider.reply(ModelApi::ChatCompletions, late);
  // Here the reply begins at once, but the connection is held open with the JSON unfinished. The
  // time-out then strikes while the body is being read and gives a different text.
  provider.reply(ModelApi::Responses, Reply::stream({{0ms, R"({"output":[)"}}, Reply::End::hold_open));

  auto started = std::chrono::steady_clock::now();
  auto waited = call_provider(provider, ModelApi::ChatCompletions);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), kestro::http::kTimeoutError);

  auto reading = call_provider(provider, ModelApi::Responses);
  ASSERT_FALSE(reading);
  EXPECT_EQ(reading.error(), "error reading response body: operation timed out");
  // The clock covers both calls. Two limits of one second make about 2 s, and the bound stays
  // below the 3 s delay, so the test fails if the first call waits for its late reply.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2800ms);
}

TEST(ModelCallFailure, ConnectionFailureGivesTheHttpLayerTextWithoutLabel) {
  std::string base;
  {
    // The server lives only in this block. Its address is taken while it runs, and after the block
    // nothing listens there, so the connection is refused and does not time out.
    FakeHttpServer gone;
    base = gone.url();
  }
  // The call is made directly, since call_provider needs a running fake provider to take the
  // address from.
  auto answer = generate_generation_request_with_llm(custom_config(ModelApi::AnthropicMessages, base), simple_request(),
                                                     short_timeout());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "error sending request: connection refused");
}

}  // namespace
