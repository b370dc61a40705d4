#include "engine/invitation_flow.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/tests/engine/state_machines/flow_test_support.hpp"
#include "core/tests/engine/support/in_memory_flow_state_store.hpp"
#include "engine/invitation_processor.hpp"

namespace {

using namespace kestro::core;
using kestro::testing::at;
using kestro::testing::InMemoryFlowStateStore;
using kestro::testing::invitation_item;

constexpr auto kNow = "2026-03-01T12:00:00+00:00";
constexpr auto kLater = "2026-03-01T12:00:10+00:00";
constexpr auto kBadTime = "tomorrow";
constexpr auto kMaxU64 = std::numeric_limits<std::uint64_t>::max();

TEST(InvitationFlow, ProcessableAndActiveMatrix) {
  struct Case {
    const char* status;
    const char* local;
    std::optional<std::string> retry;
    bool processable;
    bool active;
  };
  const Case cases[] = {
      {"pending", "", std::nullopt, true, true},
      {"pending", "queued", std::nullopt, true, true},
      {"pending", "queued", kLater, true, true},  // only failed and deferred wait
      {"pending", "failed", std::nullopt, true, true},
      {"pending", "failed", kBadTime, true, true},
      {"pending", "failed", kNow, true, true},
      {"pending", "failed", kLater, false, true},
      {"pending", "deferred", kNow, true, true},
      {"pending", "deferred", kBadTime, true, true},
      {"pending", "deferred", kLater, false, false},
      {"pending", "skipped", std::nullopt, false, false},
      {"pending", "completed", std::nullopt, false, true},
      {"pending", "expired", std::nullopt, false, true},
      {"pending", "cancelled", std::nullopt, false, true},
      {"pending", "Queued", std::nullopt, false, true},
      {"pending", "claiming", std::nullopt, false, true},
      {"pending", "generating", std::nullopt, false, true},
      {"pending", "submitting", std::nullopt, false, true},
      {"processing", "claiming", std::nullopt, false, true},
      {"completed", "submitting", std::nullopt, false, true},
      {"processing", "queued", std::nullopt, false, false},
      {"completed", "completed", std::nullopt, false, false},
      {"expired", "failed", std::nullopt, false, false},
      {"Pending", "queued", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    const auto item = invitation_item("i", c.status, c.local, c.retry);
    EXPECT_EQ(invitation_is_processable_item(item, at(kNow)), c.processable) << c.status << "/" << c.local;
    EXPECT_EQ(invitation_is_active_runtime_item(item, at(kNow)), c.active) << c.status << "/" << c.local;
  }
}

TEST(InvitationFlow, StatusPredicatesAndLabels) {
  struct Case {
    const char* local;
    bool terminal;
    const char* label;
  };
  const Case cases[] = {
      {"", false, "待处理"},           {"queued", false, "待处理"},     {"claiming", false, "认领中"},
      {"generating", false, "生成中"}, {"submitting", false, "提交中"}, {"completed", true, "已完成"},
      {"failed", true, "等待重试"},    {"expired", true, "已过期"},     {"cancelled", true, "已取消"},
      {"skipped", true, "已跳过"},     {"deferred", false, "已暂缓"},   {"Failed", false, "待处理"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invitation_is_terminal_local_status(c.local), c.terminal) << c.local;
    EXPECT_EQ(invitation_local_status_display_label(c.local), c.label) << c.local;
  }
  for (const char* s : {"pending", "processing"}) EXPECT_TRUE(invitation_remote_status_is_processable(s));
  for (const char* s : {"completed", "expired", "Pending", ""})
    EXPECT_FALSE(invitation_remote_status_is_processable(s));
}

TEST(InvitationFlow, VisibleAndPendingCounts) {
  InvitationAnswerFlowState state;
  state.items = {invitation_item("a", "pending", "completed"), invitation_item("b", "processing", "generating"),
                 invitation_item("c", "expired", "failed"), invitation_item("d", "pending", "skipped"),
                 invitation_item("e", "pending", "deferred", kLater)};
  EXPECT_EQ(invitation_current_visible_item_count(state), 4u);
  invitation_recalculate_pending_count_at(state, at(kNow));
  EXPECT_EQ(state.pending_count, 2u);
  invitation_recalculate_pending_count_at(state, at(kLater));
  EXPECT_EQ(state.pending_count, 3u);
}

class InvitationProcessorTest : public ::testing::Test {
 protected:
  InMemoryFlowStateStore store;
  InvitationProcessor<InMemoryFlowStateStore> processor{store};

  void set_items(std::vector<InvitationAnswerTaskItem> items) {
    InvitationAnswerFlowState state;
    state.items = std::move(items);
    state.last_error = "旧错误";
    store.set_invitation(std::move(state));
  }
};

TEST_F(InvitationProcessorTest, ProcessNextItemTakesTheFirstProcessable) {
  auto retried = invitation_item("b", "pending", "failed", "2026-03-01T11:59:00+00:00");
  retried.last_error = "上次失败";
  retried.question_title = "  第二题 ";
  set_items({invitation_item("a", "pending", "completed"), retried, invitation_item("c", "pending", "queued")});

  auto next = processor.process_next_item(at(kNow));
  ASSERT_TRUE(next) << next.error();
  ASSERT_TRUE(next->item);
  EXPECT_EQ(*next->item, retried);  // as it was before the step

  const auto saved = store.invitation();
  EXPECT_EQ(next->state, saved);
  const auto& taken = saved.items[1];
  EXPECT_EQ(taken.local_status, "claiming");
  EXPECT_EQ(taken.last_error, std::nullopt);
  EXPECT_EQ(taken.next_retry_at, std::nullopt);
  EXPECT_EQ(saved.items[0], invitation_item("a", "pending", "completed"));
  EXPECT_EQ(saved.active_invitation_id, "b");
  EXPECT_EQ(saved.active_question_title, "  第二题 ");
  EXPECT_EQ(saved.metrics.last_processing_started_at, kNow);
  EXPECT_EQ(saved.last_error, std::nullopt);
  EXPECT_EQ(saved.pending_count, 3u);  // a still counts: the platform lists it as pending
  ASSERT_EQ(saved.activities.size(), 1u);
  const auto& entry = saved.activities.front();
  EXPECT_EQ(entry.kind, "processing-started");
  EXPECT_EQ(entry.level, "info");
  EXPECT_EQ(entry.message, "开始自动处理邀请，当前阶段：认领中");
  EXPECT_EQ(entry.invitation_id, "b");
  EXPECT_EQ(entry.question_title, "第二题");
}

TEST_F(InvitationProcessorTest, ProcessNextItemSavesWhenIdle) {
  struct Case {
    bool paused;
    std::vector<InvitationAnswerTaskItem> items;
    std::uint64_t pending;
  };
  const Case cases[] = {
      {true, {invitation_item("a", "pending", "queued")}, 1},
      {false, {invitation_item("a", "pending", "failed", kLater), invitation_item("b", "processing", "claiming")}, 2},
      {false, {}, 0},
  };
  for (const auto& c : cases) {
    InvitationAnswerFlowState state;
    state.automation_paused = c.paused;
    state.items = c.items;
    state.pending_count = 99;
    state.last_error = "保留";
    store.set_invitation(state);
    const int saves = store.saves();

    auto next = processor.process_next_item(at(kNow));
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->item);
    EXPECT_EQ(store.saves(), saves + 1);
    state.pending_count = c.pending;
    EXPECT_EQ(store.invitation(), state);  // nothing else changed, no activity
  }
}

TEST_F(InvitationProcessorTest, FailedRetryBecomesProcessableAtItsTime) {
  set_items({invitation_item("a", "pending", "failed", kLater)});
  EXPECT_FALSE(processor.process_next_item(at(kNow))->item);
  EXPECT_TRUE(processor.process_next_item(at(kLater))->item);
}

TEST_F(InvitationProcessorTest, StoreErrorsComeBackUnchanged) {
  set_items({invitation_item("a", "pending", "queued")});
  const auto before = store.invitation();

  store.fail_next_load("读取失败");
  EXPECT_EQ(processor.process_next_item(at(kNow)).error(), "读取失败");
  store.fail_next_save("写入失败");
  EXPECT_EQ(processor.mark_submitting("a").error(), "写入失败");
  store.fail_next_save("写入失败");
  EXPECT_EQ(processor.process_next_item(at(kNow)).error(), "写入失败");
  EXPECT_EQ(store.invitation(), before);
  EXPECT_EQ(store.saves(), 0);
}

TEST_F(InvitationProcessorTest, HappyPath) {
  set_items({invitation_item("a", "pending", "")});
  ASSERT_TRUE(processor.process_next_item(at(kNow)));

  auto claimed = processor.mark_claim_succeeded("a", std::string("标题"), "processing",
                                                std::string("2026-03-01T12:10:00+00:00"), at(kNow));
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->items[0].local_status, "generating");
  EXPECT_EQ(claimed->items[0].status, "processing");
  EXPECT_EQ(claimed->items[0].claim_expires_at, "2026-03-01T12:10:00+00:00");
  EXPECT_EQ(claimed->activities.front().kind, "claim-succeeded");
  EXPECT_EQ(claimed->activities.front().message, "认领成功，开始加载上下文并生成回答");

