// The model connection test: validation texts, the call's errors behind one prefix, and exactly two
// log lines per run.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/connection_test.hpp"
#include "tests/support/fake_model_provider.hpp"

namespace {
using kestro::core::ModelConfig;
using kestro::core::run_model_connection_test;
using kestro::testing::FakeModelProvider;
using kestro::testing::ModelApi;
using kestro::testing::Reply;

// The defaulted comparison lets whole vectors of lines be checked with one EXPECT_EQ, which covers
// their number, order, level, target and text together.
struct Line {
  std::string level;
  std::string target;
  std::string text;
  bool operator==(const Line&) const = default;
};

// The result and the log lines of one run are kept together, because most tests here compare the
// error text with what was logged.
struct TestRun {
  tl::expected<void, std::string> result;
  std::vector<Line> lines;
};

// This is a complete configuration that passes validation, so a test changes only the fields it is
// about. The key is a distinctive text that later tests search for in errors and log lines.
ModelConfig config_for(const FakeModelProvider& provider) {
  ModelConfig config;
  config.id = "c1";
  config.name = "测试";
  config.provider = "custom";
  config.api_type = "openai_completions";
  config.base_url = provider.base_url();
  config.api_key = "sk-secret-key";
  config.model = "m-1";
  return config;
}

TestRun run(const ModelConfig& config) {
  TestRun out;
  out.result =
      run_model_connection_test(config,
                                [&](std::string_view level, std::string_view target, std::string_view text) {
                                  // The sink receives string views, so the texts are copied into
                                  // strings that remain valid after the callback returns.
                                  out.lines.push_back({std::string(level), std::string(target), std::string(text)});
                                },
                                {.timeout = std::chrono::seconds(1), .stop = {}});
  return out;
}

TEST(ModelConnectionTest, AnyAnswerSucceedsAndTheFixedRequestIsSent) {
  FakeModelProvider provider;
  // The answer is deliberately not the requested "pong". An answer with usable text counts as a
  // working connection, whatever it says.
  provider.answer(ModelApi::ChatCompletions, "不是 pong");
  ModelConfig config = config_for(provider);
  // Blanks around the address and the model must not reach the log line, where both appear
  // trimmed. The model in the request body keeps them.
  config.base_url = " " + provider.base_url() + " ";
  config.model = " m-1 ";
  TestRun outcome = run(config);
  ASSERT_TRUE(outcome.result) << outcome.result.error();

  const std::string fields = "provider=custom endpoint=" + provider.base_url() + " model=m-1";
  EXPECT_EQ(outcome.lines, (std::vector<Line>{{"info", "agent.model.test", "phase=test-start " + fields},
                                              {"info", "agent.model.test", "phase=test-success " + fields}}));

  auto requests = provider.requests();
  // One run makes one request, so the test costs the user a single call.
  ASSERT_EQ(requests.size(), 1u);
  auto body = nlohmann::json::parse(requests[0].body);
  const std::string system = body["messages"][0]["content"];
  const std::string user = body["messages"][1]["content"];
  EXPECT_EQ(system, "你是连接测试助手。请仅返回 pong。");
  // The sizes are UTF-8 bytes, not characters: 9 characters of 3 bytes, 4 more of 3, the 5 bytes
  // of " pong" and a final 3 make 27 + 12 + 5 + 3 = 47. They catch a change of blanks or
  // punctuation that looks the same on screen.
  EXPECT_EQ(system.size(), 47u);
  EXPECT_EQ(user, "请仅回复 pong。");
  EXPECT_EQ(user.size(), 20u);
  EXPECT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["model"], " m-1 ");  // the call sends the model exactly as stored
}

TEST(ModelConnectionTest, ValidationTextsComeWithoutThePrefixAndNothingIsSent) {
  struct Case {
    std::string provider;
    std::string base_url;
    std::string api_key;
    std::string model;
    std::string error;
  };
  const std::string missing_key = "请先填写 API Key 和模型名称";
  const std::string missing_address = "请先填写 API 地址、API Key 和模型名称";
  // Validation has two steps. A blank key or model gives the shorter text first; only then does
  // provider "custom", compared after trimming, need an address. In the last row both address and
  // key are empty, and the key decides.
  const std::vector<Case> cases = {
      {"custom", "http://x.invalid", "  ", "m", missing_key},
      {"custom", "http://x.invalid", "k", "\xE3\x80\x80", missing_key},  // the ideographic blank is white space
      {" custom ", "", "k", "m", missing_address},
      {"custom", " \n", "k", "m", missing_address},
      {"custom", "", "", "m", missing_key},  // the first test decides
  };
  FakeModelProvider provider;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider + "|" + c.base_url + "|" + c.api_key + "|" + c.model);
    ModelConfig config = config_for(provider);
    config.provider = c.provider;
    config.base_url = c.base_url;
    config.api_key = c.api_key;
    config.model = c.model;
    TestRun outcome = run(config);
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error(), c.error);
    ASSERT_EQ(outcome.lines.size(), 2u);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(outcome.lines[0].text.rfind("phase=test-start ", 0), 0u);
    EXPECT_EQ(outcome.lines[1].level, "error");
    // The logged error ends with the same bare text as the returned one, without the prefix that
    // failures of the call itself carry.
    EXPECT_TRUE(outcome.lines[1].text.ends_with(" error=" + c.error)) << outcome.lines[1].text;
  }
  EXPECT_EQ(provider.requests().size(), 0u);
}

