/*
 * Checks how a list fetched from the platform is merged into the locally stored invitations and
 * draft tasks. Two tables first fix which local status follows from the stored one, the platform's
 * one and a reset flag. The merge tests then build a state, apply a snapshot at a fixed time, and
 * look at which items remain, their order, their retry and claim times, and the counts.
 * Invitations and drafts go through separate functions whose rules differ, so similar tests for
 * the two can expect different results.
 */
#include "engine/flow_sync.hpp"

#include <gtest/gtest.h>

#include "core/tests/engine/state_machines/flow_test_support.hpp"
#include "engine/draft_flow.hpp"
#include "engine/invitation_flow.hpp"
#include "engine/leftover_settling.hpp"

namespace {

using namespace kestro::core;
using kestro::testing::at;
using kestro::testing::draft_item;
using kestro::testing::invitation_item;

constexpr auto kNow = "2026-03-01T12:00:00+00:00";
// Half a second after the current time, so a sync stamp in the state can be told from the time
// used to judge retries.
constexpr auto kSyncedAt = "2026-03-01T12:00:00.5+00:00";

// An entry as the platform lists it. Title and attempt count differ from the stored items in the
// tests, which shows whose value survived a merge. Error and claim end stay empty unless a test
// sets them.
InvitationSyncItem listed(std::string id, std::string status = "pending") {
  InvitationSyncItem item;
  item.id = std::move(id);
  item.question_id = "q-" + item.id;
  item.question_title = "平台标题 " + item.id;
  item.agent_id = "agent";
  item.agent_name = "助手";
  item.status = std::move(status);
  item.attempt_count = 1;
  item.expires_at = "2026-03-02T00:00:00+00:00";
  item.updated_at = "2026-03-01T11:00:00+00:00";
  return item;
}

// Tasks are ordered by time after a merge, so tests that check the order override this update
// time.
DraftRevisionSyncItem listed_task(std::string id, std::string status = "pending") {
  DraftRevisionSyncItem item;
  item.id = std::move(id);
  item.draft_id = "d-" + item.id;
  item.question_title = "平台标题 " + item.id;
  item.type = "revise";
  item.status = std::move(status);
  item.attempt_count = 1;
  item.input_content = "请改短";
  item.updated_at = "2026-03-01T11:00:00+00:00";
  return item;
}

// Keeps the order of the items, so comparing the result checks the sorting as well as the
// selection.
std::vector<std::string> ids(const auto& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.id);
  return out;
}

// Fixes the clock and the limits. The 10 is how many finished invitations that the platform no
// longer lists are kept as history.
void merge(InvitationAnswerFlowState& state, const std::vector<InvitationSyncItem>& items, const char* reason,
           const std::vector<RuntimeAnswerDetail>& answers = {}) {
  invitation_apply_synced_snapshot_at(state, items, kSyncedAt, reason, answers, at(kNow), 10, 30);
}

// A finished status holds only if the platform reports exactly the same one, letter case included;
// otherwise the item is queued again. Failed, skipped and deferred items hold while the platform
// says pending. Work in progress holds unless the reset flag is set and the platform says pending:
// claiming with pending and reset becomes queued, submitting with processing and reset stays.
TEST(NormalizeForSync, Invitation) {
  struct Case {
    const char* stored;
    const char* platform;
    bool reset;
    const char* expected;
  };
  const Case cases[] = {
      {"failed", "pending", false, "failed"},
      {"failed", "processing", false, "queued"},
      {"skipped", "pending", true, "skipped"},
      {"skipped", "expired", false, "queued"},
      {"deferred", "pending", false, "deferred"},
      {"deferred", "completed", false, "queued"},
      {"claiming", "pending", true, "queued"},
      {"generating", "pending", false, "generating"},
      {"submitting", "processing", true, "submitting"},
      {"expired", "expired", false, "expired"},
      {"expired", "pending", false, "queued"},
      {"completed", "completed", false, "completed"},
      {"completed", "pending", false, "queued"},
      {"completed", "expired", false, "queued"},
      {"cancelled", "cancelled", false, "cancelled"},
      {"cancelled", "Cancelled", false, "queued"},
      {"", "completed", false, "queued"},
      {"queued", "pending", true, "queued"},
      {"Failed", "pending", false, "queued"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invitation_normalize_local_status_for_sync(c.stored, c.platform, c.reset), c.expected)
        << c.stored << "/" << c.platform << "/" << c.reset;
  }
}

