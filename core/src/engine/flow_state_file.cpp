#include "engine/flow_state_file.hpp"

#include "engine/error_texts.hpp"
#include "engine/flow_state_store.hpp"
#include "profile/json_state_file.hpp"

namespace kestro::core {

static_assert(InvitationFlowStateStore<FileRuntimeStateStore>);
static_assert(DraftRevisionFlowStateStore<FileRuntimeStateStore>);
static_assert(detail::FlowStateStoreOps<InvitationAnswerFlowState>::locked<FileRuntimeStateStore>);
static_assert(detail::FlowStateStoreOps<DraftRevisionFlowState>::locked<FileRuntimeStateStore>);

namespace {

constexpr std::string_view kSnapshot = "snapshot";

template <class State>
tl::expected<State, std::string> read_snapshot(const nlohmann::json& wrapped) {
  // Older files stored the state directly under its key.
  if (wrapped.is_object()) {
    if (auto snapshot = wrapped.find(kSnapshot); snapshot != wrapped.end()) return json::read<State>(*snapshot);
  }
  return json::read<State>(wrapped);
}

template <class State>
tl::expected<State, std::string> load_snapshot(const std::filesystem::path& path, std::string_view key) {
  return read_json_object_record<State>(path, [key](const JsonObject& object) -> tl::expected<State, std::string> {
    auto entry = object.find(key);
    if (entry == object.end()) return State{};
    return read_snapshot<State>(entry->second);
  });
}

nlohmann::json wrapped_snapshot(nlohmann::json value) {
  nlohmann::json entry = nlohmann::json::object();
  entry[std::string(kSnapshot)] = std::move(value);
  return entry;
}

template <class State>
tl::expected<void, std::string> save_snapshot(const std::filesystem::path& path, std::string_view key, State state) {
  bound_error_texts(state);
  nlohmann::json value = json::file_value(state);
  // The old entry is replaced without being read, so an unreadable one is repaired here.
  return update_json_object_member(path, key,
                                   [&](std::optional<nlohmann::json>& member) -> tl::expected<void, std::string> {
                                     member = wrapped_snapshot(std::move(value));
                                     return {};
                                   });
}

template <class State>
tl::expected<State, std::string> update_snapshot(const std::filesystem::path& path, std::string_view key,
                                                 const FlowStateChange<State>& change) {
  return update_json_member_record<State>(
      path, key,
      [](const std::optional<nlohmann::json>& member) {
        return member ? read_snapshot<State>(*member) : tl::expected<State, std::string>(State{});
      },
      [&change](State& state) {
        change(state);
        bound_error_texts(state);
      },
      [](const State& state) { return wrapped_snapshot(json::file_value(state)); });
}

}  // namespace

tl::expected<InvitationAnswerFlowState, std::string> FileRuntimeStateStore::load_invitation_answer_flow_state() const {
  return load_snapshot<InvitationAnswerFlowState>(path_, kInvitationAnswerFlowStateKey);
}

tl::expected<void, std::string> FileRuntimeStateStore::save_invitation_answer_flow_state(
    const InvitationAnswerFlowState& state) const {
  return save_snapshot(path_, kInvitationAnswerFlowStateKey, state);
}

tl::expected<void, std::string> FileRuntimeStateStore::clear_invitation_answer_flow_state() const {
  return clear_snapshot(kInvitationAnswerFlowStateKey);
}

tl::expected<InvitationAnswerFlowState, std::string> FileRuntimeStateStore::update_invitation_answer_flow_state(
    const FlowStateChange<InvitationAnswerFlowState>& change) const {
  return update_snapshot(path_, kInvitationAnswerFlowStateKey, change);
}

tl::expected<DraftRevisionFlowState, std::string> FileRuntimeStateStore::load_draft_revision_flow_state() const {
  return load_snapshot<DraftRevisionFlowState>(path_, kDraftRevisionFlowStateKey);
}

tl::expected<void, std::string> FileRuntimeStateStore::save_draft_revision_flow_state(
    const DraftRevisionFlowState& state) const {
  return save_snapshot(path_, kDraftRevisionFlowStateKey, state);
}

tl::expected<DraftRevisionFlowState, std::string> FileRuntimeStateStore::update_draft_revision_flow_state(
    const FlowStateChange<DraftRevisionFlowState>& change) const {
  return update_snapshot(path_, kDraftRevisionFlowStateKey, change);
}

tl::expected<void, std::string> FileRuntimeStateStore::clear_draft_revision_flow_state() const {
  return clear_snapshot(kDraftRevisionFlowStateKey);
}

tl::expected<void, std::string> FileRuntimeStateStore::clear_snapshot(std::string_view key) const {
  return update_json_object_member(path_, key,
                                   [](std::optional<nlohmann::json>& member) -> tl::expected<void, std::string> {
                                     member.reset();
                                     return {};
                                   });
}

}  // namespace kestro::core
