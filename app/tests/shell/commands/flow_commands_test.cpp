/*
 * Checks the state that the invitation-answer and draft-revision flows show to the window, and
 * what stopping them does to it. The fixture tests go through named commands, running both flows
 * from one table, while the typed suite calls a flow object directly. Both work on
 * engine_state.json, where a flow owns one entry with a "snapshot" inside and must leave the
 * neighbouring "state" key alone. A flow keeps its first successful read in a cache, so the order
 * of file writes and calls within a test decides which state is seen.
 */
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/shell/desktop_engine_runtime.hpp"
#include "app/shell/draft_revision_flow.hpp"
#include "app/shell/invitation_answer_flow.hpp"
#include "app/tests/shell/support/command_harness.hpp"
#include "tests/support/fake_clock.hpp"

namespace kestro::shell {
namespace {

using namespace kestro::shell::testing;
using nlohmann::json;

// get and clear are command names; entry is the flow's key in engine_state.json.
struct FlowCase {
  std::string get, clear, entry, event;
};
// The order counts: AFailedFirstReadIsTriedAgain takes element 0 as the invitation flow.
const FlowCase kFlows[] = {
    {"get_invitation_answer_flow_state", "clear_invitation_answer_flow_state", "invitation_answer_flow_state",
     "invitation-answer-flow-updated"},
    {"get_draft_revision_flow_state", "clear_draft_revision_flow_state", "draft_revision_flow_state",
     "draft-revision-flow-updated"},
};

// Holds the fields of both flows at once, so the stop test can tell what each keeps: last_error
// must go, last_sync_at must stay, and the question title survives for the invitation flow but not
// for the draft flow.
json running_state() {
  return {{"phase", "running"},
          {"connection_state", "connected"},
          {"last_error", "断开"},
          {"last_sync_at", "2026-01-01T00:00:00+00:00"},
          {"last_sync_reason", "event"},
          {"active_invitation_id", "i1"},
          {"active_task_id", "t1"},
          {"active_draft_id", "d1"},
          {"active_question_title", "问题"},
          {"metrics", {{"completed_count", 3}}}};
}

TEST_F(CommandTest, ASnapshotIsReadOnceAndAClearLeavesTheDefault) {
  for (const auto& flow : kFlows) {
    SCOPED_TRACE(flow.get);
    // On the first pass no state file has been written. On the second it holds only the other
    // flow's entry, so a missing key gives the same idle default as a missing file.
    const json first = ok(flow.get);
    EXPECT_EQ(first["phase"], "idle");
    EXPECT_EQ(first["connection_state"], "disconnected");
    // The engine's later saves do not reach the cache.
    write_json("engine_state.json", {{flow.entry, {{"snapshot", running_state()}}}, {"state", {{"phase", "x"}}}});
    // A second read of the file would answer "running" here.
    EXPECT_EQ(ok(flow.get), first);
    EXPECT_EQ(ok(flow.clear), nullptr);
    // The clear takes out its own key and saves the rest of the object as it was.
    EXPECT_FALSE(read_json("engine_state.json").contains(flow.entry));
    EXPECT_TRUE(read_json("engine_state.json").contains("state"));
    write_json("engine_state.json", {{flow.entry, {{"snapshot", running_state()}}}});
    EXPECT_EQ(ok(flow.get), first);  // the default, without reading the file
  }
}

TEST_F(CommandTest, AFailedFirstReadIsTriedAgain) {
  // Unparsable content fails both flows, since they share the file.
  kestro::testing::write_bytes(data_file("engine_state.json"), "{not json");
  for (const auto& flow : kFlows) EXPECT_FALSE(call(flow.get).ok);
  write_json("engine_state.json", {{"invitation_answer_flow_state", {{"snapshot", running_state()}}}});
  // The same command that just failed now succeeds, so an error is not cached as the flow's state.
  // Only the invitation entry was written, hence index 0.
  EXPECT_EQ(ok(kFlows[0].get)["phase"], "running");
}

TEST_F(CommandTest, StartingAFlowAnswersAtOnce) {
  // The test runs no server at this address, so an ok answer cannot depend on the engine having
  // reached a platform.
  const json request = {{"request", {{"api_base_url", "http://127.0.0.1:9/api/v1"}}}};
  EXPECT_EQ(ok("start_invitation_answer_flow", request), nullptr);
  EXPECT_EQ(ok("start_draft_revision_flow", request), nullptr);
}

// Runs each test once per flow type, on a flow with a cache of its own, apart from the one behind
// the commands. The base class depends on Flow, so the tests must reach inherited members through
// this->.
template <class Flow>
struct FlowStop : CommandTest {
  kestro::testing::FakeClock clock;
  // Must stay below clock: members are built in declaration order and the flow is given the clock.
  Flow flow{clock};
  ProfileStore store;
};
using FlowTypes = ::testing::Types<InvitationAnswerFlow, DraftRevisionFlow>;
TYPED_TEST_SUITE(FlowStop, FlowTypes);

TYPED_TEST(FlowStop, StopMarksTheStoredStateStoppedSavesItAndSendsIt) {
  const bool draft = std::is_same_v<TypeParam, DraftRevisionFlow>;
  const std::string entry = draft ? "draft_revision_flow_state" : "invitation_answer_flow_state";
  // Loaded before the engine ran: stop still reads the stored state afresh.
  ASSERT_TRUE(this->flow.snapshot(this->store));
  this->write_json("engine_state.json", {{entry, {{"snapshot", running_state()}}}, {"state", {{"phase", "x"}}}});
  // Drops earlier entries so that the exact match on the timeline below sees the stop's event
  // alone.
  this->shell.app->clear_timeline();

  auto stopped = this->flow.stop(*this->shell.app, this->store);
  ASSERT_TRUE(stopped) << stopped.error();
  const json state = json::parse(kestro::json::window_text(*stopped));
  EXPECT_EQ(state["phase"], "stopped");
  EXPECT_EQ(state["connection_state"], "disconnected");
  // The error is removed from the answer, not sent as null or as an empty string.
  EXPECT_FALSE(state.contains("last_error"));
  EXPECT_EQ(state["last_sync_at"], "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(state["last_sync_reason"], "event");
  EXPECT_EQ(state["metrics"]["completed_count"], 3);
  EXPECT_EQ(state.contains("active_question_title"), !draft);
  if (draft) {
    EXPECT_FALSE(state.contains("active_task_id"));
    EXPECT_FALSE(state.contains("active_draft_id"));
  } else {
    EXPECT_EQ(state["active_invitation_id"], "i1");
  }
  const json file = this->read_json("engine_state.json");
  EXPECT_EQ(file[entry]["snapshot"]["phase"], "stopped");
  EXPECT_TRUE(file.contains("state"));
  const std::string event = draft ? "draft-revision-flow-updated" : "invitation-answer-flow-updated";
  // The event carries the very text of the returned state, and it is emitted once.
  EXPECT_THAT(this->shell.app->timeline(),
              ::testing::ElementsAre("emit " + event + " " + kestro::json::window_text(*stopped)));
  // The cache now answers the stopped state.
  EXPECT_EQ(kestro::json::window_text(*this->flow.snapshot(this->store)), kestro::json::window_text(*stopped));
}

TYPED_TEST(FlowStop, StopWithNothingStoredCreatesAStoppedEntry) {
  auto stopped = this->flow.stop(*this->shell.app, this->store);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->phase, "stopped");
  // No file existed before, so the stop had to create it, with the flow's entry as its single key.
  EXPECT_TRUE(this->read_json("engine_state.json").size() == 1);
}

TYPED_TEST(FlowStop, AHolderThatFailedLeavesTheFixedText) {
  const std::string text =
      std::is_same_v<TypeParam, DraftRevisionFlow> ? "草稿修订链路快照锁已损坏" : "邀请回答链路快照锁已损坏";
  // The exception leaves while the cache is held. From then on the flow answers its fixed text as
  // an ordinary error and does not throw again.
  EXPECT_THROW(this->flow.with_cache_for_test([](auto&) -> int { throw std::runtime_error("failed"); }),
               std::runtime_error);
  EXPECT_EQ(this->flow.snapshot(this->store).error(), text);
  EXPECT_EQ(this->flow.stop(*this->shell.app, this->store).error(), text);
  // The clear removes the entry before it takes the mutex.
  this->write_json("engine_state.json", {{"invitation_answer_flow_state", {}}, {"draft_revision_flow_state", {}}});
  EXPECT_EQ(this->flow.clear_snapshot(this->store).error(), text);
  // Two entries were written and one is left: the clear reported failure, yet its change to the
  // file remains.
  EXPECT_EQ(this->read_json("engine_state.json").size(), 1u);
}

}  // namespace
}  // namespace kestro::shell
