#pragma once
// Loop events that set a flow's phase and connection state.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "engine/flow_state_records.hpp"
#include "engine/flow_state_store.hpp"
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

// Load, apply at `now`, save as one step; returns the saved state for the caller's listeners.
template <InvitationFlowStateStore Store>
tl::expected<InvitationAnswerFlowState, std::string> invitation_mark_loop_event(const Store& store,
                                                                                RuntimeFlowLoopEvent event,
                                                                                time::TimePoint now) {
  return update_invitation_flow_state(
      store, [&](InvitationAnswerFlowState& state) { apply_invitation_loop_event_at(state, event, now); });
}

}  // namespace kestro::core
