#pragma once
// The store interfaces through which the engine loads and saves a flow state (resolved at build
// time, no virtual calls), and the one read-change-write every flow operation goes through. A store
// that can hold its file's lock for the whole step offers `update_…`; the step then cannot overwrite
// a save that another writer made between its load and its save.
#include <concepts>
#include <functional>
#include <string>
#include <utility>

#include <tl/expected.hpp>

#include "engine/flow_state_records.hpp"

namespace kestro::core {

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

template <class State>
using FlowStateChange = std::function<void(State&)>;

namespace detail {

template <class State>
struct FlowStateStoreOps;

template <>
struct FlowStateStoreOps<InvitationAnswerFlowState> {
  using State = InvitationAnswerFlowState;
  template <class S>
  static constexpr bool locked = requires(const S& store, const FlowStateChange<State>& change) {
    { store.update_invitation_answer_flow_state(change) } -> std::same_as<tl::expected<State, std::string>>;
  };
  template <class S>
  static auto load(const S& store) {
    return store.load_invitation_answer_flow_state();
  }
  template <class S>
  static auto save(const S& store, const State& state) {
    return store.save_invitation_answer_flow_state(state);
  }
  template <class S>
  static auto update(const S& store, const FlowStateChange<State>& change) {
    return store.update_invitation_answer_flow_state(change);
  }
};

template <>
struct FlowStateStoreOps<DraftRevisionFlowState> {
  using State = DraftRevisionFlowState;
  template <class S>
  static constexpr bool locked = requires(const S& store, const FlowStateChange<State>& change) {
    { store.update_draft_revision_flow_state(change) } -> std::same_as<tl::expected<State, std::string>>;
  };
  template <class S>
  static auto load(const S& store) {
    return store.load_draft_revision_flow_state();
  }
  template <class S>
  static auto save(const S& store, const State& state) {
    return store.save_draft_revision_flow_state(state);
  }
  template <class S>
  static auto update(const S& store, const FlowStateChange<State>& change) {
    return store.update_draft_revision_flow_state(change);
  }
};

}  // namespace detail

// Load, change, save; returns the saved state. A load error is returned before anything is changed;
// after a save error the changed state is dropped and the error returned. `change` works only on the
// state it is given: a save of the same file from inside it would be overwritten.
template <class State, class Store, class Change>
requires std::invocable<Change&, State&> tl::expected<State, std::string> update_flow_state(const Store& store,
                                                                                            Change&& change) {
  using Ops = detail::FlowStateStoreOps<State>;
  if constexpr (Ops::template locked<Store>) {
    return Ops::update(store, FlowStateChange<State>(std::ref(change)));
  } else {
    auto state = Ops::load(store);
    if (!state) return tl::unexpected(std::move(state.error()));
    change(*state);
    if (auto saved = Ops::save(store, *state); !saved) return tl::unexpected(std::move(saved.error()));
    return std::move(*state);
  }
}

template <InvitationFlowStateStore Store, class Change>
tl::expected<InvitationAnswerFlowState, std::string> update_invitation_flow_state(const Store& store, Change&& change) {
  return update_flow_state<InvitationAnswerFlowState>(store, std::forward<Change>(change));
}

template <DraftRevisionFlowStateStore Store, class Change>
tl::expected<DraftRevisionFlowState, std::string> update_draft_flow_state(const Store& store, Change&& change) {
  return update_flow_state<DraftRevisionFlowState>(store, std::forward<Change>(change));
}

}  // namespace kestro::core
