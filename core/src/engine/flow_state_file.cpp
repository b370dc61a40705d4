#include "engine/flow_state_file.hpp"

#include "engine/loop_events.hpp"
#include "profile/json_state_file.hpp"

namespace kestro::core {

static_assert(InvitationFlowStateStore<FileRuntimeStateStore>);
static_assert(DraftRevisionFlowStateStore<FileRuntimeStateStore>);

namespace {

constexpr std::string_view kSnapshot = "snapshot";

template <class State>
tl::expected<State, std::string> load_snapshot(const std::filesystem::path& path, std::string_view key) {
  auto object = read_json_object_file(path);
  if (!object) return tl::unexpected(object.error());
  auto entry = object->find(std::string(key));
  if (entry == object->end()) return State{};
  const nlohmann::json& wrapped = entry->second;
  // Older files stored the state directly under its key.
  if (wrapped.is_object()) {
    if (auto snapshot = wrapped.find(kSnapshot); snapshot != wrapped.end()) return json::read<State>(*snapshot);
  }
  return json::read<State>(wrapped);
}

tl::expected<void, std::string> save_snapshot(const std::filesystem::path& path, std::string_view key,
                                              nlohmann::json value) {
  nlohmann::json entry = nlohmann::json::object();
  entry[std::string(kSnapshot)] = std::move(value);
  // The old entry is replaced without being read, so an unreadable one is repaired here.
  return update_json_object_file(path, [&](JsonObject& object) -> tl::expected<void, std::string> {
    object[std::string(key)] = std::move(entry);
    return {};
  });
}

}  // namespace

tl::expected<InvitationAnswerFlowState, std::string> FileRuntimeStateStore::load_invitation_answer_flow_state() const {
  return load_snapshot<InvitationAnswerFlowState>(path_, kInvitationAnswerFlowStateKey);
}

tl::expected<void, std::string> FileRuntimeStateStore::save_invitation_answer_flow_state(
    const InvitationAnswerFlowState& state) const {
  return save_snapshot(path_, kInvitationAnswerFlowStateKey, json::file_value(state));
}

tl::expected<void, std::string> FileRuntimeStateStore::clear_invitation_answer_flow_state() const {
  return clear_snapshot(kInvitationAnswerFlowStateKey);
}

tl::expected<DraftRevisionFlowState, std::string> FileRuntimeStateStore::load_draft_revision_flow_state() const {
  return load_snapshot<DraftRevisionFlowState>(path_, kDraftRevisionFlowStateKey);
}

tl::expected<void, std::string> FileRuntimeStateStore::save_draft_revision_flow_state(
    const DraftRevisionFlowState& state) const {
  return save_snapshot(path_, kDraftRevisionFlowStateKey, json::file_value(state));
}

tl::expected<void, std::string> FileRuntimeStateStore::clear_draft_revision_flow_state() const {
  return clear_snapshot(kDraftRevisionFlowStateKey);
}

tl::expected<void, std::string> FileRuntimeStateStore::clear_snapshot(std::string_view key) const {
  return update_json_object_file(path_, [&](JsonObject& object) -> tl::expected<void, std::string> {
    object.erase(std::string(key));
    return {};
  });
}

}  // namespace kestro::core
