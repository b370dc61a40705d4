/*
 * Checks how an incoming server event becomes a decision to sync, to skip because a sync has just
 * run, or to skip because its cursor was already processed. The first tests call the coalescing
 * and decision functions on states built by hand, with a fixed clock, and read both the decision
 * and the changes made to the state. The last test runs the same decisions through the processors,
 * which load the state, decide, and save it. Marking a cursor as processed is a separate call
 * there, made after the decision.
 */
#include "engine/event_cursor.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/tests/engine/state_machines/flow_test_support.hpp"
#include "core/tests/engine/support/in_memory_flow_state_store.hpp"
#include "engine/draft_processor.hpp"
#include "engine/invitation_processor.hpp"
#include "engine/sync_coalescing.hpp"

namespace {

using namespace kestro::core;
using kestro::testing::at;
using kestro::testing::InMemoryFlowStateStore;
using nlohmann::json;
using namespace std::chrono_literals;

// States are compared with this exact text, so its spelling, with seconds and a "+00:00" offset,
// matters as well as the instant.
constexpr auto kNow = "2026-03-01T12:00:00+00:00";

SseEvent event(std::string name, std::optional<json> data = std::nullopt) { return SseEvent{std::move(name), data}; }

// The event data that carries an invitation cursor. An event whose data lacks these members is
// treated as having no cursor.
json invitation_cursor(const char* epoch, std::uint64_t version) {
  return {{"epoch", epoch}, {"invitation_version", version}};
}

// The window is 5 seconds and the age counts in whole seconds: 5.9 s counts as 5 and is still
// recent, 6.0 s is not. Which earlier reasons count depends on the new one: a startup sync covers
// "sse:ready" but not "sse:invitation", and a ping is not coalesced even after a ping at the same
// instant.
TEST(SyncCoalescing, BoundaryAndReasons) {
  const auto now = at(kNow);
  struct Case {
    std::optional<std::string_view> last_reason;
    std::optional<kestro::time::TimePoint> last_at;
    const char* reason;
    bool coalesce;
  };
  const Case cases[] = {
      {"fail-requeue", now - 5900ms, "sse:invitation", true},
      {"fail-requeue", now - 6000ms, "sse:invitation", false},
      {"sse:invitation", now, "sse:invitation", true},
      {"sse:invitation", now + 1h, "sse:invitation", true},  // a sync in the future counts as recent
      {"startup", now - 1s, "sse:invitation", false},
      {"sse:invitation", std::nullopt, "sse:invitation", false},
      {std::nullopt, now, "sse:invitation", false},
      {"startup", now - 2s, "sse:ready", true},
      {"reconnect", now - 2s, "sse:ready", true},
      {"sse:ready", now - 2s, "sse:ready", true},
      {"submit-success", now - 2s, "sse:ready", false},
      {"sse:ping", now, "sse:ping", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(should_coalesce_sync_reason(c.last_reason, c.last_at, c.reason, now, 5), c.coalesce)
        << c.last_reason.value_or("(none)") << " → " << c.reason;
  }
  // The largest possible window must still hold an age of 100 s, so converting it must not wrap
  // round to a negative length. The match is on the second reason of the list.
  EXPECT_TRUE(has_recent_sync_reason("a", now - 100s, now, {"b", "a"}, std::numeric_limits<std::uint64_t>::max()));
  // An empty list matches no reason, however recent the sync.
  EXPECT_FALSE(has_recent_sync_reason("a", now - 1s, now, {}, 5));
}

// The stored and last members fill the state before the event; the rest is what must come out. An
// empty activity means that nothing may be added to the activity list.
struct InvitationCase {
  const char* name;
  SseEvent event;
  std::optional<std::string> stored_epoch;
  std::optional<std::uint64_t> stored_version;
  std::optional<std::string> last_reason;
  std::optional<std::string> last_sync_at;
  bool sync;
  bool coalesced;
  bool mark;
  std::optional<std::string> activity;
};

TEST(InvitationSseEvent, DecisionTable) {
  // Three seconds lies inside the window of 5 and ten seconds outside it, so these two stamps
  // switch coalescing on and off.
  const std::string three_s_ago = "2026-03-01T11:59:57+00:00";
  const std::string ten_s_ago = "2026-03-01T11:59:50+00:00";
  // A new cursor goes before coalescing: version 6 against a stored 5 syncs although the last sync
  // was 3 s ago. With version 5 again, the recent sync makes it coalesced and marked, while an old
  // one makes it up to date and unmarked. A different epoch is new whatever the numbers, so e1 at
  // 1 beats e0 at 900. An unreadable sync time counts as no recent sync.
  const InvitationCase cases[] = {
      {"ping without data", event("ping"), "e1", 5, std::nullopt, std::nullopt, false, false, false, std::nullopt},
      {"ping new", event("ping", invitation_cursor("e1", 6)), "e1", 5, std::nullopt, std::nullopt, true, false, true,
       std::nullopt},
      {"processed, coalesced", event("invitation", invitation_cursor("e1", 5)), "e1", 5, "sse:invitation", three_s_ago,
       false, true, true, "sync-coalesced"},
      {"processed, not recent", event("invitation", invitation_cursor("e1", 5)), "e1", 5, "sse:invitation", ten_s_ago,
       false, false, false, "watermark-up-to-date"},
      {"newer version", event("invitation", invitation_cursor("e1", 6)), "e1", 5, "sse:invitation", three_s_ago, true,
       false, true, "sse-event"},
      {"new epoch beats a larger version", event("invitation", invitation_cursor("e1", 1)), "e0", 900, std::nullopt,
       std::nullopt, true, false, true, "sse-event"},
      {"nothing processed yet", event("invitation", invitation_cursor("e1", 0)), std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, true, false, true, "sse-event"},
      {"epoch absent counts version 0", event("invitation", invitation_cursor("e1", 0)), "e1", std::nullopt,
       std::nullopt, std::nullopt, false, false, false, "watermark-up-to-date"},
      {"no cursor, recent", event("invitation", json{{"x", 1}}), std::nullopt, std::nullopt, "fail-requeue",
       three_s_ago, false, true, false, "sync-coalesced"},
      {"no cursor, unreadable last sync", event("invitation"), std::nullopt, std::nullopt, "fail-requeue", "recently",
       true, false, false, "sse-event"},
      {"ready after ready", event("ready"), std::nullopt, std::nullopt, "sse:ready", three_s_ago, false, true, false,
       "sync-coalesced"},
      {"ready after submit", event("ready"), std::nullopt, std::nullopt, "submit-success", three_s_ago, true, false,
       false, "sse-event"},
      {"message never syncs", event("message", invitation_cursor("e9", 9)), "e1", 1, std::nullopt, std::nullopt, false,
       false, false, std::nullopt},
      {"draft event", event("draft_task"), std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, false, false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state for each row, so the activity count below belongs to this one event.
    InvitationAnswerFlowState state;
    state.processed_event_epoch = c.stored_epoch;
    state.processed_invitation_version = c.stored_version;
    state.last_sync_reason = c.last_reason;
    state.last_sync_at = c.last_sync_at;
    auto decision = invitation_handle_sse_event_at(state, c.event, at(kNow), 5, 30);
    EXPECT_EQ(decision.event_name, c.event.event);
    EXPECT_EQ(decision.sync_reason, "sse:" + c.event.event);
    EXPECT_EQ(decision.should_sync, c.sync);
    EXPECT_EQ(decision.coalesced, c.coalesced);
    EXPECT_EQ(decision.should_mark_cursor, c.mark);
    // These hold for every row, including events that lead to no sync: receiving an event is what
    // shows that the connection is alive.
    EXPECT_EQ(state.phase, "running");
    EXPECT_EQ(state.connection_state, "connected");
    EXPECT_EQ(state.last_event_at, kNow);
    EXPECT_EQ(state.last_event_name, c.event.event);
    EXPECT_EQ(state.processed_invitation_version, c.stored_version);  // only marking moves it
    if (c.activity) {
      ASSERT_EQ(state.activities.size(), 1u);
      EXPECT_EQ(state.activities[0].kind, *c.activity);
    } else {
      EXPECT_TRUE(state.activities.empty());
    }
  }
}

// Provokes the three messages in turn on one state. New activities go to the front, so index 2
// belongs to the first event and index 0 to the last.
TEST(InvitationSseEvent, Messages) {
  InvitationAnswerFlowState state;
  invitation_handle_sse_event_at(state, event("ready"), at(kNow), 5, 30);
  // Stands in for the sync the first event asked for. The second "ready" then finds one at the
  // same instant and is skipped.
  state.last_sync_reason = "sse:ready";
  state.last_sync_at = kNow;
  invitation_handle_sse_event_at(state, event("ready"), at(kNow), 5, 30);
  state.processed_event_epoch = "e";
  state.processed_invitation_version = 3;
  // Without a sync time nothing can be coalesced, so the event with version 3 against a stored 3
  // reaches the message for a processed cursor.
  state.last_sync_at.reset();
  invitation_handle_sse_event_at(state, event("invitation", invitation_cursor("e", 3)), at(kNow), 5, 30);
  ASSERT_EQ(state.activities.size(), 3u);
  EXPECT_EQ(state.activities[2].message, "邀请回答链路 | 收到 SSE 事件：ready，检测到新水位，开始同步邀请状态");
  EXPECT_EQ(state.activities[1].message, "邀请回答链路 | 收到 SSE 事件：ready，短时间内已触发同步，跳过本次同步");
  EXPECT_EQ(state.activities[0].message, "邀请回答链路 | 收到 SSE 事件：invitation，当前水位已处理，跳过同步");

  DraftRevisionFlowState draft;
  draft_handle_sse_event_at(draft, event("draft_task"), at(kNow), 5, 30);
  draft.last_sync_reason = "sse:draft_task";
  draft.last_sync_at = kNow;
  draft_handle_sse_event_at(draft, event("draft_task"), at(kNow), 5, 30);
  draft.processed_event_epoch = "e";
  draft.processed_draft_task_version = 3;
  // An hour later the recorded sync is no longer recent. Version 2 is below the stored 3, which
  // counts as processed just as an equal version does.
  draft_handle_sse_event_at(draft, event("draft_task", json{{"epoch", "e"}, {"draft_task_version", 2}}), at(kNow) + 1h,
                            5, 30);
  ASSERT_EQ(draft.activities.size(), 3u);
  EXPECT_EQ(draft.activities[2].message,
            "草稿修订链路 | 收到 SSE 事件：draft_task，检测到新水位，开始同步草稿任务状态");
  EXPECT_EQ(draft.activities[1].message, "草稿修订链路 | 收到 SSE 事件：draft_task，短时间内已触发同步，跳过本次同步");
  EXPECT_EQ(draft.activities[0].message, "草稿修订链路 | 收到 SSE 事件：draft_task，当前水位已处理，跳过同步");
  EXPECT_EQ(draft.activities[0].source, "draft-revision-flow");
}

// The draft flow has its own lists of reasons. A "draft_task" is covered by a sync after a submit
// or a requeued failure, but not by one for an invitation; a "ready" is not covered by a submit.
TEST(DraftSseEvent, CoalescingLists) {
  struct Case {
    SseEvent event;
    const char* last_reason;
    bool sync;
    bool coalesced;
    bool activity;
  };
  // A ping syncs only on a new draft version, so one that carries just an invitation version does
  // nothing here. Even the ping that syncs adds no activity.
  const Case cases[] = {
      {event("draft_task"), "submit-success", false, true, true},
      {event("draft_task"), "fail-requeue", false, true, true},
      {event("draft_task"), "sse:invitation", true, false, true},
      {event("ready"), "sse:ready", false, true, true},
      {event("ready"), "submit-success", true, false, true},
      {event("invitation"), "startup", false, false, false},
      {event("ping", json{{"epoch", "e"}, {"draft_task_version", 1}}), "startup", true, false, false},
      {event("ping", json{{"epoch", "e"}, {"invitation_version", 1}}), "startup", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event.event + " after " + c.last_reason);
    DraftRevisionFlowState state;
    state.last_sync_reason = c.last_reason;
    // One second before the event, so every row is within the window and the reason alone decides
    // about coalescing.
    state.last_sync_at = "2026-03-01T11:59:59+00:00";
    auto decision = draft_handle_sse_event_at(state, c.event, at(kNow), 5, 30);
    EXPECT_EQ(decision.should_sync, c.sync);
    EXPECT_EQ(decision.coalesced, c.coalesced);
    EXPECT_EQ(state.activities.size(), c.activity ? 1u : 0u);
    EXPECT_EQ(state.phase, "running");
  }
}

// Both processors work on one shared store, so what they save can be read back through the test's
// own copy.
TEST(EventCursor, ProcessorsDecideSaveAndMark) {
  InMemoryFlowStateStore store;
  InvitationProcessor<InMemoryFlowStateStore> invitations{store};
  DraftProcessor<InMemoryFlowStateStore> drafts{store};
  InvitationAnswerFlowState stored;
  stored.processed_event_epoch = "e1";
  stored.processed_invitation_version = 5;
  stored.last_sync_reason = "sse:invitation";
  stored.last_sync_at = "2026-03-01T11:59:57+00:00";
  store.set_invitation(stored);

  // Version 5 is already processed and the last sync was 3 s ago, the combination that is
  // coalesced and still asks for its cursor to be marked.
  auto handled = invitations.handle_sse_event(event("invitation", invitation_cursor("e1", 5)), at(kNow));
  ASSERT_TRUE(handled);
  EXPECT_TRUE(handled->decision.coalesced);
  ASSERT_TRUE(handled->decision.should_mark_cursor);
  // The returned state must be the one that was saved, so a caller can use it without loading
  // again.
  EXPECT_EQ(handled->state, store.invitation());
  // The cursor is optional and is read here only after the assertion that it should be marked,
  // which goes with having one.
  auto marked = invitations.mark_processed_cursor(*handled->decision.cursor);
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->processed_invitation_version, 5u);

  // Marking replaces the cursor even with a smaller version.
  marked = invitations.mark_processed_cursor(SseCursor{"e2", 1});
  EXPECT_EQ(store.invitation().processed_event_epoch, "e2");
  EXPECT_EQ(store.invitation().processed_invitation_version, 1u);

  // The same cursor type fills a different member here: its version goes to the draft task
  // version.
  auto draft = drafts.mark_processed_cursor(SseCursor{"e3", 7});
  ASSERT_TRUE(draft);
  EXPECT_EQ(store.draft().processed_event_epoch, "e3");
  EXPECT_EQ(store.draft().processed_draft_task_version, 7u);

  // Each error is planned right before the call that must use it up. The first call loads
  // successfully and fails on saving, the second fails on loading, and both pass the store's text
  // on unchanged.
  store.fail_next_save("写入失败");
  EXPECT_EQ(drafts.handle_sse_event(event("ready"), at(kNow)).error(), "写入失败");
  store.fail_next_load("读取失败");
  EXPECT_EQ(invitations.handle_sse_event(event("ready"), at(kNow)).error(), "读取失败");
}

}  // namespace