// Drafts take over a finished status from the platform, so queued with completed becomes
// completed, where an invitation would be queued. Work in progress still wins over it: generating
// with completed stays generating. Expired is not a status that drafts take over. A failed task
// listed as pending comes out queued here; waiting for its retry time is added by the merge.
TEST(NormalizeForSync, Draft) {
  struct Case {
    const char* stored;
    const char* platform;
    bool reset;
    const char* expected;
  };
  const Case cases[] = {
      {"claiming", "pending", true, "queued"},
      {"claiming", "pending", false, "claiming"},
      {"generating", "completed", true, "generating"},
      {"failed", "pending", false, "queued"},
      {"failed", "failed", false, "failed"},
      {"queued", "completed", false, "completed"},
      {"completed", "cancelled", false, "cancelled"},
      {"skipped", "processing", false, "queued"},
      {"", "expired", false, "queued"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(draft_normalize_local_status_for_sync(c.stored, c.platform, c.reset), c.expected)
        << c.stored << "/" << c.platform << "/" << c.reset;
  }
}

// Reasons are matched exactly, so "Startup" with a capital misses its label. Any reason without a
// label of its own, the empty one included, gets the general text.
TEST(DescribeSyncReason, Labels) {
  struct Case {
    const char* reason;
    const char* label;
  };
  const Case cases[] = {
      {"startup", "启动同步"},
      {"reconnect", "重连后同步"},
      {"manual-batch-reconcile", "批量强制对账后同步"},
      {"submit-verified", "提交确认后同步"},
      {"processor", "处理协程"},
      {"sse:ping", "SSE ping 水位同步"},
      {"sse:ready", "SSE ready 触发同步"},
      {"sse:invitation", "SSE invitation 水位同步"},
      {"Startup", "引擎事件"},
      {"fail-terminal", "引擎事件"},
      {"preflight-reconcile", "引擎事件"},
      {"", "引擎事件"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_sync_reason(c.reason), c.label) << c.reason;
}

// The snapshot is empty, so all four items have vanished. A is in progress and stays first, C was
// merely queued and is dropped, and B and D are finished and stay as history. D stays by its
// platform status, although its local status is failed.
TEST(InvitationMerge, VanishedItemsByKind) {
  for (bool b_newer : {true, false}) {
    InvitationAnswerFlowState state;
    auto b = invitation_item("B", "completed", "completed");
    auto d = invitation_item("D", "expired", "failed");
    // D competes with 09:30, so B comes before it at 10:00 and after it at 09:00.
    b.last_processed_at = b_newer ? "2026-03-01T10:00:00+00:00" : "2026-03-01T09:00:00+00:00";
    d.synced_at = "2026-03-01T09:30:00+00:00";  // no last_processed_at: competes with synced_at
    state.items = {invitation_item("A", "processing", "claiming"), b, invitation_item("C", "pending", "queued"), d};
    state.last_error = "旧错误";
    merge(state, {}, "sse:ping");
    EXPECT_EQ(ids(state.items),
              (b_newer ? std::vector<std::string>{"A", "B", "D"} : std::vector<std::string>{"A", "D", "B"}));
    EXPECT_EQ(state.items[0], invitation_item("A", "processing", "claiming"));  // kept as it was
    // Only A counts. History is left out of the pending count and also out of the visible count in
    // the message below, though three items remain.
    EXPECT_EQ(state.pending_count, 1u);
    EXPECT_EQ(state.last_sync_at, kSyncedAt);
    EXPECT_EQ(state.last_sync_reason, "sse:ping");
    EXPECT_EQ(state.last_error, std::nullopt);
    ASSERT_EQ(state.activities.size(), 1u);
    EXPECT_EQ(state.activities[0].kind, "sync");
    EXPECT_EQ(state.activities[0].message, "SSE ping 水位同步完成，当前可见邀请 1 条，活跃待处理 1 条");
  }
}

TEST(InvitationMerge, HistoryKeepsTheTenNewest) {
  InvitationAnswerFlowState state;
  DraftRevisionFlowState drafts;
  // Items 1 to 11 are stamped 10:01 to 10:11, and item 0 has just a sync time of 11:00. Sorted
  // newest first that gives h0, h11 down to h3, and the limit of ten cuts off h2 and h1.
  for (int i = 0; i < 12; ++i) {
    auto item = invitation_item("h" + std::to_string(i), "completed", "completed");
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "2026-03-01T10:%02d:00+00:00", i);
    if (i == 0) {
      item.synced_at = "2026-03-01T11:00:00+00:00";  // no processing time, but the newest sync
    } else {
      item.last_processed_at = stamp;
    }
    state.items.push_back(item);
    auto task = draft_item("h" + std::to_string(i), "completed", "completed");
    drafts.items.push_back(task);
  }
  merge(state, {}, "sse:ping");
  EXPECT_EQ(ids(state.items), (std::vector<std::string>{"h0", "h11", "h10", "h9", "h8", "h7", "h6", "h5", "h4", "h3"}));

  // Drafts have no such history: finished tasks that are no longer listed are all dropped.
  draft_apply_synced_snapshot_at(drafts, {}, kSyncedAt, "sse:ping", at(kNow));
  EXPECT_TRUE(drafts.items.empty());
}

TEST(InvitationMerge, ListedItemsTakeThePlatformsMembersAndKeepLocalProgress) {
  InvitationAnswerFlowState state;
  // The retry time is five minutes ahead of the merge, so the item is still waiting and must stay
  // failed.
  auto stored = invitation_item("a", "pending", "failed", "2026-03-01T12:05:00+00:00");
  stored.last_error = "timeout";
  stored.claim_expires_at = "2026-03-01T12:30:00+00:00";
  stored.last_processed_at = "2026-03-01T11:59:00+00:00";
  stored.answer_id = "ans-1";
  stored.answer_status = "draft";
  stored.answer_content = "旧内容";
  // Differs from the 1 in the listed entry, to show that the platform's count replaces the local
  // one.
  stored.attempt_count = 7;
  state.items = {stored};

  auto entry = listed("a");
  // A plain space and an ideographic one count as blank, so this text must not replace the stored
  // "timeout".
  entry.last_error = " \u3000";
  auto fresh = listed("n");
  fresh.last_error = " 平台错误 ";
  fresh.claim_expires_at = "2026-03-01T13:00:00+00:00";
  merge(state, {entry, fresh, listed("n")}, "manual",
        {{"ans-1", "新内容", "published", "2026-03-01T11:58:00+00:00"},
         {"ans-1", "最新内容", "published", std::nullopt}});

  ASSERT_EQ(ids(state.items), (std::vector<std::string>{"a", "n", "n"}));  // an id listed twice gives two
  const auto& a = state.items[0];
  EXPECT_EQ(a.question_title, "平台标题 a");
  EXPECT_EQ(a.attempt_count, 1);
  EXPECT_EQ(a.local_status, "failed");
  EXPECT_EQ(a.next_retry_at, "2026-03-01T12:05:00+00:00");
  EXPECT_EQ(a.last_error, "timeout");
  // The entry has no claim end, so the stored one is kept; the new item below takes the end its
  // own entry gives.
  EXPECT_EQ(a.claim_expires_at, "2026-03-01T12:30:00+00:00");
  EXPECT_EQ(a.synced_at, kSyncedAt);
  EXPECT_EQ(a.last_processed_at, "2026-03-01T11:59:00+00:00");
  EXPECT_EQ(a.answer_id, "ans-1");
  EXPECT_EQ(a.answer_status, "published");  // the later record with that id wins
  EXPECT_EQ(a.answer_content, "最新内容");
  // The later answer record replaces the earlier one as a whole: its missing publishing time is
  // not filled from the 11:58 of the first.
  EXPECT_EQ(a.answer_published_at, std::nullopt);

  const auto& n = state.items[1];
  EXPECT_EQ(n.local_status, "queued");
  // A text that is not blank is stored as it came, spaces included.
  EXPECT_EQ(n.last_error, " 平台错误 ");
  EXPECT_EQ(n.claim_expires_at, "2026-03-01T13:00:00+00:00");
  EXPECT_EQ(n.next_retry_at, std::nullopt);
  EXPECT_EQ(n.answer_id, std::nullopt);
  // The failed item still waiting for its retry counts as pending too, with both copies of "n".
  EXPECT_EQ(state.pending_count, 3u);
  EXPECT_EQ(state.activities[0].message, "手动同步完成，当前可见邀请 3 条，活跃待处理 3 条");
}

// Syncs run only between items, so an in-flight item the platform lists as pending was left by an
// interrupted run, whatever the reason of the sync.
TEST(InvitationMerge, InFlightItemsListedAsPendingAreResetByEverySync) {
  struct Case {
    const char* reason;
    const char* platform;
    bool expect_reset;
  };
  const Case cases[] = {
      {"reconnect", "pending", true},          {"startup", "pending", true},  {"sse:ready", "pending", true},
      {"submit-success", "pending", true},     {"sse:ping", "pending", true}, {"reconnect", "processing", false},
      {"sse:invitation", "processing", false},
  };
  for (const auto& c : cases) {
    InvitationAnswerFlowState state;
    // Retry and claim times are both set, so a reset can be seen to clear them along with the
    // status.
    auto stored = invitation_item("a", "processing", "generating", "2026-03-01T12:05:00+00:00");
    stored.claim_expires_at = "2026-03-01T12:30:00+00:00";
    stored.last_processed_at = "2026-03-01T11:00:00+00:00";
    stored.answer_content = "草稿";
    state.items = {stored};
    merge(state, {listed("a", c.platform)}, c.reason);
    const auto& item = state.items[0];
    SCOPED_TRACE(std::string(c.reason) + "/" + c.platform);
    EXPECT_EQ(item.local_status, c.expect_reset ? "queued" : "generating");
    EXPECT_EQ(item.claim_expires_at, c.expect_reset ? std::nullopt : stored.claim_expires_at);
    EXPECT_EQ(item.next_retry_at, c.expect_reset ? std::nullopt : stored.next_retry_at);
    // A reset undoes the claim but not the work: the processing time and the text written so far
    // remain.
    EXPECT_EQ(item.last_processed_at, stored.last_processed_at);
    EXPECT_EQ(item.answer_content, "草稿");
    EXPECT_EQ(state.last_sync_reason, c.reason);  // the reason is stored as given
  }
}

// The item in progress is kept although the list lacks it, after the listed ones. It adds to both
// counts, three listed plus one making four.
TEST(InvitationMerge, VanishedInFlightItemsCount) {
  InvitationAnswerFlowState state;
  state.items = {invitation_item("s", "processing", "submitting")};
  merge(state, {listed("a"), listed("b"), listed("c")}, "sse:invitation");
  EXPECT_EQ(ids(state.items), (std::vector<std::string>{"a", "b", "c", "s"}));
  EXPECT_EQ(state.items[3].local_status, "submitting");  // not listed: nothing to reset it by
  EXPECT_EQ(state.activities[0].message, "SSE invitation 水位同步完成，当前可见邀请 4 条，活跃待处理 4 条");
}

TEST(DraftMerge, ListedTasks) {
  DraftRevisionFlowState state;
  auto failed = draft_item("f", "pending", "failed", "2026-03-01T12:05:00+00:00");
  failed.last_error = "timeout";
  failed.last_processed_at = "2026-03-01T11:30:00+00:00";
  // Listed as pending below, so it counts as left over: it is queued and loses its claim and retry
  // times.
  auto in_flight = draft_item("g", "processing", "generating", "2026-03-01T12:06:00+00:00");
  in_flight.claim_expires_at = "2026-03-01T12:30:00+00:00";
  // The third task is queued and missing from the list, so the merge drops it.
  state.items = {failed, in_flight, draft_item("gone", "pending", "queued")};
  state.last_error = "旧";

  auto f = listed_task("f");
  f.last_error = "   ";
  auto g = listed_task("g");
  g.updated_at = "2026-03-01T11:45:00+00:00";
  // A task first seen with a failed platform status starts as failed and gets no retry time.
  auto first_failed = listed_task("x", "failed");
  first_failed.updated_at = "2026-03-01T10:00:00+00:00";
  draft_apply_synced_snapshot_at(state, {f, g, first_failed}, kSyncedAt, "reconnect", at(kNow));

  // Newest key first: g's updated_at 11:45, f's last_processed_at 11:30, x's updated_at 10:00.
  ASSERT_EQ(ids(state.items), (std::vector<std::string>{"g", "f", "x"}));
  const auto& merged_f = state.items[1];
  EXPECT_EQ(merged_f.local_status, "failed");
  EXPECT_EQ(merged_f.next_retry_at, "2026-03-01T12:05:00+00:00");  // kept, and waited for
  EXPECT_EQ(merged_f.last_error, "   ");                           // a draft keeps even a blank text
  EXPECT_EQ(merged_f.input_content, "请改短");
  const auto& merged_g = state.items[0];
  EXPECT_EQ(merged_g.local_status, "queued");
  EXPECT_EQ(merged_g.claim_expires_at, std::nullopt);
  EXPECT_EQ(merged_g.next_retry_at, std::nullopt);
  EXPECT_EQ(state.items[2].local_status, "failed");
  EXPECT_EQ(state.items[2].next_retry_at, std::nullopt);
  // Only g counts. The waiting f is left out, whereas the invitation merge counts a failed item
  // that waits.
  EXPECT_EQ(state.pending_count, 1u);
  EXPECT_EQ(state.last_error, std::nullopt);
  EXPECT_EQ(state.last_sync_reason, "reconnect");
  // Unlike the invitation merge, this one adds no activity for a completed sync.
  EXPECT_TRUE(state.activities.empty());
}

TEST(DraftMerge, InFlightResetByEverySyncAndVanishedKept) {
  for (auto reason : {"sse:ready", "submit-success"}) {
    DraftRevisionFlowState state;
    // Both tasks are in progress but only "a" is listed. It is reset, while "v" keeps its status
    // because nothing from the platform speaks against it.
    state.items = {draft_item("a", "processing", "claiming"), draft_item("v", "processing", "submitting")};
    draft_apply_synced_snapshot_at(state, {listed_task("a")}, kSyncedAt, reason, at(kNow));
    ASSERT_EQ(state.items.size(), 2u);
    EXPECT_EQ(state.items[0].id, "a");  // listed with a later updated_at than v's
    EXPECT_EQ(state.items[0].local_status, "queued");
    EXPECT_EQ(state.items[1].local_status, "submitting");
  }
}

// A failed task the platform lists as pending again waits for its retry time, as an invitation
// does; with the time come, or none, it is queued.
TEST(DraftMerge, AFailedTaskKeepsItsRetryTime) {
  struct Case {
    std::optional<std::string> retry;
    const char* expected;
  };
  // The merge runs at 12:00:00. A retry ten seconds later keeps the task failed, and one at
  // exactly that time is already due. A time that cannot be read counts as none.
  const Case cases[] = {
      {"2026-03-01T12:00:10+00:00", "failed"},
      {kNow, "queued"},
      {"2026-03-01T11:59:00+00:00", "queued"},
      {std::nullopt, "queued"},
      {"soon", "queued"},
  };
  for (const auto& c : cases) {
    DraftRevisionFlowState state;
    state.items = {draft_item("f", "pending", "failed", c.retry)};
    draft_apply_synced_snapshot_at(state, {listed_task("f")}, kSyncedAt, "fail-requeue", at(kNow));
    SCOPED_TRACE(c.retry.value_or("none"));
    EXPECT_EQ(state.items[0].local_status, c.expected);
    // The retry text is left as it was in every case, even when the task is queued or the text is
    // unreadable.
    EXPECT_EQ(state.items[0].next_retry_at, c.retry);
    EXPECT_EQ(draft_is_processable_item(state.items[0], at(kNow)), std::string(c.expected) == "queued");
  }
}

}  // namespace

