/*
 * Covers the draft flow at two levels: the free functions that judge and change a state in memory,
 * and DraftProcessor, which loads a state, applies such a change and saves it. A task goes from
 * picked ("claiming") through "generating" and "submitting" to completed or failed, and the tests
 * check the item, the active ids, the metrics and the activities along that path. The store is in
 * memory and can be told to fail its next load or save, which shows what survives an error.
 */
#include "engine/draft_flow.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/tests/engine/state_machines/flow_test_support.hpp"
#include "core/tests/engine/support/in_memory_flow_state_store.hpp"
#include "engine/draft_processor.hpp"

namespace {

using namespace kestro::core;
using kestro::testing::at;
using kestro::testing::draft_item;
using kestro::testing::InMemoryFlowStateStore;

constexpr auto kNow = "2026-03-01T12:00:00+00:00";
// Thirty seconds after kNow, so a retry time set to it is not yet due.
constexpr auto kLater = "2026-03-01T12:00:30+00:00";

// Processable means the task may be picked now; counted means it belongs in pending_count.
// In-flight tasks (claiming, generating, submitting) are counted but can't be picked again, and a
// failed task waiting for its retry is neither.
TEST(DraftFlow, ProcessableAndPendingMatrix) {
  struct Case {
    const char* status;
    const char* local;
    std::optional<std::string> retry;
    bool processable;
    bool counted;
  };
  // A retry time holds back only a "failed" task: "deferred" with the same later time can be
  // picked. A failed task is due when the time is missing, unreadable or exactly now. Unknown
  // local states count as processable, so a new local state that must not be picked needs its own
  // rule.
  const Case cases[] = {
      {"pending", "", std::nullopt, true, true},
      {"pending", "queued", std::nullopt, true, true},
      {"pending", "skipped", std::nullopt, true, true},
      {"pending", "deferred", kLater, true, true},
      {"pending", "expired", std::nullopt, true, true},
      {"pending", "whatever", std::nullopt, true, true},
      {"pending", "failed", std::nullopt, true, true},
      {"pending", "failed", "not a time", true, true},
      {"pending", "failed", kNow, true, true},
      {"pending", "failed", kLater, false, false},
      {"pending", "completed", std::nullopt, false, false},
      {"pending", "cancelled", std::nullopt, false, false},
      {"pending", "claiming", std::nullopt, false, true},
      {"pending", "generating", std::nullopt, false, true},
      {"processing", "submitting", std::nullopt, false, true},
      {"processing", "queued", std::nullopt, false, false},
      {"completed", "completed", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    const auto item = draft_item("t", c.status, c.local, c.retry);
    EXPECT_EQ(draft_is_processable_item(item, at(kNow)), c.processable) << c.status << "/" << c.local;
    DraftRevisionFlowState state;
    // The same item twice makes the count 2 or 0, which shows that the function adds up items and
    // doesn't merge equal ids.
    state.items = {item, item};
    draft_recalculate_pending_count_at(state, at(kNow));
    EXPECT_EQ(state.pending_count, c.counted ? 2u : 0u) << c.status << "/" << c.local;
  }
}

// A draft accepts a task only while "active" and when its current task is either unset or this
// very task; "t2" holding the draft shuts out "t1". The comparison is case-sensitive, so "Active"
// is refused.
TEST(DraftFlow, RemoteStatus) {
  EXPECT_TRUE(draft_remote_status_is_processable("active", std::nullopt, "t1"));
  EXPECT_TRUE(draft_remote_status_is_processable("active", std::string("t1"), "t1"));
  EXPECT_FALSE(draft_remote_status_is_processable("active", std::string("t2"), "t1"));
  EXPECT_FALSE(draft_remote_status_is_processable("published", std::nullopt, "t1"));
  EXPECT_FALSE(draft_remote_status_is_processable("Active", std::nullopt, "t1"));
  for (const char* s : {"pending", "processing"}) EXPECT_TRUE(draft_task_status_is_processable(s));
  for (const char* s : {"completed", "failed", ""}) EXPECT_FALSE(draft_task_status_is_processable(s));
}

class DraftProcessorTest : public ::testing::Test {
 protected:
  // The processor is built over the store, so the store has to be declared first.
  InMemoryFlowStateStore store;
  DraftProcessor<InMemoryFlowStateStore> processor{store};

  // Starts with an old error in the state, so a test can see whether a step clears it. The pending
  // count is not computed here; it stays at its default until a transition recalculates it.
  void set_items(std::vector<DraftRevisionTaskItem> items) {
    DraftRevisionFlowState state;
    state.items = std::move(items);
    state.last_error = "旧错误";
    store.set_draft(std::move(state));
  }
};

TEST_F(DraftProcessorTest, ProcessNextItemTakesSkippedTasksWithoutActivity) {
  // Task a comes first but waits until kLater, so the pick must pass over it. Task b has an
  // unreadable retry time, which counts as due.
  auto retried = draft_item("b", "pending", "failed", "not a time");
  retried.last_error = "上次失败";
  set_items({draft_item("a", "pending", "failed", kLater), retried});

  auto next = processor.process_next_item(at(kNow));
  ASSERT_TRUE(next);
  ASSERT_TRUE(next->item);
  // The returned item is the task as it was before the pick, with its old error and status
  // "failed", while the saved state already shows "claiming". Callers that need the new local
  // status must read it from the state.
  EXPECT_EQ(*next->item, retried);
  const auto saved = store.draft();
  EXPECT_EQ(next->state, saved);
  EXPECT_EQ(saved.items[1].local_status, "claiming");
  EXPECT_EQ(saved.items[1].next_retry_at, std::nullopt);
  EXPECT_EQ(saved.items[1].last_error, std::nullopt);
  // Picking also sets the active ids and title and clears the old errors of both the item and the
  // flow, but writes no activity.
  EXPECT_EQ(saved.active_task_id, "b");
  EXPECT_EQ(saved.active_draft_id, "d-b");
  EXPECT_EQ(saved.active_question_title, "问题 b");
  EXPECT_EQ(saved.metrics.last_processing_started_at, kNow);
  EXPECT_EQ(saved.last_error, std::nullopt);
  EXPECT_EQ(saved.pending_count, 1u);  // a waits for its retry time and does not count
  EXPECT_TRUE(saved.activities.empty());

  set_items({draft_item("s", "pending", "skipped")});
  next = processor.process_next_item(at(kNow));
  ASSERT_TRUE(next && next->item);
  EXPECT_EQ(next->item->id, "s");
}

// A paused flow picks nothing although task a is ready, yet it still saves once, because the
// pending count is recalculated from 0 to 1. An empty pick is a success without an item, not an
// error.
TEST_F(DraftProcessorTest, ProcessNextItemSavesWhenIdleOrPaused) {
  DraftRevisionFlowState state;
  state.automation_paused = true;
  state.items = {draft_item("a", "pending", "queued")};
  store.set_draft(state);
  auto next = processor.process_next_item(at(kNow));
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->item);
  EXPECT_EQ(store.saves(), 1);
  state.pending_count = 1;
  EXPECT_EQ(store.draft(), state);

  // Store errors come back with their own text. After the failed save and the failed load the
  // stored state is unchanged, so a failed step leaves no half-applied change behind.
  store.fail_next_save("写入失败");
  EXPECT_EQ(processor.process_next_item(at(kNow)).error(), "写入失败");
  store.fail_next_load("读取失败");
  EXPECT_EQ(processor.mark_completed("a", std::nullopt, std::nullopt, at(kNow)).error(), "读取失败");
  EXPECT_EQ(store.draft(), state);
}

// A successful claim takes the platform's status and claim expiry and moves the local status to
// "generating", but leaves next_retry_at alone. Marking as submitting adds no activity either.
TEST_F(DraftProcessorTest, ClaimKeepsRetryTimeAndSubmitting) {
  set_items({draft_item("a", "pending", "claiming", kLater)});
  auto claimed = processor.mark_claim_succeeded("a", "processing", std::string("2026-03-01T12:10:00+00:00"));
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->items[0].local_status, "generating");
  EXPECT_EQ(claimed->items[0].status, "processing");
  EXPECT_EQ(claimed->items[0].next_retry_at, kLater);
  EXPECT_EQ(claimed->items[0].claim_expires_at, "2026-03-01T12:10:00+00:00");
  auto submitting = processor.mark_submitting("a");
  ASSERT_TRUE(submitting);
  EXPECT_EQ(submitting->items[0].local_status, "submitting");
  EXPECT_TRUE(submitting->activities.empty());
}

