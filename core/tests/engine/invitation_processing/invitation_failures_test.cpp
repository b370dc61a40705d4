// How the invitation road fails: the check before a retry, claim and detail failures, the
// attempt limit, failure reports the platform did not accept, and markings that cannot be saved.
#include <gtest/gtest.h>

#include "../road_support/processing_fixture.hpp"
#include "../support/in_memory_flow_state_store.hpp"
#include "engine/error_texts.hpp"
#include "engine/pending_sync.hpp"

namespace kestro::core::testing {
namespace {

using namespace std::chrono_literals;
using Kind = InvitationProcessingOutcome::Kind;

class InvitationFailuresTest : public ProcessingFixture {
 protected:
  // Each case of a table starts from an empty local flow.
  void forget_local_items() { ASSERT_TRUE(store.save_invitation_answer_flow_state({})); }
};

TEST_F(InvitationFailuresTest, ARetryOfAnInvitationThatExpiredIsReconciledWithoutAClaim) {
  seed_invitation({.id = "inv-1", .status = "expired"}, "failed", 1);
  auto outcome = process_next_invitation();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, InvitationProcessingOutcome::reconciled("重试前校验发现邀请远端状态已变更：expired",
                                                              "preflight-reconcile"));
  EXPECT_EQ(platform_lines(), std::vector<std::string>{"GET /invitations/inv-1"});
  EXPECT_EQ(local_invitation("inv-1").status, "expired");
  EXPECT_EQ(local_invitation("inv-1").attempt_count, 1);
}

TEST_F(InvitationFailuresTest, TheCheckBeforeARetryFollowsTheRequestRuleAndReportsNothing) {
  struct Case {
    int status;
    std::int32_t stored_attempts;
    Kind kind;
    const char* reason;
  };
  const Case cases[] = {
      {404, 1, Kind::Reconciled, "preflight-reconcile"},
      {502, 1, Kind::Failed, "fail-requeue"},
      {400, 1, Kind::Failed, "fail-terminal"},
      {502, 4, Kind::Failed, "fail-terminal"},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto id = "inv-" + std::to_string(++n);
    forget_local_items();
    seed_invitation({.id = id}, "failed", c.stored_attempts);
    platform.fail_next("GET", "/invitations/" + id, c.status, 1, "出错了");
    auto outcome = process_next_invitation();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->kind, c.kind) << c.status;
    EXPECT_EQ(outcome->message, "重试前校验邀请状态失败: 出错了") << c.status;
    EXPECT_EQ(outcome->sync_reason, c.reason) << c.status;
    EXPECT_FALSE(outcome->sync_requested);
  }
  EXPECT_TRUE(platform.failure_reports().empty());
  for (const auto& line : platform_lines()) EXPECT_EQ(line.find("/claim"), std::string::npos) << line;
}

TEST_F(InvitationFailuresTest, AClaimFailureOtherThanAConflictIsRetryableWhateverTheAttempt) {
  seed_invitation({.id = "inv-1"}, "failed", 9);
  platform.fail_next("POST", "/invitations/*/claim", 404, 1, "邀请不存在");
  auto outcome = process_next_invitation();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, InvitationProcessingOutcome::failed("认领邀请失败: 邀请不存在", "fail-requeue", true, false));
  EXPECT_EQ(local_invitation("inv-1").attempt_count, 10);
  EXPECT_TRUE(platform.failure_reports().empty());
}

TEST_F(InvitationFailuresTest, ADetailFailureAfterTheClaimIsReportedByTheRequestRule) {
  struct Case {
    int status;
    std::int32_t stored_attempts;
    Kind kind;
    bool report_retryable;
  };
  const Case cases[] = {{502, 2, Kind::Failed, true}, {502, 4, Kind::Failed, false}, {404, 4, Kind::Failed, false}};
  int n = 0;
  for (const auto& c : cases) {
    auto id = "inv-" + std::to_string(++n);
    forget_local_items();
    seed_invitation({.id = id}, "queued", c.stored_attempts);
    // The claim passes; the detail read after it fails.
    platform.fault_next("GET", "/invitations/" + id, Fault::answer(Reply::json(c.status, R"({"success":false})")));
    auto outcome = process_next_invitation();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->kind, c.kind);
    EXPECT_EQ(outcome->message, "加载邀请详情失败: 获取邀请详情失败");
    EXPECT_TRUE(outcome->sync_requested);
    ASSERT_EQ(platform.failure_reports().size(), static_cast<std::size_t>(n));
    EXPECT_EQ(platform.failure_reports().back().retryable, c.report_retryable);
    auto item = local_invitation(id);
    EXPECT_EQ(item.next_retry_at.has_value(), c.report_retryable);
    if (c.report_retryable) {
      EXPECT_EQ(item.next_retry_at, time::format_rfc3339(clock.now() + 60s));
    }
  }
}

