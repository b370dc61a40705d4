#include "engine/loop_events.hpp"

namespace kestro::core {
namespace {

template <class State>
void apply_loop_event(State& state, const RuntimeFlowLoopEvent& event, time::TimePoint now) {
  state.phase = event.phase;
  state.connection_state = event.connection_state;
  state.last_error = event.last_error;
  if (event.sync_reason) state.last_sync_reason = event.sync_reason;
  if (event.connection_state == "connected") state.last_sync_at = time::format_rfc3339(now);
}

}  // namespace

RuntimeFlowLoopEvent RuntimeFlowLoopEvent::starting(std::string_view reason) {
  return {"starting", reason == "startup" ? "connecting" : "reconnecting", std::nullopt, std::nullopt};
}

RuntimeFlowLoopEvent RuntimeFlowLoopEvent::reconnecting(std::string error) {
  return {"reconnecting", "reconnecting", std::move(error), std::nullopt};
}

RuntimeFlowLoopEvent RuntimeFlowLoopEvent::running_connected() {
  return {"running", "connected", std::nullopt, std::nullopt};
}

RuntimeFlowLoopEvent RuntimeFlowLoopEvent::stopped() { return {"stopped", "disconnected", std::nullopt, std::nullopt}; }

void apply_invitation_loop_event_at(InvitationAnswerFlowState& state, const RuntimeFlowLoopEvent& event,
                                    time::TimePoint now) {
  apply_loop_event(state, event, now);
}

void apply_draft_loop_event_at(DraftRevisionFlowState& state, const RuntimeFlowLoopEvent& event, time::TimePoint now) {
  apply_loop_event(state, event, now);
}

}  // namespace kestro::core
