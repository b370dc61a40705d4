/*
 * Checks that engine events and log entries own their data and that a missing receiver is
 * harmless. Each emit call wraps a state in its own event type and passes it to the one callback,
 * so the receiver tells the kinds apart by the variant's alternative and sees them in call order.
 */
#include "engine/engine_callbacks.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace kestro::core;

TEST(EngineCallbacks, EmitHandsOverCopies) {
  std::vector<AgentEngineEvent> events;
  AgentEngineCallbacks callbacks{[&](AgentEngineEvent event) { events.push_back(std::move(event)); }};

  EngineState engine;
  engine.phase = "running";
  InvitationAnswerFlowState invitation;
  invitation.items.resize(2);
  DraftRevisionFlowState draft;
  draft.last_error = "x";
  callbacks.emit_engine_state(engine);
  callbacks.emit_invitation_flow_state(invitation);
  callbacks.emit_draft_flow_state(draft);
  // Changing the sources after emitting shows the events do not refer to them: two items and
  // "running" are still expected below.
  invitation.items.clear();
  engine.phase = "stopped";

  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(std::get<EngineStateChanged>(events[0]).state.phase, "running");
  EXPECT_EQ(std::get<InvitationFlowChanged>(events[1]).state.items.size(), 2u);
  EXPECT_EQ(std::get<DraftFlowChanged>(events[2]).state, draft);

  AgentEngineCallbacks none;
  none.emit_engine_state(engine);  // dropped without a callback
  EXPECT_EQ(engine.phase, "stopped");
}

TEST(EngineCallbacks, LogSink) {
  std::vector<EngineLogEntry> entries;
  EngineLogSink sink = [&](EngineLogEntry entry) { entries.push_back(std::move(entry)); };
  std::string message = "开始";
  emit_log(sink, EngineLogLevel::Warn, message);
  // The entry has to keep the earlier text although the string passed in now differs.
  message = "改了";
  // A null sink drops the line, so the count below stays at one.
  emit_log(nullptr, EngineLogLevel::Error, "丢弃");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], (EngineLogEntry{EngineLogLevel::Warn, "开始"}));

  EXPECT_EQ(engine_log_level_word(EngineLogLevel::Info), "info");
  EXPECT_EQ(engine_log_level_word(EngineLogLevel::Warn), "warn");
  EXPECT_EQ(engine_log_level_word(EngineLogLevel::Error), "error");
}

}  // namespace
