#include "app/shell/profile_store.hpp"

#include "engine/flow_state_file.hpp"
#include "models/agent_model_assignments.hpp"
#include "models/model_files.hpp"
#include "platform/fs/fs.hpp"
#include "platform/ids/ids.hpp"
#include "platform/text/trim.hpp"
#include "profile/json_state_file.hpp"
#include "profile/profile_paths.hpp"
#include "profile/sign_in_file.hpp"

namespace kestro::shell {
namespace {

constexpr std::string_view kDeviceIdKey = "device_id";
constexpr std::string_view kPendingSessionKey = "pending_auth_session";
constexpr std::string_view kPendingCallbackKey = "pending_auth_callback_url";
constexpr std::string_view kRestartWindowKey = "update_restart_window_state";

tl::expected<std::filesystem::path, std::string> profile_file() {
  auto paths = core::ProfilePaths::desktop();
  if (!paths) return tl::unexpected(paths.error());
  return paths->data_dir / kProfileFileName;
}

// Runs fn with the desktop profile's paths, passing their error on.
template <class F>
auto with_paths(F&& fn) -> decltype(fn(std::declval<const core::ProfilePaths&>())) {
  auto paths = core::ProfilePaths::desktop();
  if (!paths) return tl::unexpected(paths.error());
  return fn(*paths);
}

}  // namespace

// --- profile.json ---------------------------------------------------------------------------------

tl::expected<void, std::string> ProfileStore::change_keys(const KeyMapChange& fn) {
  auto path = profile_file();
  if (!path) return tl::unexpected(path.error());
  fs::PathLock held = fs::lock_path(*path);
  auto keys = core::read_json_object_file(*path);
  if (!keys) return tl::unexpected(keys.error());
  auto write = fn(*keys);
  if (!write) return tl::unexpected(write.error());
  if (!*write) return {};
  return core::write_private_json_file(*path, nlohmann::json(std::move(*keys)));
}

tl::expected<std::optional<nlohmann::json>, std::string> ProfileStore::get_key(std::string_view key) {
  std::optional<nlohmann::json> value;
  auto read = change_keys([&](KeyMap& keys) -> tl::expected<bool, std::string> {
    if (auto found = keys.find(std::string(key)); found != keys.end()) value = found->second;
    return false;
  });
  if (!read) return tl::unexpected(read.error());
  return value;
}

tl::expected<void, std::string> ProfileStore::set_key(std::string_view key, nlohmann::json value) {
  return change_keys([&](KeyMap& keys) -> tl::expected<bool, std::string> {
    keys[std::string(key)] = std::move(value);
    return true;
  });
}

tl::expected<void, std::string> ProfileStore::delete_key(std::string_view key) {
  return change_keys([&](KeyMap& keys) -> tl::expected<bool, std::string> {
    keys.erase(std::string(key));
    return true;  // saved whether or not the key was there
  });
}

tl::expected<std::string, std::string> ProfileStore::get_or_create_device_id() {
  std::string id;
  // One locked sequence, so two first calls cannot store two different ids.
  auto done = change_keys([&](KeyMap& keys) -> tl::expected<bool, std::string> {
    if (auto found = keys.find(std::string(kDeviceIdKey)); found != keys.end()) {
      auto stored = json::read<std::string>(found->second);
      if (!stored) return tl::unexpected(stored.error());
      if (!text::trim(*stored).empty()) {
        id = std::move(*stored);
        return false;
      }
    }
    id = "desktop-" + ids::new_uuid_v4();
    keys[std::string(kDeviceIdKey)] = id;
    return true;
  });
  if (!done) return tl::unexpected(done.error());
  return id;
}

tl::expected<std::optional<core::PendingAuthSession>, std::string> ProfileStore::get_pending_auth_session() {
  auto value = get_key(kPendingSessionKey);
  if (!value) return tl::unexpected(value.error());
  if (!*value) return std::optional<core::PendingAuthSession>{};
  auto session = json::read<core::PendingAuthSession>(**value);
  if (!session) return tl::unexpected(session.error());
  return std::optional<core::PendingAuthSession>{std::move(*session)};
}

tl::expected<void, std::string> ProfileStore::save_pending_auth_session(const core::PendingAuthSession& session) {
  return set_key(kPendingSessionKey, json::file_value(session));
}

tl::expected<void, std::string> ProfileStore::clear_pending_auth_session() { return delete_key(kPendingSessionKey); }

tl::expected<std::optional<std::string>, std::string> ProfileStore::get_pending_auth_callback_url() {
  auto value = get_key(kPendingCallbackKey);
  if (!value) return tl::unexpected(value.error());
  if (!*value) return std::optional<std::string>{};
  auto url = json::read<std::string>(**value);
  if (!url) return tl::unexpected(url.error());
  return std::optional<std::string>{std::move(*url)};
}

tl::expected<void, std::string> ProfileStore::save_pending_auth_callback_url(const std::string& url) {
  return set_key(kPendingCallbackKey, url);
}

tl::expected<void, std::string> ProfileStore::clear_pending_auth_callback_url() {
  return delete_key(kPendingCallbackKey);
}

tl::expected<void, std::string> ProfileStore::save_update_restart_window_state(const UpdateRestartWindowState& state) {
  return set_key(kRestartWindowKey, json::file_value(state));
}

tl::expected<void, std::string> ProfileStore::clear_update_restart_window_state() {
  return delete_key(kRestartWindowKey);
}

tl::expected<std::optional<UpdateRestartWindowState>, std::string> ProfileStore::consume_update_restart_window_state() {
  std::optional<UpdateRestartWindowState> state;
  auto done = change_keys([&](KeyMap& keys) -> tl::expected<bool, std::string> {
    if (auto found = keys.find(std::string(kRestartWindowKey)); found != keys.end()) {
      auto read = json::read<UpdateRestartWindowState>(found->second);
      if (!read) return tl::unexpected(read.error());  // left in place
      state = *read;
      keys.erase(found);
    }
    return true;
  });
  if (!done) return tl::unexpected(done.error());
  return state;
}

// --- auth.json ------------------------------------------------------------------------------------

tl::expected<std::optional<core::AuthData>, std::string> ProfileStore::get_auth() {
  return with_paths([](const core::ProfilePaths& paths) { return core::FileAuthStore(paths).get_auth(); });
}

tl::expected<void, std::string> ProfileStore::save_auth(const core::AuthData& auth) {
  return with_paths([&](const core::ProfilePaths& paths) { return core::FileAuthStore(paths).save_auth(auth); });
}

tl::expected<void, std::string> ProfileStore::clear_auth() {
  return with_paths([](const core::ProfilePaths& paths) { return core::FileAuthStore(paths).clear_auth(); });
}

std::optional<std::filesystem::path> ProfileStore::sign_in_file() {
  auto paths = core::ProfilePaths::desktop();
  if (!paths) return std::nullopt;
  return core::FileAuthStore(*paths).path();
}

tl::expected<bool, std::string> ProfileStore::is_auth_expired() {
  auto auth = get_auth();
  if (!auth) return tl::unexpected(auth.error());
  if (!*auth) return true;
  return (*auth)->expires_at < time::unix_seconds(clock_->now());
}

// --- models.json, agent_models.json ---------------------------------------------------------------

tl::expected<std::vector<core::ModelConfig>, std::string> ProfileStore::list_model_configs() {
  return with_paths([](const core::ProfilePaths& paths) -> tl::expected<std::vector<core::ModelConfig>, std::string> {
    auto catalog = core::FileModelCatalogStore(paths).load();
    if (!catalog) return tl::unexpected(catalog.error());
    return catalog->configs();
  });
}

tl::expected<void, std::string> ProfileStore::save_model_catalog(const core::ModelCatalog& catalog) {
  return with_paths([&](const core::ProfilePaths& paths) { return core::FileModelCatalogStore(paths).save(catalog); });
}

tl::expected<core::AgentModelAssignments, std::string> ProfileStore::list_agent_model_assignments() {
  return with_paths([&](const core::ProfilePaths& paths) -> tl::expected<core::AgentModelAssignments, std::string> {
    // The clean-up below saves: hold the model files' lock for the whole sequence.
    core::ModelFilesLock held(paths);
    auto assignments = core::FileAgentModelAssignmentStore(paths).load();
    if (!assignments) return tl::unexpected(assignments.error());
    auto catalog = core::FileModelCatalogStore(paths).load();
    if (!catalog) return tl::unexpected(catalog.error());
    if (!assignments->remove_missing_model_references(*catalog).empty()) {
      if (auto saved = core::FileAgentModelAssignmentStore(paths).save(*assignments); !saved) {
        return tl::unexpected(saved.error());
      }
    }
    return std::move(*assignments);
  });
}

tl::expected<void, std::string> ProfileStore::save_agent_model_assignments(const core::AgentModelAssignments& map) {
  return with_paths(
      [&](const core::ProfilePaths& paths) { return core::FileAgentModelAssignmentStore(paths).save(map); });
}

// --- engine_state.json ----------------------------------------------------------------------------

tl::expected<core::InvitationAnswerFlowState, std::string> ProfileStore::get_invitation_answer_flow_state() {
  return with_paths([](const core::ProfilePaths& paths) {
    return core::FileRuntimeStateStore(paths).load_invitation_answer_flow_state();
  });
}

tl::expected<void, std::string> ProfileStore::save_invitation_answer_flow_state(
    const core::InvitationAnswerFlowState& state) {
  return with_paths([&](const core::ProfilePaths& paths) {
    return core::FileRuntimeStateStore(paths).save_invitation_answer_flow_state(state);
  });
}

tl::expected<void, std::string> ProfileStore::clear_invitation_answer_flow_state() {
  return with_paths([](const core::ProfilePaths& paths) {
    return core::FileRuntimeStateStore(paths).clear_invitation_answer_flow_state();
  });
}

tl::expected<core::DraftRevisionFlowState, std::string> ProfileStore::get_draft_revision_flow_state() {
  return with_paths([](const core::ProfilePaths& paths) {
    return core::FileRuntimeStateStore(paths).load_draft_revision_flow_state();
  });
}

tl::expected<void, std::string> ProfileStore::save_draft_revision_flow_state(
    const core::DraftRevisionFlowState& state) {
  return with_paths([&](const core::ProfilePaths& paths) {
    return core::FileRuntimeStateStore(paths).save_draft_revision_flow_state(state);
  });
}

tl::expected<void, std::string> ProfileStore::clear_draft_revision_flow_state() {
  return with_paths([](const core::ProfilePaths& paths) {
    return core::FileRuntimeStateStore(paths).clear_draft_revision_flow_state();
  });
}

}  // namespace kestro::shell
