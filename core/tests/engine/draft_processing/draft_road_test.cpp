// One draft-revision task through the engine's processing against the fake platform and model.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../road_support/processing_fixture.hpp"

namespace kestro::core::testing {
namespace {

using namespace std::chrono_literals;
using kestro::testing::FakeDraftMessage;

// Adds to the shared fixture a way to empty the local draft flow, so that tests looping over cases
// can give each case a queue with just its own task.
class DraftRoadTest : public ProcessingFixture {
 protected:
  // Saves an empty state over the current one. Without it, an item from an earlier case, such as a
  // task-1 waiting for its retry, could still be there when task-2 is processed. A failed
  // assertion leaves only this method, not the calling test.
  void forget_local_items() { ASSERT_TRUE(store.save_draft_revision_flow_state({})); }
};

// Of the four history rows two are kept: the system row and the blank one are dropped. The kept
// texts and the feedback are trimmed, so "  第一版  " is sent as "第一版".
TEST_F(DraftRoadTest, AFeedbackTaskSendsTheKeptHistoryAndTheFeedbackThenSubmits) {
  seed_draft_task({.id = "task-1",
                   .type = "feedback",
                   .input_content = "  请更简洁  ",
                   .message_history = {{"user", "text", "问题"},
                                       {"system", "text", "忽略"},
                                       {"assistant", "text", "  第一版  "},
                                       {"user", "text", "   "}}});
  auto outcome = process_next_draft_task();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, DraftProcessingOutcome::completed());
  // A queued task is claimed first and its detail read afterwards; a retry, tested further down,
  // reads the detail before it claims.
  EXPECT_EQ(platform_lines(), (std::vector<std::string>{"POST /draft-tasks/task-1/claim", "GET /draft-tasks/task-1",
                                                        "POST /draft-tasks/task-1/submit"}));
  ASSERT_EQ(model.requests().size(), 1u);
  auto sent = nlohmann::json::parse(model.requests()[0].body)["messages"];
  ASSERT_EQ(sent.size(), 4u);  // the system prompt, then the kept history and the feedback
  EXPECT_EQ(sent[1], (nlohmann::json{{"role", "user"}, {"content", "问题"}}));
  EXPECT_EQ(sent[2], (nlohmann::json{{"role", "assistant"}, {"content", "第一版"}}));
  EXPECT_EQ(sent[3], (nlohmann::json{{"role", "user"}, {"content", "请更简洁"}}));

  auto submitted = nlohmann::json::parse(platform.requests()[2].body);
  // Index 2 is the submit, third of the platform requests checked above. The key joins the task id
  // and the device id, so sending the same result again from this device carries the same key.
  EXPECT_EQ(submitted, (nlohmann::json{{"content", "模型的回答"},
                                       {"device_id", kDeviceId},
                                       {"idempotency_key", "draft-task:task-1:desktop-device-1"},
                                       {"model_used", "custom:m-1"}}));
  EXPECT_EQ(local_draft_task("task-1").local_status, "completed");
  EXPECT_EQ(draft_snapshots.size(), 3u);
  EXPECT_TRUE(info_lines.empty());
}

TEST_F(DraftRoadTest, ASubmitAnsweredWithoutDataCompletes) {
  seed_draft_task({.id = "task-1"});
  // The reply reports success but has no `data` member, so completion must rest on the success
  // alone.
  platform.fault_next("POST", "/draft-tasks/*/submit", Fault::replace(Reply::json(200, R"({"success":true})")));
  auto outcome = process_next_draft_task();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, DraftProcessingOutcome::completed());
}