  auto submitting = processor.mark_submitting("a");
  ASSERT_TRUE(submitting);
  EXPECT_EQ(submitting->items[0].local_status, "submitting");
  EXPECT_EQ(submitting->activities.size(), claimed->activities.size());

  const SubmitSuccessResult result{"published", "回答", "已发布", "ans-1", std::nullopt, "2026-03-01T12:00:09+00:00"};
  auto done = processor.mark_submit_succeeded("a", std::string("标题"), result, 9000, at(kLater));
  ASSERT_TRUE(done);
  const auto& item = done->items[0];
  EXPECT_EQ(item.status, "completed");
  EXPECT_EQ(item.local_status, "completed");
  EXPECT_EQ(item.answer_id, "ans-1");
  EXPECT_EQ(item.answer_status, "published");
  EXPECT_EQ(item.answer_content, "回答");
  EXPECT_EQ(item.answer_published_at, "2026-03-01T12:00:09+00:00");
  EXPECT_EQ(item.last_processed_at, kLater);
  EXPECT_EQ(done->metrics.processed_count, 1u);
  EXPECT_EQ(done->metrics.completed_count, 1u);
  EXPECT_EQ(done->metrics.last_processing_duration_ms, 9000u);
  EXPECT_EQ(done->metrics.last_processing_finished_at, kLater);
  EXPECT_EQ(done->active_invitation_id, std::nullopt);
  EXPECT_EQ(done->activities.front().kind, "submit-succeeded");
  EXPECT_EQ(done->activities.front().level, "success");
  EXPECT_EQ(done->activities.front().message, "回答已提交成功，当前结果：已发布");
  EXPECT_EQ(done->pending_count, 1u);  // outcomes leave the count to the next step or merge
  EXPECT_EQ(*done, store.invitation());
}

