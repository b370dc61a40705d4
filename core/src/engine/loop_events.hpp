#pragma once
// Loop events that set a flow's phase and connection state, and the store interfaces through which
// the engine's processors load and save their flow state (resolved at build time, no virtual calls).
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "engine/flow_state_records.hpp"
#include "platform/time/time.hpp"

namespace kestro::core {

struct RuntimeFlowLoopEvent {
  std::string phase;
  std::string connection_state;
  std::optional<std::string> last_error;   // absence clears the flow's last error
  std::optional<std::string> sync_reason;  // when present, becomes the flow's last sync reason

  // "startup" (exactly) is the first connection; any other reason is a reconnection.
  static RuntimeFlowLoopEvent starting(std::string_view reason);
  static RuntimeFlowLoopEvent reconnecting(std::string error);
  static RuntimeFlowLoopEvent running_connected();
  static RuntimeFlowLoopEvent stopped();

  bool operator==(const RuntimeFlowLoopEvent&) const = default;
};

void apply_invitation_loop_event_at(InvitationAnswerFlowState& state, const RuntimeFlowLoopEvent& event,
                                    time::TimePoint now);
void apply_draft_loop_event_at(DraftRevisionFlowState& state, const RuntimeFlowLoopEvent& event, time::TimePoint now);

template <class S>
concept InvitationFlowStateStore = requires(const S& store, const InvitationAnswerFlowState& state) {
  { store.load_invitation_answer_flow_state() } -> std::same_as<tl::expected<InvitationAnswerFlowState, std::string>>;
  { store.save_invitation_answer_flow_state(state) } -> std::same_as<tl::expected<void, std::string>>;
};

template <class S>
concept DraftRevisionFlowStateStore = requires(const S& store, const DraftRevisionFlowState& state) {
  { store.load_draft_revision_flow_state() } -> std::same_as<tl::expected<DraftRevisionFlowState, std::string>>;
  { store.save_draft_revision_flow_state(state) } -> std::same_as<tl::expected<void, std::string>>;
};

// Load, apply at `now`, save; returns the saved state for the caller's listeners.
template <InvitationFlowStateStore Store>
tl::expected<InvitationAnswerFlowState, std::string> invitation_mark_loop_event(const Store& store,
                                                                                RuntimeFlowLoopEvent event,
                                                                                time::TimePoint now) {
  auto state = store.load_invitation_answer_flow_state();
  if (!state) return tl::unexpected(std::move(state.error()));
  apply_invitation_loop_event_at(*state, event, now);
  if (auto saved = store.save_invitation_answer_flow_state(*state); !saved) {
    return tl::unexpected(std::move(saved.error()));
  }
  return std::move(*state);
}

}  // namespace kestro::core