TEST(ModelConnectionTest, CallFailuresCarryThePrefixAndAreLoggedTrimmed) {
  struct Case {
    std::string name;
    std::string provider;
    Reply reply;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"401 with a body ending in a line feed", "custom", Reply::text(401, "invalid key\n"),
       "连接测试失败: 调用 OpenAI 兼容接口失败: HTTP 401 invalid key\n"},
      {"no usable text", "custom", Reply::json(200, kestro::testing::model_answer_body(ModelApi::ChatCompletions, " ")),
       "连接测试失败: OpenAI 兼容接口未返回可用回答"},
      {"provider not in the catalog", "no-such-provider", Reply::json(200, "{}"),
       "连接测试失败: 无法解析该供应商的接口类型"},
      {"\"Custom\" is not \"custom\"", "Custom", Reply::json(200, "{}"), "连接测试失败: 无法解析该供应商的接口类型"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeModelProvider provider;
    provider.reply(ModelApi::ChatCompletions, c.reply);
    ModelConfig config = config_for(provider);
    config.provider = c.provider;
    // Providers other than "custom" run here without an address, so the logged endpoint is empty
    // and the line reads "endpoint= model=m-1".
    if (c.provider != "custom") config.base_url.clear();
    TestRun outcome = run(config);
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error(), c.error);

    const std::string endpoint = c.provider == "custom" ? provider.base_url() : "";
    const std::string fields = "provider=" + c.provider + " endpoint=" + endpoint + " model=m-1";
    // The returned error keeps the body's final line feed, while the log line drops it. For the
    // first case the error ends in "invalid key\n" and the log in "invalid key".
    std::string logged = c.error;
    while (logged.ends_with('\n')) logged.pop_back();
    EXPECT_EQ(outcome.lines,
              (std::vector<Line>{{"info", "agent.model.test", "phase=test-start " + fields},
                                 {"error", "agent.model.test", "phase=test-failed " + fields + " error=" + logged}}));
    for (const auto& line : outcome.lines) EXPECT_EQ(line.text.find("sk-secret-key"), std::string::npos);
  }
}

TEST(ModelConnectionTest, AKeyEchoedByTheProviderReachesNeitherTheErrorNorTheLog) {
  FakeModelProvider provider;
  // The provider repeats the key inside its own error message, so the key comes back through the
  // response body and not through the configuration.
  provider.reply(ModelApi::ChatCompletions,
                 Reply::json(401, R"({"error":{"message":"Incorrect API key provided: Bearer sk-secret-key"}})"));
  TestRun outcome = run(config_for(provider));
  ASSERT_FALSE(outcome.result);
  // Only the key itself is replaced. The word before it and the JSON around it stay, so the
  // message can still be read.
  EXPECT_EQ(
      outcome.result.error(),
      R"(连接测试失败: 调用 OpenAI 兼容接口失败: HTTP 401 {"error":{"message":"Incorrect API key provided: Bearer [REDACTED]"}})");
  ASSERT_EQ(outcome.lines.size(), 2u);
  EXPECT_NE(outcome.lines[1].text.find("Bearer [REDACTED]"), std::string::npos) << outcome.lines[1].text;
  for (const auto& line : outcome.lines) EXPECT_EQ(line.text.find("sk-secret-key"), std::string::npos);
}

TEST(ModelConnectionTest, TheLoggedEndpointDropsUserInfoAndQuery) {
  FakeModelProvider provider;
  provider.reply(ModelApi::ChatCompletions, Reply::text(500, ""));
  // The scheme is cut off so that user info can be placed between it and the host and port of the
  // running server.
  const std::string host = provider.base_url().substr(std::string("http://").size());
  // User info, query and fragment are dropped from the logged endpoint while the path is kept. The
  // last row is a plain address, which has to come through unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"http://user:pw@" + host + "/v1?key=S#frag", "http://" + host + "/v1"},
      {"http://" + host + "?key=S", "http://" + host},
      {"http://" + host + "/v1", "http://" + host + "/v1"},
  };
  for (const auto& [base, endpoint] : cases) {
    ModelConfig config = config_for(provider);
    config.base_url = base;
    TestRun outcome = run(config);
    // Only the log lines are checked here. The result does not matter to this test, since the
    // endpoint is logged on the start line and again on the closing one.
    ASSERT_EQ(outcome.lines.size(), 2u) << base;
    EXPECT_EQ(outcome.lines[0].text, "phase=test-start provider=custom endpoint=" + endpoint + " model=m-1");
    // The blank after the endpoint is part of the search, so an address that went on with "?key=S"
    // would not match.
    EXPECT_NE(outcome.lines[1].text.find(" endpoint=" + endpoint + " "), std::string::npos) << outcome.lines[1].text;
  }
}

TEST(ModelConnectionTest, RunsWithoutALogSink) {
  FakeModelProvider provider;
  provider.answer(ModelApi::ChatCompletions, "pong");
  // The empty braces pass no sink. The run has to do without one and still return its result.
  auto result = run_model_connection_test(config_for(provider), {}, {.timeout = std::chrono::seconds(1), .stop = {}});
  EXPECT_TRUE(result) << result.error();
}

}  // namespace
