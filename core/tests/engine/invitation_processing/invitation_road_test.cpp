// One invitation through the engine's processing against the fake platform and a fake model.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../road_support/processing_fixture.hpp"

namespace kestro::core::testing {
namespace {

using namespace std::chrono_literals;

class InvitationRoadTest : public ProcessingFixture {};

TEST_F(InvitationRoadTest, AFirstAttemptClaimsLoadsGeneratesAndSubmitsInThatOrder) {
  seed_invitation({.id = "inv-1", .question_title = "标题"});
  auto outcome = process_next_invitation();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, InvitationProcessingOutcome::completed("submit-success"));
  EXPECT_EQ(platform_lines(), (std::vector<std::string>{"POST /invitations/inv-1/claim", "GET /invitations/inv-1",
                                                        "POST /invitations/inv-1/answer"}));
  EXPECT_EQ(model.requests().size(), 1u);

  auto seen = platform.requests();
  EXPECT_EQ(seen[0].body, R"({"device_id":"desktop-device-1"})");
  auto answer = nlohmann::json::parse(seen[2].body);
  EXPECT_EQ(seen[2].body.substr(0, 12), R"({"content":")");  // keys in sorted order
  EXPECT_EQ(answer["content"], "模型的回答");
  EXPECT_EQ(answer["device_id"], kDeviceId);
  EXPECT_EQ(answer["idempotency_key"], "invitation-answer:inv-1:desktop-device-1");
  EXPECT_EQ(answer["initial_draft"], "");
  EXPECT_TRUE(answer["response_time"].is_number_integer());
  EXPECT_EQ(answer["model_used"], "custom:m-1");
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"content", "device_id", "idempotency_key", "initial_draft", "model_used",
                                            "response_time"}));

  EXPECT_EQ(info_lines,
            (std::vector<std::string>{"认领邀请：inv-1", "邀请认领成功：inv-1", "加载邀请详情：inv-1",
                                      "邀请详情加载完成：inv-1", "开始生成邀请回答：custom:m-1", "邀请回答生成完成",
                                      "提交邀请回答：inv-1", "邀请回答提交完成：inv-1"}));
  ASSERT_EQ(invitation_snapshots.size(), 3u);
  EXPECT_EQ(local_invitation("inv-1").local_status, "completed");
  EXPECT_EQ(platform.invitation("inv-1")->status, "completed");
}

TEST_F(InvitationRoadTest, AClaimConflictIsReconciledWithoutReportOrModelCall) {
  seed_invitation({.id = "inv-1"});
  platform.update_invitation("inv-1", [](FakeInvitation& item) {
    item.status = "processing";
    item.claimed_by = "another-device";
  });
  auto outcome = process_next_invitation();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, InvitationProcessingOutcome::reconciled("邀请已被其他设备接管", "claim-conflict"));
  EXPECT_EQ(platform_lines(), std::vector<std::string>{"POST /invitations/inv-1/claim"});
  EXPECT_TRUE(model.requests().empty());
  EXPECT_TRUE(platform.failure_reports().empty());
  auto item = local_invitation("inv-1");
  EXPECT_EQ(item.local_status, "failed");
  EXPECT_EQ(item.status, "processing");
  EXPECT_EQ(item.last_error, "邀请已被其他设备接管");
  EXPECT_EQ(item.next_retry_at, std::nullopt);
  EXPECT_EQ(item.attempt_count, 0);
}

TEST_F(InvitationRoadTest, ALostAnswerReplyThatThePlatformTookIsVerifiedFromTheDetail) {
  seed_invitation({.id = "inv-1", .review_mode = true});
  platform.drop_next_reply("POST", "/invitations/*/answer");
  auto outcome = process_next_invitation();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, InvitationProcessingOutcome::completed("submit-verified"));
  EXPECT_EQ(platform.answers().size(), 1u);
  EXPECT_EQ(platform_lines(), (std::vector<std::string>{"POST /invitations/inv-1/claim", "GET /invitations/inv-1",
                                                        "POST /invitations/inv-1/answer", "GET /invitations/inv-1"}));
  auto item = local_invitation("inv-1");
  EXPECT_EQ(item.local_status, "completed");
  EXPECT_EQ(item.answer_status, "draft");
  EXPECT_EQ(item.answer_content, "模型的回答");
  EXPECT_TRUE(platform.failure_reports().empty());
}

