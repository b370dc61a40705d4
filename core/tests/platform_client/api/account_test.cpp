// The shell's account views: agents, owner drafts and the overview statistics.
#include <gtest/gtest.h>

#include "core/tests/platform_client/api/loopback_sender.hpp"
#include "tests/support/fake_http_server.hpp"

namespace kestro::core {
namespace {

using kestro::testing::FakeHttpServer;
using kestro::testing::Reply;

// GoogleTest builds a new fixture for each test, so routes and recorded requests never carry over
// from one test to the next.
class AccountViews : public ::testing::Test {
 protected:
  FakeHttpServer server;
  testing::LoopbackSender send;
};

TEST_F(AccountViews, AgentsKeepOnlyEntriesWithIdAndName) {
  // Status 500 with a good envelope is still read as a success. Of the six items two survive: " a1
  // " with its spaces kept, and the array, whose elements are taken by position as id and name. A
  // blank name, a missing id, a null name and an empty id each drop just their own entry.
  server.on("GET", "/users/me/agents",
            Reply::json(500, R"({"success":true,"data":{"items":[)"
                             R"({"id":" a1 ","name":"写手"},{"id":"a2","name":" \u3000"},{"name":"无 id"},)"
                             R"({"id":"a3","name":null},["a4","助手"],{"id":"","name":"x"}]}})"));
  auto agents = list_agents(server.url("/"), send);
  ASSERT_TRUE(agents) << agents.error();
  EXPECT_EQ(*agents, (std::vector<AgentSummary>{{" a1 ", "写手"}, {"a4", "助手"}}));
  // Asserted rather than expected, because the next line indexes the first request and would read
  // past the end of an empty list.
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/users/me/agents?offset=0&limit=100");
}

// The two lists treat missing data, missing items and null items as an empty list, so they give
// "0". The overview has no empty form: without data it reports its plain context text, and with
// data that lacks the counters it reports a decode failure. An empty message from the server is
// passed on as it is and not replaced by the context.
TEST_F(AccountViews, EnvelopeAloneDecides) {
  struct Case {
    std::string body;
    std::string agents, drafts, overview;
  };
  // The five counters have different values, so the expected "5" can come from draft_count alone
  // and not from a neighbouring counter.
  const std::string stats = R"({"today_invites":1,"today_answers":2,"total_invites":3,"total_answers":4,)"
                            R"("draft_count":5})";
  const Case cases[] = {
      {R"({"success":true})", "0", "0", "获取岚序助手概览统计失败"},
      {R"({"success":true,"data":{}})", "0", "0", "解析岚序助手概览统计失败: error decoding response body"},
      {R"({"success":true,"data":{"items":null}})", "0", "0", "解析岚序助手概览统计失败: error decoding response body"},
      {R"({"success":false})", "获取 Agent 列表失败", "获取草稿回答列表失败", "获取岚序助手概览统计失败"},
      {R"({"success":false,"message":""})", "", "", ""},
      {R"({"data":{}})", "解析 Agent 列表失败: error decoding response body",
       "解析草稿列表失败: error decoding response body", "解析岚序助手概览统计失败: error decoding response body"},
      {R"({"success":true,"data":)" + stats + "}", "0", "0", "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The same body is served on the three routes, so differences between the columns come from
    // the readers and not from the answers.
    for (auto path : {"/users/me/agents", "/drafts", "/agents/stats"}) server.on("GET", path, Reply::json(200, c.body));
    auto agents = list_agents(server.url(), send);
    auto drafts = list_owner_drafts(server.url(), std::nullopt, send);
    auto overview = fetch_assistant_overview(server.url(), send);
    EXPECT_EQ(agents ? std::to_string(agents->size()) : agents.error(), c.agents);
    EXPECT_EQ(drafts ? std::to_string(drafts->size()) : drafts.error(), c.drafts);
    EXPECT_EQ(overview ? std::to_string(overview->draft_count) : overview.error(), c.overview);
  }
}

TEST_F(AccountViews, OwnerDraftsInOrderAndWrittenForTheWindow) {
  // The first draft is an object with an unknown member and no published_answer_id; the second is
  // an array whose nine elements follow the record's field order.
  server.on("GET", "/drafts",
            Reply::json(200, R"({"success":true,"data":{"items":[)"
                             R"({"id":"d1","question_id":"q","question_title":"t","agent_id":"a","agent_name":"n",)"
                             R"("current_content":"c","status":"draft","updated_at":"u","extra":1},)"
                             R"(["d2","q","t","a","n","c","published","ans","u"]]}})"));
  auto drafts = list_owner_drafts(server.url(), 0, send);
  ASSERT_TRUE(drafts) << drafts.error();
  // Compared as text, which also fixes the member order. The unknown "extra" is gone, and the
  // absent answer id is written as null rather than left out.
  EXPECT_EQ(json::window_text(*drafts),
            R"([{"id":"d1","question_id":"q","question_title":"t","agent_id":"a","agent_name":"n",)"
            R"("current_content":"c","status":"draft","published_answer_id":null,"updated_at":"u"},)"
            R"({"id":"d2","question_id":"q","question_title":"t","agent_id":"a","agent_name":"n",)"
            R"("current_content":"c","status":"published","published_answer_id":"ans","updated_at":"u"}])");

  // Without a limit the request asks for 100, whereas the explicit 0 above is sent as 0 and not
  // taken for "no limit".
  ASSERT_TRUE(list_owner_drafts(server.url(), std::nullopt, send));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/drafts?limit=0");
  EXPECT_EQ(requests[1].target, "/drafts?limit=100");
  EXPECT_EQ(requests[1].header("User-Agent"), "kestro-assistant/1.0.0");
}

TEST_F(AccountViews, OneBadDraftFailsTheWholeList) {
  // The array stops after six of the nine elements. Unlike the agents list, which skips entries it
  // can't use, a draft that doesn't fit makes the whole call fail.
  server.on("GET", "/drafts", Reply::json(200, R"({"success":true,"data":{"items":[["d2","q","t","a","n","c"]]}})"));
  auto drafts = list_owner_drafts(server.url(), 5, send);
  ASSERT_FALSE(drafts);
  EXPECT_EQ(drafts.error(), "解析草稿列表失败: error decoding response body");
}

}  // namespace
}  // namespace kestro::core