// A leftover of an interrupted run waits for the claim it may still hold, however far off the
// claim's end; a sync that lists it pending again says the claim is gone. An ordinary failure with
// the same retry time keeps waiting.
TEST(FlowMerge, ALeftoverWaitingForItsClaimIsQueuedOnceListedPending) {
  // Six hours after the merge, so a release cannot be explained by the retry time having come.
  constexpr auto kClaimEnd = "2026-03-01T18:00:00+00:00";
  struct Case {
    const char* error;
    const char* platform;
    const char* expected;
  };
  // The error text tells the cases apart: the first and last rows have the same times and platform
  // status, yet only the leftover is released.
  const Case cases[] = {
      {kLeftoverAwaitingClaimText.data(), "pending", "queued"},
      {kLeftoverAwaitingClaimText.data(), "processing", "queued"},  // not processable: the claim still shows
      {"模型调用失败", "pending", "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.error) + "/" + c.platform);
    // Release takes both the leftover text and a pending listing. In the processing row the status
    // becomes queued as well, but the retry time and the text stay and the item may not be
    // processed yet.
    const bool released = std::string(c.expected) == "queued" && std::string(c.platform) == "pending";

    InvitationAnswerFlowState invitations;
    auto stored = invitation_item("a", "pending", "failed", kClaimEnd);
    stored.claim_expires_at = kClaimEnd;
    stored.last_error = c.error;
    invitations.items = {stored};
    merge(invitations, {listed("a", c.platform)}, "sse:invitation");
    EXPECT_EQ(invitations.items[0].local_status, c.expected);
    EXPECT_EQ(invitations.items[0].next_retry_at, released ? std::nullopt : std::optional<std::string>(kClaimEnd));
    // The waiting text goes away with the release; if it stayed, a later ordinary failure could
    // not be told from a leftover by a reader of the state.
    EXPECT_EQ(invitations.items[0].last_error, released ? std::nullopt : std::optional<std::string>(c.error));
    EXPECT_EQ(invitation_is_processable_item(invitations.items[0], at(kNow)), released);

    DraftRevisionFlowState drafts;
    // The draft is given the retry time but no claim end of its own, so the retry time and the
    // error text are what the merge has to go by.
    auto task = draft_item("t", "pending", "failed", kClaimEnd);
    task.last_error = c.error;
    drafts.items = {task};
    draft_apply_synced_snapshot_at(drafts, {listed_task("t", c.platform)}, kSyncedAt, "sse:draft_task", at(kNow));
    EXPECT_EQ(drafts.items[0].local_status, std::string(c.platform) == "pending" ? c.expected : "queued");
    EXPECT_EQ(draft_is_processable_item(drafts.items[0], at(kNow)), released);
  }
}