// On attempt 2 a retryable failure returns the task to "pending" with a retry 20 seconds after
// now. A terminal one sets "failed" and no retry time. Both have the local status "failed", so the
// remote status and the retry time tell them apart.
TEST_F(DraftProcessorTest, Failures) {
  struct Case {
    bool retryable;
    const char* status;
    std::optional<std::string> retry;
    const char* kind;
    const char* level;
  };
  const Case cases[] = {
      {true, "pending", "2026-03-01T12:00:20+00:00", "fail-requeue", "warn"},
      {false, "failed", std::nullopt, "fail-terminal", "error"},
  };
  for (const auto& c : cases) {
    set_items({draft_item("a", "processing", "generating"), draft_item("b", "pending", "queued")});
    auto failed = processor.mark_failed("a", "模型超时", c.retryable, 2, 500, at(kNow));
    ASSERT_TRUE(failed);
    const auto& item = failed->items[0];
    EXPECT_EQ(item.status, c.status);
    EXPECT_EQ(item.local_status, "failed");
    EXPECT_EQ(item.attempt_count, 2);
    EXPECT_EQ(item.last_error, "模型超时");
    EXPECT_EQ(item.next_retry_at, c.retry);
    EXPECT_EQ(item.last_processed_at, kNow);
    // Task a drops out in both cases, once because its retry lies ahead and once because its
    // remote status is no longer pending.
    EXPECT_EQ(failed->pending_count, 1u);  // recomputed: only b
    EXPECT_EQ(failed->last_error, "模型超时");
    EXPECT_EQ(failed->metrics.retryable_failure_count, c.retryable ? 1u : 0u);
    EXPECT_EQ(failed->metrics.terminal_failure_count, c.retryable ? 0u : 1u);
    ASSERT_EQ(failed->activities.size(), 1u);
    EXPECT_EQ(failed->activities[0].kind, c.kind);
    EXPECT_EQ(failed->activities[0].level, c.level);
    EXPECT_EQ(failed->activities[0].invitation_id, "a");
    EXPECT_EQ(failed->activities[0].question_title, std::nullopt);
  }
}