TEST_F(DraftRoadTest, ARetryWhoseDraftWorksOnAnotherTaskFailsWithoutAClaim) {
  // The stored status "failed" makes this a retry, which checks the detail before claiming. The
  // draft names task-9 as its current task, so task-1 may not take it, even though the text shows
  // the draft is still "active".
  seed_draft_task({.id = "task-1", .current_task_id = "task-9"}, "failed", 2);
  auto outcome = process_next_draft_task();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, DraftProcessingOutcome::failed("重试前校验发现草稿任务远端状态已变更：active",
                                                     "preflight-reconcile", false, true));
  EXPECT_EQ(platform_lines(), std::vector<std::string>{"GET /draft-tasks/task-1"});
  auto item = local_draft_task("task-1");
  EXPECT_EQ(item.status, "failed");
  // A refusal by the check is not counted as an attempt: the 2 stays 2, and no further retry is
  // scheduled.
  EXPECT_EQ(item.attempt_count, 2);
  EXPECT_EQ(item.next_retry_at, std::nullopt);
}

TEST_F(DraftRoadTest, ARetryOfAFreeActiveDraftIsClaimed) {
  seed_draft_task({.id = "task-1"}, "failed", 1);
  auto outcome = process_next_draft_task();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, DraftProcessingOutcome::completed());
  // Index 0 is the retry's check of the detail. With no other current task on the draft the check
  // passes and the claim follows.
  EXPECT_EQ(platform_lines().at(1), "POST /draft-tasks/task-1/claim");
}

TEST_F(DraftRoadTest, AnUnsupportedTypeIsTerminalAndReported) {
  seed_draft_task({.id = "task-1", .type = "translate"});
  auto outcome = process_next_draft_task();
  ASSERT_TRUE(outcome) << outcome.error();
  // The type is rejected while the messages are being built, so the model is never called. Trying
  // again would not change the type, hence the terminal outcome and a report marked as not
  // retryable.
  EXPECT_EQ(*outcome, DraftProcessingOutcome::failed("构造草稿消息协议失败: 不支持的草稿任务类型: translate",
                                                     "fail-terminal", false, true));
  ASSERT_EQ(platform.failure_reports().size(), 1u);
  EXPECT_FALSE(platform.failure_reports()[0].retryable);
  EXPECT_TRUE(model.requests().empty());
  EXPECT_EQ(local_draft_task("task-1").status, "failed");
}

TEST_F(DraftRoadTest, ClaimFailures) {
  struct Case {
    int status;
    std::int32_t stored_attempts;
    DraftProcessingOutcome outcome;
    std::int32_t attempts_after;
  };
  // 403 and 409 both mean another device has the task: no retry, and the attempt count stays as it
  // was (1 stays 1, 0 stays 0). A 500 counts and is queued again: 6 becomes 7, past the count at
  // which failures after a claim become terminal.
  const Case cases[] = {
      {403, 1, DraftProcessingOutcome::failed("草稿任务已被其他设备接管", "claim-conflict", false, true), 1},
      {409, 0, DraftProcessingOutcome::failed("草稿任务已被其他设备接管", "claim-conflict", false, true), 0},
      {500, 6, DraftProcessingOutcome::failed("认领草稿任务失败: 忙", "fail-requeue", true, false), 7},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto id = "task-" + std::to_string(++n);
    forget_local_items();
    // A case with stored attempts is seeded as "failed" and so runs as a retry; the one with 0
    // starts as a fresh queued task.
    seed_draft_task({.id = id}, c.stored_attempts > 0 ? "failed" : "queued", c.stored_attempts);
    platform.fail_next("POST", "/draft-tasks/*/claim", c.status, 1, "忙");
    auto outcome = process_next_draft_task();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, c.outcome) << c.status;
    EXPECT_EQ(local_draft_task(id).attempt_count, c.attempts_after) << c.status;
  }
  // Checked after the loop for all three cases: a device that never got the claim has nothing to
  // report about the task.
  EXPECT_TRUE(platform.failure_reports().empty());
}

