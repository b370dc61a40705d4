#include "engine/engine_callbacks.hpp"

namespace kestro::core {

void AgentEngineCallbacks::emit(AgentEngineEvent event) const {
  if (on_event) on_event(std::move(event));
}

void AgentEngineCallbacks::emit_engine_state(const EngineState& state) const { emit(EngineStateChanged{state}); }

void AgentEngineCallbacks::emit_invitation_flow_state(const InvitationAnswerFlowState& state) const {
  emit(InvitationFlowChanged{state});
}

void AgentEngineCallbacks::emit_draft_flow_state(const DraftRevisionFlowState& state) const {
  emit(DraftFlowChanged{state});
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