TEST_F(InvitationProcessorTest, RateLimitedFailure) {
  set_items({invitation_item("a", "pending", "claiming")});
  auto failed = processor.mark_failed("a", "pending", 2, "429 Too Many Requests",
                                      ProcessingMetricKind::RetryableFailure, true, 1200, at(kNow));
  ASSERT_TRUE(failed);
  ASSERT_EQ(failed->activities.size(), 2u);
  EXPECT_EQ(failed->activities[0].kind, "processing-failed");
  EXPECT_EQ(failed->activities[0].level, "warn");
  EXPECT_EQ(failed->activities[0].message, "429 Too Many Requests");
  EXPECT_EQ(failed->activities[0].question_title, "问题 a");
  EXPECT_EQ(failed->activities[1].kind, "rate-limited");
  EXPECT_EQ(failed->last_error, "触发限流冷却，预计 15 秒后恢复自动处理：429 Too Many Requests");
  EXPECT_EQ(failed->cooldown_until, "2026-03-01T12:00:15+00:00");
  EXPECT_EQ(failed->metrics.rate_limited_count, 1u);
  EXPECT_EQ(failed->metrics.retryable_failure_count, 1u);
  const auto& item = failed->items[0];
  EXPECT_EQ(item.local_status, "failed");
  EXPECT_EQ(item.attempt_count, 2);
  EXPECT_EQ(item.last_error, "429 Too Many Requests");
  EXPECT_EQ(item.next_retry_at, "2026-03-01T12:00:30+00:00");

  // An ordinary failure afterwards ends the cool-down and shows its own text.
  auto again = processor.mark_failed("a", "expired", 3, "已过期", ProcessingMetricKind::TerminalFailure, false,
                                     std::nullopt, at(kLater));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->activities[0].kind, "processing-failed");
  EXPECT_EQ(again->activities[0].level, "error");
  EXPECT_EQ(again->activities[1].kind, "rate-limit-cleared");
  EXPECT_EQ(again->last_error, "已过期");
  EXPECT_EQ(again->cooldown_until, std::nullopt);
  EXPECT_EQ(again->rate_limit_streak, 0u);
  EXPECT_EQ(again->items[0].next_retry_at, std::nullopt);
  EXPECT_EQ(again->items[0].status, "expired");
  EXPECT_EQ(again->metrics.terminal_failure_count, 1u);
  EXPECT_EQ(again->metrics.processed_count, 2u);
  EXPECT_EQ(again->metrics.last_processing_duration_ms, std::nullopt);
}