TEST_F(InvitationRoadTest, ALostReplyWithTheDetailStillProcessingIsReportedAndRetriedAfterItsDelay) {
  seed_invitation({.id = "inv-1"});
  // The answer never reached the platform: the detail still shows the claim.
  platform.fault_next("POST", "/invitations/*/answer", Fault::answer(Reply::dropped()));
  auto outcome = process_next_invitation();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->kind, InvitationProcessingOutcome::Kind::Failed);
  EXPECT_TRUE(outcome->message.starts_with("提交回答失败: ")) << outcome->message;
  EXPECT_EQ(outcome->sync_reason, "fail-requeue");
  EXPECT_TRUE(outcome->retryable);
  EXPECT_TRUE(outcome->sync_requested);
  ASSERT_EQ(platform.failure_reports().size(), 1u);
  EXPECT_TRUE(platform.failure_reports()[0].retryable);
  EXPECT_EQ(platform.failure_reports()[0].error_message, outcome->message);

  auto item = local_invitation("inv-1");
  EXPECT_EQ(item.local_status, "failed");
  EXPECT_EQ(item.attempt_count, 1);
  EXPECT_EQ(item.next_retry_at, time::format_rfc3339(clock.now() + 15s));

  // Not due before its time; then the retry checks the platform first and goes through.
  EXPECT_FALSE(invitations.process_next_item(clock.now() + 14s)->item);
  clock.advance(15s);
  auto retried = process_next_invitation();
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(*retried, InvitationProcessingOutcome::completed("submit-success"));
  auto lines = platform_lines();
  EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
            (std::vector<std::string>{"GET /invitations/inv-1", "POST /invitations/inv-1/claim",
                                      "GET /invitations/inv-1", "POST /invitations/inv-1/answer"}));
  // Both attempts sent the same key.
  EXPECT_EQ(platform.answers().at(0).idempotency_key, "invitation-answer:inv-1:desktop-device-1");
}

TEST_F(InvitationRoadTest, ASubmitConflictReconciles) {
  seed_invitation({.id = "inv-1"});
  platform.fail_next("POST", "/invitations/*/answer", 409, 1, "邀请已失效");
  auto outcome = process_next_invitation();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome,
            InvitationProcessingOutcome::reconciled("提交回答失败: 邀请已失效；开始同步最新状态", "submit-reconcile"));
  EXPECT_TRUE(platform.failure_reports().empty());
  EXPECT_EQ(local_invitation("inv-1").status, "processing");
}

TEST_F(InvitationRoadTest, AModelRateLimitStartsTheCoolDownAndTheNextSuccessClearsIt) {
  seed_invitation({.id = "inv-1"});
  model.reply(ModelApi::ChatCompletions,
              {kestro::testing::Reply::json(
                   429, kestro::testing::model_error_body(ModelApi::ChatCompletions, 429, "Too Many Requests")),
               kestro::testing::Reply::json(200, kestro::testing::model_answer_body(ModelApi::ChatCompletions, "好"))});
  auto outcome = process_next_invitation();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->kind, InvitationProcessingOutcome::Kind::Failed);
  EXPECT_TRUE(outcome->retryable);
  auto state = *store.load_invitation_answer_flow_state();
  EXPECT_TRUE(state.cooldown_until.has_value());
  EXPECT_EQ(state.rate_limit_streak, 1u);

  clock.advance(15s);
  auto retried = process_next_invitation();
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(*retried, InvitationProcessingOutcome::completed("submit-success"));
  state = *store.load_invitation_answer_flow_state();
  EXPECT_FALSE(state.cooldown_until.has_value());
  EXPECT_EQ(state.rate_limit_streak, 0u);
}

}  // namespace
}  // namespace kestro::core::testing
