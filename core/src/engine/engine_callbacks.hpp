#pragma once
// How the engine reports to its host: whole copies of the engine state and the two flow states
// through one optional callback, and log lines through a separate sink. Both are called on the
// engine's thread and must be callable from any thread.
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/engine_state.hpp"
#include "engine/flow_state_records.hpp"

namespace kestro::core {

struct EngineStateChanged {
  EngineState state;
  bool operator==(const EngineStateChanged&) const = default;
};
struct InvitationFlowChanged {
  InvitationAnswerFlowState state;
  bool operator==(const InvitationFlowChanged&) const = default;
};
struct DraftFlowChanged {
  DraftRevisionFlowState state;
  bool operator==(const DraftFlowChanged&) const = default;
};

using AgentEngineEvent = std::variant<EngineStateChanged, InvitationFlowChanged, DraftFlowChanged>;

struct AgentEngineCallbacks {
  std::function<void(AgentEngineEvent)> on_event;  // absent: events are dropped

  void emit(AgentEngineEvent event) const;
  // Each hands the callback its own copy; the caller keeps its record.
  void emit_engine_state(const EngineState& state) const;
  void emit_invitation_flow_state(const InvitationAnswerFlowState& state) const;
  void emit_draft_flow_state(const DraftRevisionFlowState& state) const;
};

enum class EngineLogLevel { Info, Warn, Error };

// "info", "warn", "error".
std::string_view engine_log_level_word(EngineLogLevel level);

struct EngineLogEntry {
  EngineLogLevel level = EngineLogLevel::Info;
  std::string message;

  bool operator==(const EngineLogEntry&) const = default;
};

using EngineLogSink = std::function<void(EngineLogEntry)>;

// An absent sink drops the line.
void emit_log(const EngineLogSink& sink, EngineLogLevel level, std::string_view message);

}  // namespace kestro::core
