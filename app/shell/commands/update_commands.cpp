/*
 * Takes the shell through an update. prepare_update_install stops the engine and the flows and
 * then releases what the lifecycle manager holds; after the install, restart_app restarts the
 * program, or retake_profile_lock_after_failed_install puts the running one back in order. The
 * window's visibility is saved on the way in and deleted after a failure. The commands answer
 * errors as strings, while the failure hook has no result to return and logs them.
 */
#include "app/shell/commands/update_commands.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "app/shell/app_lifecycle.hpp"
#include "app/shell/app_update_scheduler.hpp"
#include "app/shell/desktop_engine_runtime.hpp"
#include "app/shell/window_and_tray.hpp"
#include "platform/desktop/updater/install.hpp"
#include "platform/http/http.hpp"
#include "platform/log/log.hpp"

namespace kestro::shell {
namespace commands {
namespace {

// The visibility of this moment, saved for the next start when the page asks for it.
tl::expected<void, std::string> save_window_state(desktop::App& app, ProfileStore& store,
                                                  std::optional<bool> update_install) {
  const bool visible = is_main_window_visible(app);
  // An absent flag counts as false: nothing is written and the call still succeeds.
  if (!update_install.value_or(false)) return {};
  return store.save_update_restart_window_state(UpdateRestartWindowState{visible});
}

}  // namespace

tl::expected<bool, std::string> is_in_app_update_supported(desktop::App* app) {
  (void)app;
  const auto& executable = desktop::updater::running_executable();
  if (!executable) return tl::unexpected(executable.error());
  return desktop::updater::in_place_update_supported(*executable, static_cast<int>(::getpid()));
}

tl::expected<MinimumVersionPolicy, std::string> get_minimum_version_policy(const std::string& url) {
  http::Request request;
  request.url = url;
  request.timeout = kMinimumVersionPolicyTimeout;
  auto response = http::send_once(request, http::ClientOptions{});
  if (!response) return tl::unexpected(response.error());
  // The body is read before the status is looked at: a body that failed is the answer.
  if (response->body_error) return tl::unexpected(*response->body_error);
  // A 404 counts as having no policy, a success with both fields empty. It must be tested before
  // the range check, which would turn it into an error.
  if (response->status == 404) return MinimumVersionPolicy{};
  if (response->status < 200 || response->status >= 300) {
    return tl::unexpected(fmt::format("minimum version policy request failed: {}", response->status));
  }
  auto policy = json::read_text<MinimumVersionPolicy>(response->body);
  if (!policy) return tl::unexpected(fmt::format("解析最低版本策略失败: {}", policy.error()));
  return std::move(*policy);
}

tl::expected<void, std::string> prepare_update_install(desktop::App* app, const std::shared_ptr<ProfileStore>& store,
                                                       const std::shared_ptr<InvitationAnswerFlow>& invitation_flow,
                                                       const std::shared_ptr<DraftRevisionFlow>& draft_flow,
                                                       const std::shared_ptr<DesktopAgentEngineRuntime>& runtime,
                                                       const std::shared_ptr<AppLifecycleManager>& lifecycle,
                                                       std::optional<bool> update_install) {
  // The steps up to stopping the engine return on failure with the lock still held, so the program
  // can simply carry on.
  if (auto saved = save_window_state(*app, *store, update_install); !saved) return saved;
  // The lock is given up only with no engine left: one that a start began meanwhile is stopped too.
  if (auto stopped = runtime->stop_until_idle(); !stopped) return stopped;
  // Marking the flows is for the page's display; failing to mark one does not keep the install back.
  (void)invitation_flow->stop(*app, *store);
  (void)draft_flow->stop(*app, *store);
  // Comes last, because once the profile lock is released another process may take it.
  return lifecycle->release_all("update-install");
}

tl::expected<void, std::string> restart_app(desktop::App* app, const std::shared_ptr<ProfileStore>& store,
                                            const std::shared_ptr<AppLifecycleManager>& lifecycle,
                                            std::optional<bool> update_install) {
  if (auto saved = save_window_state(*app, *store, update_install); !saved) return saved;
  // Released before the restart is requested, so that the new process can take the profile lock; a
  // failed release means no restart.
  if (auto released = lifecycle->release_all("update-restart"); !released) return released;
  lifecycle->request_restart(*app);
  return {};
}

}  // namespace commands

void retake_profile_lock_after_failed_install(desktop::App& app) {
  // A missing store or a failed deletion does not end the function: getting the lock back matters
  // more.
  if (const auto store = app.state<ProfileStore>()) {
    if (auto cleared = store->clear_update_restart_window_state(); !cleared) {
      log::error(kUpdaterTarget, fmt::format("更新安装失败后删除窗口状态记录失败: {}", cleared.error()));
    }
  }
  const auto lifecycle = app.state<AppLifecycleManager>();
  if (!lifecycle) return;
  // Still held (the install ran without its preparation): nothing was given up.
  const auto held = lifecycle->state().with([](AppLifecycleState& state) { return state.profile_lock.has_value(); });
  // When the state could not be read, no second lock is attempted either.
  if (!held || *held) return;
  auto lock = core::ProfileLock::acquire_desktop();
  if (!lock) {
    log::error(kUpdaterTarget, fmt::format("更新安装失败后重新获取 desktop profile 锁失败: {}", lock.error()));
    return;
  }
  // Copied now, as the lock is moved into the manager before the path is logged.
  const auto path = lock->lock_path().string();
  if (auto registered = lifecycle->register_profile_lock(std::move(*lock)); !registered) {
    log::error(kUpdaterTarget, fmt::format("更新安装失败后重新获取 desktop profile 锁失败: {}", registered.error()));
    return;
  }
  log::info(kUpdaterTarget, fmt::format("更新安装失败，已重新锁定 desktop profile: {}", path));
}

}  // namespace kestro::shell
