#pragma once
// The shell's cache of the invitation-answer flow state.
#include "app/shell/flow_state_cache.hpp"

namespace kestro::shell {

struct InvitationFlowVariant {
  using State = core::InvitationAnswerFlowState;
  static constexpr std::string_view kEvent = "invitation-answer-flow-updated";
  static constexpr std::string_view kPoisonedText = "邀请回答链路快照锁已损坏";

  static tl::expected<State, std::string> load(ProfileStore& store) { return store.get_invitation_answer_flow_state(); }
  static tl::expected<void, std::string> save(ProfileStore& store, const State& state) {
    return store.save_invitation_answer_flow_state(state);
  }
  static tl::expected<void, std::string> clear(ProfileStore& store) {
    return store.clear_invitation_answer_flow_state();
  }
  static void apply(State& state, const core::RuntimeFlowLoopEvent& event, time::TimePoint now) {
    core::apply_invitation_loop_event_at(state, event, now);
  }
  // The invitation being worked on stays named after a stop.
  static void clear_active(State&) {}
};

using InvitationAnswerFlow = FlowStateCache<InvitationFlowVariant>;

}  // namespace kestro::shell