TEST(InvitationTransitions, RetryTimesOfFailures) {
  struct Case {
    std::int32_t attempt;
    ProcessingMetricKind kind;
    std::optional<std::string> retry;
  };
  const Case cases[] = {
      {1, ProcessingMetricKind::RetryableFailure, "2026-03-01T12:00:15+00:00"},
      {3, ProcessingMetricKind::RetryableFailure, "2026-03-01T12:01:00+00:00"},
      {4, ProcessingMetricKind::RetryableFailure, "2026-03-01T12:01:30+00:00"},
      {9, ProcessingMetricKind::RetryableFailure, "2026-03-01T12:01:30+00:00"},
      {1, ProcessingMetricKind::TerminalFailure, std::nullopt},
  };
  for (const auto& c : cases) {
    InvitationAnswerFlowState state;
    state.items = {invitation_item("a", "pending", "generating", kLater)};
    invitation_mark_item_failed_local_at(state, "a", "pending", c.attempt, "e", c.kind, false, std::nullopt, at(kNow),
                                         15, 90, 15, 300, 30);
    EXPECT_EQ(state.items[0].next_retry_at, c.retry) << c.attempt;
  }
}

TEST(InvitationTransitions, UnknownIdsStillCountAndLog) {
  InvitationAnswerFlowState state;
  state.items = {invitation_item("a", "pending", "generating")};
  const auto items = state.items;
  state.active_invitation_id = "x";
  invitation_mark_claim_succeeded_at(state, "x", std::nullopt, "processing", std::nullopt, at(kNow), 30);
  invitation_mark_item_failed_local_at(state, "x", "pending", 1, "失败", ProcessingMetricKind::RetryableFailure, false,
                                       std::nullopt, at(kNow), 15, 90, 15, 300, 30);
  invitation_mark_item_reconcile_local_at(state, "x", "completed", "以平台为准", std::nullopt, at(kNow), 30);
  EXPECT_EQ(state.items, items);
  EXPECT_EQ(state.metrics.processed_count, 2u);
  EXPECT_EQ(state.metrics.reconcile_count, 1u);
  EXPECT_EQ(state.active_invitation_id, std::nullopt);
  EXPECT_EQ(state.last_error, "以平台为准");
  ASSERT_EQ(state.activities.size(), 3u);
  EXPECT_EQ(state.activities[0].kind, "processing-reconciled");
  EXPECT_EQ(state.activities[0].question_title, std::nullopt);
  EXPECT_EQ(state.activities[2].kind, "claim-succeeded");
}

TEST(InvitationTransitions, ReconcileRetiresWithoutRetry) {
  InvitationAnswerFlowState state;
  auto item = invitation_item("a", "pending", "generating", kLater);
  item.attempt_count = 4;
  state.items = {item};
  state.cooldown_until = kLater;
  invitation_mark_item_reconcile_local_at(state, "a", "completed", "平台已完成", 10, at(kNow), 30);
  EXPECT_EQ(state.items[0].status, "completed");
  EXPECT_EQ(state.items[0].local_status, "failed");
  EXPECT_EQ(state.items[0].attempt_count, 4);
  EXPECT_EQ(state.items[0].next_retry_at, std::nullopt);
  EXPECT_EQ(state.items[0].last_error, "平台已完成");
  EXPECT_EQ(state.activities[0].level, "warn");
  EXPECT_EQ(state.activities[0].question_title, "问题 a");
  EXPECT_EQ(state.activities[1].kind, "rate-limit-cleared");
}

