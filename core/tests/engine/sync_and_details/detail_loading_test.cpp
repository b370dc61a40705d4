// The detail loaders against the fake platform: the runtime detail on success, the log lines of
// the invitation loader, and every failure with the HTTP status kept.
#include <gtest/gtest.h>

#include "../road_support/platform_fixture.hpp"
#include "engine/detail_loading.hpp"

namespace kestro::core::testing {
namespace {

class DetailLoadingTest : public PlatformFixture {
 protected:
  std::vector<std::string> lines;
  EngineInfoLog log = [this](std::string line) { lines.push_back(std::move(line)); };
};

TEST_F(DetailLoadingTest, AnInvitationDetailIsLoadedAndLogged) {
  platform.add_invitation({.id = "inv-1",
                           .question_title = "标题",
                           .question_content = "正文",
                           .tags = {"a", "b"},
                           .agent_prompt = "你是助手",
                           .review_mode = true});
  auto detail = load_invitation_detail(platform.base_url() + "//", "inv-1", requests, log);
  ASSERT_TRUE(detail) << detail.error().message;
  EXPECT_EQ(detail->status, "pending");
  EXPECT_EQ(detail->question_title, "标题");
  EXPECT_EQ(detail->question_content, "正文");
  EXPECT_EQ(detail->question_tags, (std::vector<RuntimeQuestionTag>{{"a"}, {"b"}}));
  EXPECT_EQ(detail->agent_prompt, "你是助手");
  EXPECT_TRUE(detail->review_mode);
  EXPECT_EQ(lines, (std::vector<std::string>{"加载邀请详情：inv-1", "邀请详情加载完成：inv-1"}));
  EXPECT_EQ(platform.request_lines(), std::vector<std::string>{"GET /invitations/inv-1"});
}

TEST_F(DetailLoadingTest, ADraftTaskDetailCarriesTheDraftAndItsHistory) {
  platform.add_draft_task({.id = "task-1",
                           .type = "feedback",
                           .input_content = "请更简洁",
                           .draft_content = "旧版本",
                           .message_history = {{"user", "text", "问"}, {"assistant", "text", "答"}}});
  auto detail = load_draft_task_detail(platform.base_url(), "task-1", requests);
  ASSERT_TRUE(detail) << detail.error().message;
  EXPECT_EQ(detail->task_type, "feedback");
  EXPECT_EQ(detail->input_content, "请更简洁");
  EXPECT_EQ(detail->current_content, "旧版本");
  EXPECT_EQ(detail->draft_status, "active");
  EXPECT_EQ(detail->current_task_id, std::nullopt);
  EXPECT_EQ(detail->message_history, (std::vector<RuntimeDraftMessage>{{"user", "问"}, {"assistant", "答"}}));
}

struct FailureCase {
  const char* name;
  int status;
  const char* body;
  const char* message;  // of the invitation loader; the draft loader's has its own context
};

TEST_F(DetailLoadingTest, FailuresKeepTheHttpStatus) {
  const FailureCase cases[] = {
      {"404 without message", 404, R"({"success":false})", "获取邀请详情失败"},
      {"403 with message", 403, R"({"success":false,"message":"无权访问"})", "无权访问"},
      {"500 success true", 500, R"({"success":true,"data":{}})", "获取邀请详情失败"},
      {"200 success false", 200, R"({"success":false,"message":"已过期"})", "已过期"},
      {"200 data null", 200, R"({"success":true,"data":null})", "获取邀请详情失败"},
      {"200 not json", 200, "<html>", "获取邀请详情失败: error decoding response body"},
  };
  platform.add_invitation({.id = "inv-1"});
  for (const auto& c : cases) {
    platform.fault_next("GET", "/invitations/inv-1", Fault::answer(Reply::json(c.status, c.body)));
    auto detail = load_invitation_detail(platform.base_url(), "inv-1", requests, log);
    ASSERT_FALSE(detail) << c.name;
    EXPECT_EQ(detail.error(), (RequestError{c.message, static_cast<std::uint16_t>(c.status)})) << c.name;
  }
  // Only the first line of each failed load.
  EXPECT_EQ(lines.size(), std::size(cases));
}

TEST_F(DetailLoadingTest, DataThatIsNotTheRecordNamesTheReadersError) {
  platform.fault_next("GET", "/draft-tasks/task-1",
                      Fault::answer(Reply::json(200, R"({"success":true,"data":{"id":"task-1"}})")));
  auto detail = load_draft_task_detail(platform.base_url(), "task-1", requests);
  ASSERT_FALSE(detail);
  EXPECT_EQ(detail.error().status, 200);
  EXPECT_TRUE(detail.error().message.starts_with("获取草稿任务详情失败: ")) << detail.error().message;
  EXPECT_NE(detail.error().message.find("draft_id"), std::string::npos) << detail.error().message;
}

TEST_F(DetailLoadingTest, ARequestErrorIsPassedOnUnchanged) {
  platform.revoke_access_token(tokens.access_token);
  platform.revoke_refresh_token(tokens.refresh_token);
  auto detail = load_invitation_detail(platform.base_url(), "inv-1", requests, log);
  ASSERT_FALSE(detail);
  EXPECT_EQ(detail.error(), (RequestError{"refresh token 无效", 401}));
}

}  // namespace
}  // namespace kestro::core::testing