TEST_F(InvitationFailuresTest, ADetailConflictAfterTheClaimIsReconciledWithoutAReport) {
  seed_invitation({.id = "inv-1"});
  platform.fault_next("GET", "/invitations/inv-1", Fault::answer(Reply::json(403, R"({"success":false})")));
  auto outcome = process_next_invitation();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, InvitationProcessingOutcome::reconciled("加载邀请详情失败: 获取邀请详情失败；开始同步最新状态",
                                                              "detail-reconcile"));
  EXPECT_TRUE(platform.failure_reports().empty());
}

TEST_F(InvitationFailuresTest, AReportThatThePlatformDidNotAcceptStillMarksTheItem) {
  seed_invitation({.id = "inv-1"});
  model.reply(ModelApi::ChatCompletions, kestro::testing::Reply::json(500, kestro::testing::model_error_body(
                                                                               ModelApi::ChatCompletions, 500, "x")));
  // 200 and success, but no invitation in the data: not accepted.
  platform.fault_next("POST", "/invitations/*/fail",
                      Fault::replace(Reply::json(200, R"({"success":true,"data":null})")));
  auto outcome = process_next_invitation();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->kind, Kind::Failed);
  EXPECT_TRUE(outcome->message.starts_with("生成回答失败: ")) << outcome->message;
  EXPECT_TRUE(outcome->retryable);
  EXPECT_FALSE(outcome->sync_requested);
  EXPECT_EQ(local_invitation("inv-1").local_status, "failed");
}

TEST_F(InvitationFailuresTest, AnEmptyModelSlotIsAGenerationFailure) {
  seed_invitation({.id = "inv-1"}, "queued", 4);
  ModelSlot empty;
  auto ops = engine_invitation_operations(
      requests, platform.base_url(), std::string(kDeviceId), [](std::string) {}, empty,
      [](InvitationAnswerFlowState) {});
  auto next = invitations.process_next_item(clock.now());
  auto outcome = process_claimed_invitation(invitations, *next->item, context(), ops);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome,
            InvitationProcessingOutcome::failed("生成回答失败: 邀请模型配置未解析", "fail-terminal", false, true));
  EXPECT_FALSE(platform.failure_reports().at(0).retryable);
}

TEST_F(InvitationFailuresTest, AReplyWithNeitherAnswerNorDraftIsTerminal) {
  seed_invitation({.id = "inv-1"});
  platform.fault_next("POST", "/invitations/*/answer",
                      Fault::replace(Reply::json(200, R"({"success":true,"data":{"invitation":{"status":"completed",
                        "attempt_count":1,"updated_at":"t","question":{"title":"q"},"agent":{}}}})")));
  auto outcome = process_next_invitation();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->kind, Kind::Failed);
  EXPECT_EQ(outcome->message, "提交回答失败: 提交回答成功但响应中既没有 answer 也没有 draft");
  EXPECT_FALSE(outcome->retryable);
}

// A terminal failure waits for a sync that lists the invitation as pending again: until then no
// tick claims, generates or reads its detail again, whether or not the platform took the report.
TEST_F(InvitationFailuresTest, ATerminalFailureIsTakenAgainOnlyAfterASyncListsItPending) {
  struct Case {
    const char* id;
    const char* stored_local;
    const char* fault_method;
    const char* fault_path;
  };
  const Case cases[] = {
      // The model fails on the fifth attempt and the platform refuses the report: its claim holds.
      {"inv-gen", "queued", "POST", "/invitations/inv-gen/fail"},
      // The check before the fifth attempt fails for good.
      {"inv-pre", "failed", "GET", "/invitations/inv-pre"},
  };
  for (const auto& c : cases) {
    forget_local_items();
    seed_invitation({.id = c.id}, c.stored_local, 4);
    model.reply(ModelApi::ChatCompletions, kestro::testing::Reply::json(500, kestro::testing::model_error_body(
                                                                                 ModelApi::ChatCompletions, 500, "x")));
    platform.fail_next(c.fault_method, c.fault_path, 502);
    auto first = process_next_invitation();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->sync_reason, "fail-terminal") << c.id;
    EXPECT_EQ(local_invitation(c.id).status, "failed") << c.id;

    const auto requests_before = platform_lines().size();
    const auto model_calls_before = model.requests().size();
    auto later = invitations.process_next_item(clock.now() + 30s);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->item, std::nullopt) << c.id;
    EXPECT_EQ(later->state.pending_count, 0u) << c.id;
    EXPECT_EQ(platform_lines().size(), requests_before) << c.id;
    EXPECT_EQ(model.requests().size(), model_calls_before) << c.id;

    // Listed as pending again, it is taken up, and the check before the retry decides.
    platform.update_invitation(c.id, [](FakeInvitation& item) {
      item.status = "pending";
      item.claimed_by.reset();
    });
    ASSERT_TRUE(sync_invitation_pending({store, {}, clock}, platform.base_url(), requests, "sse:invitation"));
    model.answer(ModelApi::ChatCompletions, "好");
    auto again = process_next_invitation();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, InvitationProcessingOutcome::completed("submit-success")) << c.id;
  }
}

