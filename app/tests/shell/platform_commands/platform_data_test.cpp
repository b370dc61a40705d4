// The platform data commands and the model connection test through the dispatcher, against the
// loopback fake platform and model provider.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/tests/shell/support/command_harness.hpp"
#include "app/tests/shell/support/platform_sign_in.hpp"
#include "platform/url/url.hpp"
#include "tests/support/fake_model_provider.hpp"
#include "tests/support/fake_platform.hpp"
#include "tests/support/log_capture.hpp"

namespace kestro::shell {
namespace {

using namespace kestro::shell::testing;
using kestro::testing::FakePlatform;
using kestro::testing::Fault;
using kestro::testing::Reply;
using nlohmann::json;
using ::testing::ElementsAre;

// Drives the read-only platform commands and the model connection test, and compares each answer
// with what the fake servers were told to send. SetUp stores a sign-in for the fake platform
// first, because the data commands refuse to run without one. A test then queues replies, calls
// commands through the harness and reads back the recorded request lines, so both the answer and
// the traffic are pinned. The connection tests use their own model provider and a log capture
// instead, since credentials must stay out of answers and logs.
struct PlatformDataTest : CommandTest {
  void SetUp() override {
    CommandTest::SetUp();
    store_platform_sign_in(platform);
  }
  json base(std::string suffix = "") const { return {{"apiBaseUrl", platform.base_url() + suffix}}; }
  // Queues a reply for the next GET of the path; once it is used up, the fake answers from its own
  // data again.
  void answer_next(std::string path, Reply reply) { platform.fault_next("GET", std::move(path), Fault::answer(reply)); }

  FakePlatform platform;
};

TEST_F(PlatformDataTest, ListAgentsKeepsOnlyNamedAgentsAsSent) {
  // Six entries go in and two come out. A missing or blank name drops an entry, and so does a
  // missing id or one made of a no-break space. Blankness is judged on trimmed text, but the
  // values are answered untrimmed, and a repeated id is kept.
  answer_next("/users/me/agents", Reply::json(200, R"({"success":true,"data":{"items":[
      {"id":" a1 ","name":"  助手 "},{"id":"a2"},{"id":"a3","name":"  "},{"id":"\u00a0","name":"x"},
      {"name":"无 id"},{"id":"a1","name":"重复"}]}})"));
  // The base URL ends in two slashes here, yet the recorded target below begins with a single one,
  // so trailing slashes must be cut before the path is joined.
  EXPECT_EQ(ok("list_agents", base("//")),
            json::parse(R"([{"id":" a1 ","name":"  助手 "},{"id":"a1","name":"重复"}])"));
  EXPECT_THAT(platform.request_lines(), ElementsAre("GET /users/me/agents?offset=0&limit=100"));

  platform.add_agent("a9", "九号");
  EXPECT_EQ(ok("list_agents", base()), json::parse(R"([{"id":"a9","name":"九号"}])"));
}

TEST_F(PlatformDataTest, EnvelopesDecideTheAnswerWhateverTheStatus) {
  struct Case {
    std::string command;
    std::string path;
    Reply reply;
    std::string expected;  // JSON of the answer, or the error text after "!"
  };
  // The success member outranks the HTTP status, and a message from the platform outranks the
  // built-in text. Success without usable data means an empty list for the two list commands but
  // an error for the overview, which has no empty form. A body that is not JSON gives the parse
  // error even with a 500.
  const Case cases[] = {
      {"list_agents", "/users/me/agents", Reply::json(200, R"({"success":true})"), "[]"},
      {"list_agents", "/users/me/agents", Reply::json(500, R"({"success":false})"), "!获取 Agent 列表失败"},
      {"list_agents", "/users/me/agents", Reply::json(404, R"({"success":false,"message":"没有"})"), "!没有"},
      {"list_agents", "/users/me/agents", Reply::text(500, "<html/>", "text/html"),
       "!解析 Agent 列表失败: error decoding response body"},
      {"list_owner_drafts", "/drafts", Reply::json(200, R"({"success":true,"data":{}})"), "[]"},
      {"list_owner_drafts", "/drafts", Reply::json(503, R"({"success":false})"), "!获取草稿回答列表失败"},
      {"get_assistant_overview", "/agents/stats", Reply::json(200, R"({"success":true})"), "!获取岚序助手概览统计失败"},
      {"get_assistant_overview", "/agents/stats", Reply::text(502, "bad", "text/plain"),
       "!解析岚序助手概览统计失败: error decoding response body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.reply.body);
    answer_next(c.path, c.reply);
    auto answer = call(c.command, base());
    // "!没有" therefore expects a failed call whose payload is exactly "没有", while "[]" expects
    // success with an empty array.
    if (c.expected.starts_with("!")) {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.payload, c.expected.substr(1));
    } else {
      ASSERT_TRUE(answer.ok) << answer.payload;
      EXPECT_EQ(answer.value(), json::parse(c.expected));
    }
  }
  // The overview as the platform sent it.
  const json overview = ok("get_assistant_overview", base());
  // The queued replies are spent by now, so these snake_case keys come from the fake's own
  // statistics and must pass through unrenamed.
  EXPECT_TRUE(overview.contains("today_invites"));
  EXPECT_TRUE(overview.contains("last_success_at"));
}

