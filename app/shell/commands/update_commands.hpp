#pragma once
// The shell's part in the page's update cycle: whether the program can replace itself, the
// minimum-version policy for when it cannot, the preparation before an install (window state,
// engine and flows stopped, profile lock given up), the restart afterwards, and taking the lock
// back when an install failed.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "app/shell/draft_revision_flow.hpp"
#include "app/shell/invitation_answer_flow.hpp"
#include "app/shell/profile_store.hpp"
#include "platform/desktop/app.hpp"
#include "platform/json/record.hpp"

namespace kestro::shell {

class AppLifecycleManager;
class DesktopAgentEngineRuntime;

inline constexpr auto kMinimumVersionPolicyTimeout = std::chrono::seconds(30);

struct MinimumVersionPolicy {
  std::optional<std::string> version;
  std::optional<std::string> download_page;
};

inline const auto& json_schema(const MinimumVersionPolicy*) {
  namespace j = kestro::json;
  static const auto schema = j::record<MinimumVersionPolicy>(
      "MinimumVersionPolicy", j::optional("version", &MinimumVersionPolicy::version).in_array().null_if_absent(),
      j::optional("download_page", &MinimumVersionPolicy::download_page).in_array().null_if_absent());
  return schema;
}

namespace commands {

tl::expected<bool, std::string> is_in_app_update_supported(desktop::App* app);

tl::expected<MinimumVersionPolicy, std::string> get_minimum_version_policy(const std::string& url);

tl::expected<void, std::string> prepare_update_install(desktop::App* app, const std::shared_ptr<ProfileStore>& store,
                                                       const std::shared_ptr<InvitationAnswerFlow>& invitation_flow,
                                                       const std::shared_ptr<DraftRevisionFlow>& draft_flow,
                                                       const std::shared_ptr<DesktopAgentEngineRuntime>& runtime,
                                                       const std::shared_ptr<AppLifecycleManager>& lifecycle,
                                                       std::optional<bool> update_install);

tl::expected<void, std::string> restart_app(desktop::App* app, const std::shared_ptr<ProfileStore>& store,
                                            const std::shared_ptr<AppLifecycleManager>& lifecycle,
                                            std::optional<bool> update_install);

}  // namespace commands

// The updater's hook after a failed install: the window state saved for the restart is deleted, so
// the next ordinary start shows the window, and the profile lock that prepare_update_install gave up
// is taken again, so the program that keeps running is the one instance again.
void retake_profile_lock_after_failed_install(desktop::App& app);

}  // namespace kestro::shell
