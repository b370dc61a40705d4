#include "engine/flow_state_records.hpp"

namespace kestro::core {
namespace {

template <class State>
State bind_state(State state, std::string_view user_id) {
  if (!state.owner_user_id) {
    state.owner_user_id = std::string(user_id);
    return state;
  }
  if (*state.owner_user_id == user_id) return state;
  // Another user's items, metrics and cursors must never carry over to this user.
  State fresh;
  fresh.owner_user_id = std::string(user_id);
  return fresh;
}

}  // namespace

std::string default_phase() { return "idle"; }
std::string default_connection_state() { return "disconnected"; }

InvitationAnswerFlowState InvitationAnswerFlowState::bind_to_user(InvitationAnswerFlowState state,
                                                                  std::string_view user_id) {
  return bind_state(std::move(state), user_id);
}

DraftRevisionFlowState DraftRevisionFlowState::bind_to_user(DraftRevisionFlowState state, std::string_view user_id) {
  return bind_state(std::move(state), user_id);
}

}  // namespace kestro::core
