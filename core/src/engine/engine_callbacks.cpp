#include "engine/engine_callbacks.hpp"

#include "engine/error_texts.hpp"

namespace kestro::core {

void AgentEngineCallbacks::emit(AgentEngineEvent event) const {
  if (on_event) on_event(std::move(event));
}

namespace {

// The window gets what the file would hold: masked, bounded error texts.
template <class Changed, class State>
Changed shown(const State& state) {
  Changed changed{state};
  bound_error_texts(changed.state);
  return changed;
}

}  // namespace

void AgentEngineCallbacks::emit_engine_state(const EngineState& state) const { emit(shown<EngineStateChanged>(state)); }

void AgentEngineCallbacks::emit_invitation_flow_state(const InvitationAnswerFlowState& state) const {
  emit(shown<InvitationFlowChanged>(state));
}

void AgentEngineCallbacks::emit_draft_flow_state(const DraftRevisionFlowState& state) const {
  emit(shown<DraftFlowChanged>(state));
}

std::string_view engine_log_level_word(EngineLogLevel level) {
  switch (level) {
    case EngineLogLevel::Info:
      return "info";
    case EngineLogLevel::Warn:
      return "warn";
    case EngineLogLevel::Error:
      return "error";
  }
  return "info";
}

void emit_log(const EngineLogSink& sink, EngineLogLevel level, std::string_view message) {
  if (sink) sink(EngineLogEntry{level, std::string(message)});
}

}  // namespace kestro::core
