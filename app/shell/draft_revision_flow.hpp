/*
 * Fills in the draft side of FlowStateCache, whose stop calls load, apply, clear_active and save
 * in that order; kEvent is also the name under which the engine's own draft states reach the page.
 */
#pragma once
// The shell's cache of the draft-revision flow state.
#include "app/shell/flow_state_cache.hpp"

namespace kestro::shell {

struct DraftFlowVariant {
  using State = core::DraftRevisionFlowState;
  static constexpr std::string_view kEvent = "draft-revision-flow-updated";
  static constexpr std::string_view kPoisonedText = "草稿修订链路快照锁已损坏";

  static tl::expected<State, std::string> load(ProfileStore& store) { return store.get_draft_revision_flow_state(); }
  static tl::expected<void, std::string> save(ProfileStore& store, const State& state) {
    return store.save_draft_revision_flow_state(state);
  }
  static tl::expected<void, std::string> clear(ProfileStore& store) { return store.clear_draft_revision_flow_state(); }
  static void apply(State& state, const core::RuntimeFlowLoopEvent& event, time::TimePoint now) {
    core::apply_draft_loop_event_at(state, event, now);
  }
  // Runs before the save, so neither the stored state nor the event built from it still points at
  // a task, draft or question.
  static void clear_active(State& state) {
    state.active_task_id.reset();
    state.active_draft_id.reset();
    state.active_question_title.reset();
  }
};

using DraftRevisionFlow = FlowStateCache<DraftFlowVariant>;

}  // namespace kestro::shell
