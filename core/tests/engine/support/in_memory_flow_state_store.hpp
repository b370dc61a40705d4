/*
 * Keeps one invitation state and one draft state behind a mutex and serves them through the load
 * and save calls a processor makes. Those calls go through a private pair of templates that first
 * use up a planned error and only then touch the state. The plain getters and setters reach the
 * same state directly, so a test can prepare or inspect it without using up an error or changing
 * the save count. The methods are const because they change what the pointer leads to, not the
 * store object.
 */
#pragma once
// A flow-state store in memory for the engine's tests: copies share one state, so a test keeps a copy
// to look at what a processor saved. Load and save can be made to fail, once or always.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "engine/flow_state_records.hpp"

namespace kestro::testing {

class InMemoryFlowStateStore {
 public:
  tl::expected<core::InvitationAnswerFlowState, std::string> load_invitation_answer_flow_state() const {
    // Only a reference is formed before the lock is taken; the state is read inside load, under
    // the mutex.
    return load(shared_->invitation);
  }
  tl::expected<void, std::string> save_invitation_answer_flow_state(const core::InvitationAnswerFlowState& s) const {
    return save(shared_->invitation, s);
  }
  tl::expected<core::DraftRevisionFlowState, std::string> load_draft_revision_flow_state() const {
    return load(shared_->draft);
  }
  tl::expected<void, std::string> save_draft_revision_flow_state(const core::DraftRevisionFlowState& s) const {
    return save(shared_->draft, s);
  }

  core::InvitationAnswerFlowState invitation() const {
    std::lock_guard guard(shared_->mutex);
    return shared_->invitation;
  }
  core::DraftRevisionFlowState draft() const {
    std::lock_guard guard(shared_->mutex);
    return shared_->draft;
  }
  void set_invitation(core::InvitationAnswerFlowState state) const {
    std::lock_guard guard(shared_->mutex);
    shared_->invitation = std::move(state);
  }
  void set_draft(core::DraftRevisionFlowState state) const {
    std::lock_guard guard(shared_->mutex);
    shared_->draft = std::move(state);
  }
  // The error text the next load (or save) returns; cleared once returned.
  void fail_next_load(std::string error) const {
    std::lock_guard guard(shared_->mutex);
    shared_->load_error = std::move(error);
  }
  void fail_next_save(std::string error) const {
    std::lock_guard guard(shared_->mutex);
    shared_->save_error = std::move(error);
  }
  // Counts successful saves of both kinds together; planned failures and the setters leave it
  // alone.
  int saves() const {
    std::lock_guard guard(shared_->mutex);
    return shared_->saves;
  }

 private:
  // One mutex guards everything here. There is one error slot for loads and one for saves, so a
  // planned error hits whichever flow makes that call next.
  struct Shared {
    std::mutex mutex;
    core::InvitationAnswerFlowState invitation;
    core::DraftRevisionFlowState draft;
    std::optional<std::string> load_error;
    std::optional<std::string> save_error;
    int saves = 0;
  };

  // Taking the error and clearing the slot is one exchange under the lock, so two threads cannot
  // both receive it.
  template <class State>
  tl::expected<State, std::string> load(const State& stored) const {
    std::lock_guard guard(shared_->mutex);
    if (auto error = std::exchange(shared_->load_error, std::nullopt)) return tl::unexpected(std::move(*error));
    return stored;
  }
  // A planned error returns before the assignment, so a failed save leaves the stored state and
  // the count as they were.
  template <class State>
  tl::expected<void, std::string> save(State& stored, const State& state) const {
    std::lock_guard guard(shared_->mutex);
    if (auto error = std::exchange(shared_->save_error, std::nullopt)) return tl::unexpected(std::move(*error));
    stored = state;
    ++shared_->saves;
    return {};
  }

  // A default-made store gets its own state, and copying shares it. A moved-from store has an
  // empty pointer and must not be used.
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace kestro::testing
