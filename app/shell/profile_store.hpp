#pragma once
// The shell's storage facade for the desktop profile: its own keys in `profile.json` (the device id,
// a browser sign-in in progress and its callback address, the window state across an update restart)
// and the engine library's files of the profile, reached through their file stores. It keeps nothing:
// every operation resolves the profile's paths and opens its file afresh, so copies are free.
//
// `profile.json` is shared with the engine's device-id store: each change is one read-change-write
// under the file's path lock, written through a flushed 0600 temporary file and a rename, and keys
// the shell does not manage stay as they are.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "engine/flow_state_records.hpp"
#include "models/agent_assignment_service.hpp"
#include "models/model_catalog_store.hpp"
#include "platform/json/record.hpp"
#include "platform/time/time.hpp"
#include "profile/sign_in_interfaces.hpp"
#include "profile/sign_in_records.hpp"

namespace kestro::shell {

inline constexpr std::string_view kProfileFileName = "profile.json";

struct UpdateRestartWindowState {
  bool main_window_visible = false;
};

inline const auto& json_schema(const UpdateRestartWindowState*) {
  namespace j = kestro::json;
  static const auto schema = j::record<UpdateRestartWindowState>(
      "UpdateRestartWindowState", j::required("main_window_visible", &UpdateRestartWindowState::main_window_visible));
  return schema;
}

class ProfileStore final : public core::AuthStore, public core::ModelCatalogStore, public core::AgentAssignmentStore {
 public:
  explicit ProfileStore(const time::TimeSource& clock = time::system_time()) : clock_(&clock) {}

  // Keys of profile.json.
  tl::expected<std::string, std::string> get_or_create_device_id();
  tl::expected<std::optional<core::PendingAuthSession>, std::string> get_pending_auth_session();
  tl::expected<void, std::string> save_pending_auth_session(const core::PendingAuthSession& session);
  tl::expected<void, std::string> clear_pending_auth_session();
  tl::expected<std::optional<std::string>, std::string> get_pending_auth_callback_url();
  tl::expected<void, std::string> save_pending_auth_callback_url(const std::string& url);
  tl::expected<void, std::string> clear_pending_auth_callback_url();
  tl::expected<void, std::string> save_update_restart_window_state(const UpdateRestartWindowState& state);
  tl::expected<void, std::string> clear_update_restart_window_state();
  // Read once: a readable record is removed as it is returned.
  tl::expected<std::optional<UpdateRestartWindowState>, std::string> consume_update_restart_window_state();

  // auth.json (the AuthStore the shell's platform session uses).
  tl::expected<std::optional<core::AuthData>, std::string> get_auth() override;
  tl::expected<void, std::string> save_auth(const core::AuthData& auth) override;
  tl::expected<void, std::string> clear_auth() override;
  std::optional<std::filesystem::path> sign_in_file() override;
  // No sign-in, or one whose expiry is before the current second.
  tl::expected<bool, std::string> is_auth_expired();

  // models.json and agent_models.json.
  tl::expected<std::vector<core::ModelConfig>, std::string> list_model_configs();
  tl::expected<void, std::string> save_model_catalog(const core::ModelCatalog& catalog) override;
  // Drops (and saves away) assignments to configurations that no longer exist.
  tl::expected<core::AgentModelAssignments, std::string> list_agent_model_assignments() override;
  tl::expected<void, std::string> save_agent_model_assignments(const core::AgentModelAssignments& map) override;

  // engine_state.json.
  tl::expected<core::InvitationAnswerFlowState, std::string> get_invitation_answer_flow_state();
  tl::expected<void, std::string> save_invitation_answer_flow_state(const core::InvitationAnswerFlowState& state);
  tl::expected<void, std::string> clear_invitation_answer_flow_state();
  tl::expected<core::DraftRevisionFlowState, std::string> get_draft_revision_flow_state();
  tl::expected<void, std::string> save_draft_revision_flow_state(const core::DraftRevisionFlowState& state);
  tl::expected<void, std::string> clear_draft_revision_flow_state();

 private:
  using KeyMap = nlohmann::json::object_t;
  // Runs fn over the file's key map under the file's lock; writes the map back when fn asks to.
  using KeyMapChange = std::function<tl::expected<bool, std::string>(KeyMap& keys)>;
  tl::expected<void, std::string> change_keys(const KeyMapChange& fn);
  tl::expected<std::optional<nlohmann::json>, std::string> get_key(std::string_view key);
  tl::expected<void, std::string> set_key(std::string_view key, nlohmann::json value);
  tl::expected<void, std::string> delete_key(std::string_view key);

  const time::TimeSource* clock_;
};

}  // namespace kestro::shell