// Completion of an id that is not in the list leaves the items alone but still counts as processed
// and completed, clears the active ids and the error, and logs an activity. The title is stored
// with its spaces, as the draft log does.
TEST_F(DraftProcessorTest, CompletedForAnUnknownTask) {
  set_items({draft_item("a", "pending", "queued")});
  DraftRevisionFlowState state = store.draft();
  state.active_task_id = "zz";
  state.active_draft_id = "dz";
  store.set_draft(state);
  auto done = processor.mark_completed("zz", std::string(" 标题 "), 10, at(kNow));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->items, state.items);
  EXPECT_EQ(done->metrics.processed_count, 1u);
  EXPECT_EQ(done->metrics.completed_count, 1u);
  EXPECT_EQ(done->active_task_id, std::nullopt);
  EXPECT_EQ(done->active_draft_id, std::nullopt);
  EXPECT_EQ(done->last_error, std::nullopt);
  EXPECT_EQ(done->pending_count, 1u);
  ASSERT_EQ(done->activities.size(), 1u);
  EXPECT_EQ(done->activities[0].kind, "submit-succeeded");
  EXPECT_EQ(done->activities[0].message, "草稿任务处理完成，已提交新的完整回答");
  EXPECT_EQ(done->activities[0].question_title, " 标题 ");
}

// The counters start at the largest 64-bit value and must stay there after one completion, one
// retryable and one terminal failure; wrapping would show them as 0.
TEST(DraftTransitions, CompletedItemAndSaturation) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  DraftRevisionFlowState state;
  state.items = {draft_item("a", "processing", "submitting", kLater)};
  state.metrics = {kMax, kMax, kMax, kMax, std::nullopt, std::nullopt, std::nullopt};
  draft_mark_item_completed_at(state, "a", std::nullopt, std::nullopt, at(kNow), 30);
  draft_mark_item_failed_local_at(state, "a", "e", true, 1, std::nullopt, at(kNow), 10, 60, 30);
  draft_mark_item_failed_local_at(state, "a", "e", false, 1, std::nullopt, at(kNow), 10, 60, 30);
  EXPECT_EQ(state.metrics.processed_count, kMax);
  EXPECT_EQ(state.metrics.completed_count, kMax);
  EXPECT_EQ(state.metrics.retryable_failure_count, kMax);
  EXPECT_EQ(state.metrics.terminal_failure_count, kMax);

  // A fresh state is needed because the failures above have changed the first item. Completing
  // sets both statuses and removes the leftover retry time.
  DraftRevisionFlowState fresh;
  fresh.items = {draft_item("a", "processing", "submitting", kLater)};
  draft_mark_item_completed_at(fresh, "a", std::nullopt, std::nullopt, at(kNow), 30);
  EXPECT_EQ(fresh.items[0].status, "completed");
  EXPECT_EQ(fresh.items[0].local_status, "completed");
  EXPECT_EQ(fresh.items[0].next_retry_at, std::nullopt);
  EXPECT_EQ(fresh.items[0].last_processed_at, kNow);
}

}  // namespace
