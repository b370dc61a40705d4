/*
 * Checks the events that describe where a flow's loop stands and what applying one does to a flow
 * state. An event carries a phase, a connection state, an optional error and an optional sync
 * reason. The apply functions change the state in place and take the time as an argument, so
 * results do not depend on the clock. Each apply replaces phase, connection state and error, while
 * the last sync time and reason outlast events that bring no new ones.
 */
#include "engine/loop_events.hpp"

#include <gtest/gtest.h>

namespace {

using kestro::core::apply_draft_loop_event_at;
using kestro::core::apply_invitation_loop_event_at;
using kestro::core::DraftRevisionFlowState;
using kestro::core::InvitationAnswerFlowState;
using kestro::core::RuntimeFlowLoopEvent;
namespace time = kestro::time;

time::TimePoint at_seconds(std::int64_t seconds) { return time::from_unix_seconds(seconds); }

TEST(RuntimeFlowLoopEvent, BuiltEvents) {
  struct Case {
    RuntimeFlowLoopEvent event;
    RuntimeFlowLoopEvent expected;
  };
  // Only the exact text "startup" gives "connecting". Another case, a trailing space or an empty
  // reason all count as a reconnect.
  const Case cases[] = {
      {RuntimeFlowLoopEvent::starting("startup"), {"starting", "connecting", std::nullopt, std::nullopt}},
      {RuntimeFlowLoopEvent::starting("reconnect"), {"starting", "reconnecting", std::nullopt, std::nullopt}},
      {RuntimeFlowLoopEvent::starting(""), {"starting", "reconnecting", std::nullopt, std::nullopt}},
      {RuntimeFlowLoopEvent::starting("Startup"), {"starting", "reconnecting", std::nullopt, std::nullopt}},
      {RuntimeFlowLoopEvent::starting("startup "), {"starting", "reconnecting", std::nullopt, std::nullopt}},
      {RuntimeFlowLoopEvent::reconnecting("断开"), {"reconnecting", "reconnecting", "断开", std::nullopt}},
      {RuntimeFlowLoopEvent::running_connected(), {"running", "connected", std::nullopt, std::nullopt}},
      {RuntimeFlowLoopEvent::stopped(), {"stopped", "disconnected", std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.event, c.expected) << c.expected.phase << "/" << c.expected.connection_state;
}

TEST(RuntimeFlowLoopEvent, ApplyingSetsLoopMembersOnly) {
  InvitationAnswerFlowState state;
  state.last_sync_reason = "invitation";
  state.pending_count = 4;
  // Copied before any event is applied. Setting just the loop members on it later and comparing
  // whole states shows that pending_count and the rest were not touched.
  auto untouched = state;

  apply_invitation_loop_event_at(state, RuntimeFlowLoopEvent::reconnecting("连接失败"), at_seconds(100));
  EXPECT_EQ(state.phase, "reconnecting");
  EXPECT_EQ(state.last_error, "连接失败");
  EXPECT_EQ(state.last_sync_at, std::nullopt);

  // The copy never had an error, so the equality below also proves that connecting clears the
  // earlier one.
  apply_invitation_loop_event_at(state, RuntimeFlowLoopEvent::running_connected(), at_seconds(1767225600));
  untouched.phase = "running";
  untouched.connection_state = "connected";
  untouched.last_sync_at = "2026-01-01T00:00:00+00:00";
  EXPECT_EQ(state, untouched);

  // These two events come 100 and 200 seconds later, yet last_sync_at must keep the time of the
  // last connected event.
  apply_invitation_loop_event_at(state, RuntimeFlowLoopEvent::reconnecting("x"), at_seconds(1767225700));
  apply_invitation_loop_event_at(state, RuntimeFlowLoopEvent::stopped(), at_seconds(1767225800));
  EXPECT_EQ(state.phase, "stopped");
  EXPECT_EQ(state.connection_state, "disconnected");
  EXPECT_EQ(state.last_error, std::nullopt);
  EXPECT_EQ(state.last_sync_at, "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(state.last_sync_reason, "invitation");

  // An event without a reason leaves the old one in place; this one carries a reason and replaces
  // it.
  auto with_reason = RuntimeFlowLoopEvent::running_connected();
  with_reason.sync_reason = "sync-after-event";
  apply_invitation_loop_event_at(state, with_reason, at_seconds(1767225600) + std::chrono::milliseconds(500));
  EXPECT_EQ(state.last_sync_reason, "sync-after-event");
  EXPECT_EQ(state.last_sync_at, "2026-01-01T00:00:00.500+00:00");
}

TEST(RuntimeFlowLoopEvent, DraftStateTakesTheSameRules) {
  DraftRevisionFlowState state;
  state.last_error = "old";
  auto base = at_seconds(1767225600);
  struct Case {
    RuntimeFlowLoopEvent event;
    time::TimePoint at;
    std::optional<std::string> sync_at;
  };
  // One state runs through all rows, so their order counts: the first row clears the "old" error,
  // and the stopped row expects the time set by the row before it. The fraction grows with the
  // precision needed: six digits for one microsecond, nine for 123456789 nanoseconds.
  const Case cases[] = {
      {RuntimeFlowLoopEvent::starting("startup"), base, std::nullopt},
      {RuntimeFlowLoopEvent::running_connected(), base + std::chrono::microseconds(1),
       "2026-01-01T00:00:00.000001+00:00"},
      {RuntimeFlowLoopEvent::running_connected(), base + std::chrono::nanoseconds(123456789),
       "2026-01-01T00:00:00.123456789+00:00"},
      {RuntimeFlowLoopEvent::stopped(), base + std::chrono::seconds(9), "2026-01-01T00:00:00.123456789+00:00"},
  };
  for (const auto& c : cases) {
    apply_draft_loop_event_at(state, c.event, c.at);
    EXPECT_EQ(state.phase, c.event.phase);
    EXPECT_EQ(state.connection_state, c.event.connection_state);
    EXPECT_EQ(state.last_error, std::nullopt);
    EXPECT_EQ(state.last_sync_at, c.sync_at);
    EXPECT_EQ(state.last_sync_reason, std::nullopt);
  }
}

}  // namespace