TEST_F(DraftRoadTest, FailuresAfterTheClaimAreReportedAndRetriedUpToTheLimit) {
  struct Case {
    std::int32_t stored_attempts;
    bool retryable;
    std::optional<std::chrono::seconds> retry_in;
  };
  // The failing run adds one to the stored count. With 2 stored it is the third attempt and waits
  // 40 s, with 3 the fourth and waits 60 s; with 4 it is the fifth, which is terminal and gets no
  // retry time.
  const Case cases[] = {{2, true, 40s}, {3, true, 60s}, {4, false, std::nullopt}};
  int n = 0;
  for (const auto& c : cases) {
    auto id = "task-" + std::to_string(++n);
    forget_local_items();
    seed_draft_task({.id = id}, "queued", c.stored_attempts);
    platform.fail_next("POST", "/draft-tasks/*/submit", 500, 1, "内部错误");
    auto outcome = process_next_draft_task();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome,
              DraftProcessingOutcome::failed("提交草稿任务结果失败: 内部错误",
                                             c.retryable ? "fail-requeue" : "fail-terminal", c.retryable, true));
    // Reports pile up over the cases, so the last one belongs to this case.
    EXPECT_EQ(platform.failure_reports().back().retryable, c.retryable);
    auto item = local_draft_task(id);
    EXPECT_EQ(item.status, c.retryable ? "pending" : "failed");
    // Compared as exact RFC 3339 text, which works only while the fixture's clock stands still
    // between the failure and this line.
    EXPECT_EQ(item.next_retry_at,
              c.retry_in ? std::optional(time::format_rfc3339(clock.now() + *c.retry_in)) : std::nullopt);
  }
}

// A lost submit reply is confirmed from the task's detail, as an invitation's answer is: the task
// is completed without a report when the platform took the result, reported when it did not.
TEST_F(DraftRoadTest, ALostSubmitReplyIsConfirmedFromTheDetail) {
  struct Case {
    Fault fault;
    DraftProcessingOutcome outcome;
    std::size_t results;
  };
  // In the first case the platform stores the result and only the reply is lost; in the second the
  // fault answers in its place and nothing is stored. The second outcome's text is left empty
  // because only the kind and the sync reason are compared.
  const Case cases[] = {
      {Fault::drop(), DraftProcessingOutcome::completed(), 1},
      {Fault::answer(Reply::dropped()), {DraftProcessingOutcome::Kind::Failed, "", "fail-requeue", true, true}, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto id = "task-" + std::to_string(++n);
    forget_local_items();
    seed_draft_task({.id = id});
    platform.fault_next("POST", "/draft-tasks/*/submit", c.fault);
    // Results of earlier cases remain in the list, so only the growth during this case is checked.
    const auto results_before = platform.draft_results().size();
    auto outcome = process_next_draft_task();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->kind, c.outcome.kind) << id;
    EXPECT_EQ(outcome->sync_reason, c.outcome.sync_reason) << id;
    EXPECT_EQ(platform.draft_results().size() - results_before, c.results) << id;
    auto lines = platform_lines();
    // A stored result leaves submit and detail read as the last two lines. Otherwise the failure
    // report follows them, so the submit is third from the end.
    EXPECT_EQ(std::vector<std::string>(lines.end() - (c.results ? 2 : 3), lines.end()).front(),
              "POST /draft-tasks/" + id + "/submit");
    EXPECT_EQ(lines.at(lines.size() - (c.results ? 1 : 2)), "GET /draft-tasks/" + id) << id;
    EXPECT_EQ(local_draft_task(id).local_status, c.results ? "completed" : "failed") << id;
  }
  // One report for the whole test: it comes from the second case, where the detail showed no
  // result.
  EXPECT_EQ(platform.failure_reports().size(), 1u);
}

TEST_F(DraftRoadTest, ARetryCheckThatFailsIsALocalFailure) {
  seed_draft_task({.id = "task-1"}, "failed", 4);
  // The detail read that comes before a retry's claim fails itself. The task ends here without a
  // claim, so the platform gets no failure report.
  platform.fail_next("GET", "/draft-tasks/task-1", 404, 1, "不存在");
  auto outcome = process_next_draft_task();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome,
            DraftProcessingOutcome::failed("重试前校验草稿任务状态失败: 不存在", "fail-terminal", false, false));
  EXPECT_TRUE(platform.failure_reports().empty());
}

}  // namespace
}  // namespace kestro::core::testing