TEST(InvitationTransitions, SubmitVerified) {
  InvitationAnswerFlowState state;
  auto item = invitation_item("a", "processing", "submitting");
  item.answer_published_at = "2026-02-01T00:00:00+00:00";
  state.items = {item};
  state.last_error = "旧";
  for (bool is_draft : {true, false}) {
    invitation_mark_submit_verified_at(state, "a", std::string("t"), {"内容", "ans", "dr", is_draft}, std::nullopt,
                                       at(kNow), 30);
    const auto& verified = state.items[0];
    EXPECT_EQ(verified.local_status, "completed");
    EXPECT_EQ(verified.answer_status, is_draft ? "draft" : "published");
    EXPECT_EQ(verified.answer_content, "内容");
    EXPECT_EQ(verified.answer_id, "ans");
    EXPECT_EQ(verified.draft_id, "dr");
    EXPECT_EQ(verified.answer_published_at, "2026-02-01T00:00:00+00:00");
    EXPECT_EQ(state.last_error, std::nullopt);
    EXPECT_EQ(state.activities.front().kind, "submit-verified");
    EXPECT_EQ(state.activities.front().message, "提交响应丢失，但服务端已确认邀请完成");
  }
}

TEST(InvitationTransitions, CountersSaturate) {
  InvitationAnswerFlowState state;
  state.metrics = {kMaxU64, kMaxU64, kMaxU64, kMaxU64, kMaxU64, kMaxU64, std::nullopt, std::nullopt, std::nullopt};
  for (auto kind : {ProcessingMetricKind::Completed, ProcessingMetricKind::RetryableFailure,
                    ProcessingMetricKind::TerminalFailure, ProcessingMetricKind::Reconciled}) {
    invitation_record_processing_metrics_at(state, kind, kMaxU64, at(kNow));
  }
  EXPECT_EQ(state.metrics.processed_count, kMaxU64);
  EXPECT_EQ(state.metrics.completed_count, kMaxU64);
  EXPECT_EQ(state.metrics.retryable_failure_count, kMaxU64);
  EXPECT_EQ(state.metrics.terminal_failure_count, kMaxU64);
  EXPECT_EQ(state.metrics.reconcile_count, kMaxU64);
  EXPECT_EQ(state.metrics.last_processing_duration_ms, kMaxU64);
}

RuntimeSubmitInvitationPayload payload_with(std::optional<RuntimeAnswerDetail> answer,
                                            std::optional<RuntimeDraftDetail> draft,
                                            std::optional<std::string> answer_id = std::nullopt,
                                            std::optional<std::string> draft_id = std::nullopt) {
  RuntimeSubmitInvitationPayload payload;
  payload.invitation.answer_id = std::move(answer_id);
  payload.invitation.draft_id = std::move(draft_id);
  payload.answer = std::move(answer);
  payload.draft = std::move(draft);
  return payload;
}

TEST(ResolveSubmitSuccess, Table) {
  struct Case {
    RuntimeSubmitInvitationPayload payload;
    SubmitSuccessResult expected;
  };
  const Case cases[] = {
      {payload_with(RuntimeAnswerDetail{"a1", " 内容 ", "published", "2026-03-01T00:00:00Z"}, std::nullopt),
       {"published", " 内容 ", "已发布", "a1", std::nullopt, "2026-03-01T00:00:00Z"}},
      {payload_with(RuntimeAnswerDetail{"a1", "c", "draft", std::nullopt}, std::nullopt, "inv-ans"),
       {"draft", "c", "待人工审阅草稿", "inv-ans", std::nullopt, std::nullopt}},
      {payload_with(RuntimeAnswerDetail{"a1", "c", "pending_review", std::nullopt},
                    RuntimeDraftDetail{"d1", "x", "draft"}),
       {"pending_review", "c", "已发布", "a1", std::nullopt, std::nullopt}},
      {payload_with(std::nullopt, RuntimeDraftDetail{"d1", " \n草稿\u3000", "published"}),
       {"published", "草稿", "待人工审阅草稿", std::nullopt, "d1", std::nullopt}},
      {payload_with(std::nullopt, RuntimeDraftDetail{"d1", "   ", "active"}, std::nullopt, "inv-draft"),
       {"draft", "生成的回答", "待人工审阅草稿", std::nullopt, "inv-draft", std::nullopt}},
  };
  for (const auto& c : cases) {
    auto result = resolve_submit_success(c.payload, "  生成的回答\n");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, c.expected) << c.expected.content;
  }
  EXPECT_EQ(resolve_submit_success(payload_with(std::nullopt, std::nullopt), "x").error(),
            "提交回答成功但响应中既没有 answer 也没有 draft");
}

}  // namespace