TEST_F(InvitationFailuresTest, AClaimThatCannotBeSavedEndsTheCallWithTheStoreText) {
  kestro::testing::InMemoryFlowStateStore memory;
  InvitationProcessor<kestro::testing::InMemoryFlowStateStore> processor{memory};
  seed_invitation({.id = "inv-1"});
  memory.set_invitation(*store.load_invitation_answer_flow_state());
  auto next = processor.process_next_item(clock.now());
  memory.fail_next_save("写入失败");
  auto outcome = process_claimed_invitation(processor, *next->item, context(), invitation_ops);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "写入失败");
  EXPECT_TRUE(invitation_snapshots.empty());
  EXPECT_EQ(platform_lines(), std::vector<std::string>{"POST /invitations/inv-1/claim"});
}

TEST_F(InvitationFailuresTest, TheRateLimitedFlagAtEachCallSite) {
  using kestro::testing::model_error_body;
  struct Case {
    const char* name;
    std::string local_status;
    std::int32_t stored_attempts;
    std::string method;
    std::string path;  // "" for the model
    int status;
    std::string message;
    bool retryable;
    bool rate_limited;
  };
  const Case cases[] = {
      {"claim 429", "queued", 0, "POST", "/invitations/*/claim", 429, "稍后再试", true, true},
      {"claim 503 saying so", "queued", 0, "POST", "/invitations/*/claim", 503, "Too Many Requests", true, true},
      {"claim 503", "queued", 0, "POST", "/invitations/*/claim", 503, "维护中", true, false},
      {"check before a retry 429", "failed", 1, "GET", "/invitations/*", 429, "稍后再试", true, true},
      {"check before a retry 502", "failed", 1, "GET", "/invitations/*", 502, "网关错误", true, false},
      {"submit 429", "queued", 0, "POST", "/invitations/*/answer", 429, "稍后再试", true, true},
      {"submit 500", "queued", 0, "POST", "/invitations/*/answer", 500, "内部错误", true, false},
      // A terminal request failure carries no flag, whatever its text says.
      {"submit 400 saying so", "queued", 0, "POST", "/invitations/*/answer", 400, "rate limit", false, false},
      // A generation failure carries it also when it is terminal.
      {"generation at the last attempt", "queued", 4, "", "", 429, "Rate limit", false, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = "inv-" + std::to_string(++n);
    forget_local_items();
    seed_invitation({.id = id}, c.local_status, c.stored_attempts);
    if (c.path.empty()) {
      model.reply(ModelApi::ChatCompletions,
                  Reply::json(c.status, model_error_body(ModelApi::ChatCompletions, c.status, c.message)));
    } else {
      model.answer(ModelApi::ChatCompletions, "模型的回答");
      platform.fail_next(c.method, c.path, c.status, 1, c.message);
    }
    auto outcome = process_next_invitation();
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_EQ(outcome->kind, Kind::Failed) << outcome->message;
    EXPECT_EQ(outcome->retryable, c.retryable);
    auto state = *store.load_invitation_answer_flow_state();
    EXPECT_EQ(state.rate_limit_streak, c.rate_limited ? 1u : 0u);
    EXPECT_EQ(state.metrics.rate_limited_count, c.rate_limited ? 1u : 0u);
    EXPECT_EQ(state.cooldown_until.has_value(), c.rate_limited);
  }
}

TEST_F(InvitationFailuresTest, AHugeErrorTextIsClassifiedWholeAndStoredAndReportedCut) {
  using kestro::testing::model_error_body;
  // The rate-limit phrase lies past what is kept.
  const std::string message = std::string(6000, 'x') + " rate limit reached";
  model.reply(ModelApi::ChatCompletions, Reply::json(503, model_error_body(ModelApi::ChatCompletions, 503, message)));
  seed_invitation({.id = "inv-1"});
  auto outcome = process_next_invitation();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_GT(outcome->message.size(), 6000u);  // what the log line gets
  EXPECT_NE(outcome->message.find("rate limit reached"), std::string::npos);

  auto state = *store.load_invitation_answer_flow_state();
  EXPECT_EQ(state.rate_limit_streak, 1u);
  const auto item = local_invitation("inv-1");
  ASSERT_TRUE(item.last_error && state.cooldown_reason && state.last_error);
  for (const auto& text : {*item.last_error, *state.cooldown_reason, *state.last_error}) {
    EXPECT_LE(text.size(), kStoredErrorTextBytes);
  }
  EXPECT_EQ(*item.last_error, outcome->message.substr(0, kStoredErrorTextBytes));
  for (const auto& activity : state.activities) EXPECT_LE(activity.message.size(), kStoredErrorTextBytes);
  ASSERT_EQ(platform.failure_reports().size(), 1u);
  EXPECT_EQ(platform.failure_reports()[0].error_message, *item.last_error);
  EXPECT_LT(kestro::testing::read_bytes(store.path()).size(), 16u * 1024u);
}

}  // namespace
}  // namespace kestro::core::testing