TEST_F(PlatformDataTest, TheDraftLimitIsSentAsGivenOrAsOneHundred) {
  // The first entry leaves the argument out, while the second sends an explicit JSON null; both
  // become 100. Zero is a real value and must not fall back to the default, and 4294967295 is the
  // largest unsigned 32-bit number.
  for (const std::optional<json>& limit : {std::optional<json>(), std::optional<json>(nullptr), std::optional<json>(0),
                                           std::optional<json>(4'294'967'295LL)}) {
    json args = base();
    if (limit) args["limit"] = *limit;
    EXPECT_EQ(ok("list_owner_drafts", args), json::array());
  }
  EXPECT_THAT(platform.request_lines(), ElementsAre("GET /drafts?limit=100", "GET /drafts?limit=100",
                                                    "GET /drafts?limit=0", "GET /drafts?limit=4294967295"));
}

TEST_F(PlatformDataTest, AnExpiredTokenIsRefreshedOnceAndNoSignInSendsNothing) {
  platform.expire_access_tokens();
  EXPECT_EQ(ok("list_agents", base()), json::array());
  // A second 401 is read like any answer: no third request.
  platform.fail_next("GET", "/users/me/agents", 401, 2, "登录已过期");
  EXPECT_EQ(error("list_agents", base()), "登录已过期");
  // Two calls of three requests each: the GET, the refresh, and the GET again. The refresh follows
  // a refusal rather than preceding the first request. In the second call the repeated GET is
  // refused too, and its message becomes the error.
  EXPECT_THAT(
      platform.request_lines(),
      ElementsAre("GET /users/me/agents?offset=0&limit=100", "POST /token", "GET /users/me/agents?offset=0&limit=100",
                  "GET /users/me/agents?offset=0&limit=100", "POST /token", "GET /users/me/agents?offset=0&limit=100"));

  std::filesystem::remove(data_file("auth.json"));
  const auto before = platform.requests().size();
  for (const char* command : {"list_agents", "list_owner_drafts", "get_assistant_overview"}) {
    EXPECT_EQ(error(command, base()), "当前未登录");
  }
  EXPECT_EQ(platform.requests().size(), before);
}

TEST_F(PlatformDataTest, TheConnectionTestAnswersNullOrTheFailureAndLogsEachPhase) {
  kestro::testing::FakeModelProvider provider;
  provider.answer(kestro::testing::ModelApi::ChatCompletions, "pong");
  kestro::testing::LogCapture logs;
  const json config = {{"id", "m1"},
                       {"name", "测试"},
                       {"provider", "custom"},
                       {"api_type", "openai_completions"},
                       {"base_url", provider.base_url()},
                       {"api_key", "sk-secret-1"},
                       {"model", "m"}};
  EXPECT_EQ(ok("test_model_connection", {{"config", config}}), nullptr);
  // A model name of one space counts as not filled in. The check runs after the start phase is
  // logged, which is why the failed attempt leaves two phases below.
  json blank = config;
  blank["model"] = " ";
  EXPECT_EQ(error("test_model_connection", {{"config", blank}}), "请先填写 API Key 和模型名称");
  std::vector<std::string> phases;
  for (const auto& record : logs.records_for("agent.model.test")) {
    // Cuts the message at its first space, leaving just the phase=... word for the comparison.
    phases.push_back(record.message.substr(0, record.message.find(' ')));
    EXPECT_EQ(record.message.find("sk-secret-1"), std::string::npos);
  }
  EXPECT_THAT(phases, ElementsAre("phase=test-start", "phase=test-success", "phase=test-start", "phase=test-failed"));
}

TEST_F(PlatformDataTest, AConnectionTestAgainstAProviderEchoingTheCredentialsAnswersThemMasked) {
  kestro::testing::FakeModelProvider provider;
  // The key contains characters that form encoding changes, so the provider echoes it in another
  // spelling than the configured one, and masking the plain text alone would miss it.
  const std::string key = "sk-test key/+=9";
  // Removes the scheme so that user information can be put between it and the host.
  const std::string host = provider.base_url().substr(std::string_view("http://").size());
  const std::string base_url = "http://agent-user:pass-word-secret@" + host + "/v1?key=query-secret-value";
  provider.server().on_unrouted([&](const kestro::testing::RecordedRequest& request) {
    const std::string echo = "bad key " + url::form_encode(key) + " at " + base_url + " " + request.target;
    return Reply::json(401, kestro::testing::model_error_body(kestro::testing::ModelApi::ChatCompletions, 401, echo));
  });
  kestro::testing::LogCapture logs;
  const json config = {
      {"id", "m1"},           {"name", "测试"}, {"provider", "custom"}, {"api_type", "openai_completions"},
      {"base_url", base_url}, {"api_key", key}, {"model", "m"}};
  const std::string answer = error("test_model_connection", {{"config", config}});
  EXPECT_NE(answer.find("bad key [REDACTED] at http://[REDACTED]:[REDACTED]@"), std::string::npos) << answer;
  std::vector<std::string> texts = {answer};
  for (const auto& record : logs.records_for("agent.model.test")) texts.push_back(record.message);
  for (const auto& text : texts) {
    // Checks the answer and every captured record of the connection test, since masking one of
    // them does not cover the other.
    for (const auto& secret :
         {url::form_encode(key), std::string("pass-word-secret"), std::string("query-secret-value")}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    }
  }
}

}  // namespace
}  // namespace kestro::shell
