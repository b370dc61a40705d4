#include "app/shell/startup.hpp"

#include <fmt/format.h>

#include "app/shell/app_lifecycle.hpp"
#include "app/shell/app_update_scheduler.hpp"
#include "app/shell/browser.hpp"
#include "app/shell/commands/command_table.hpp"
#include "app/shell/commands/update_commands.hpp"
#include "app/shell/deep_links.hpp"
#include "app/shell/desktop_engine_runtime.hpp"
#include "app/shell/draft_revision_flow.hpp"
#include "app/shell/invitation_answer_flow.hpp"
#include "app/shell/logging.hpp"
#include "app/shell/profile_store.hpp"
#include "app/shell/single_instance.hpp"
#include "app/shell/window_and_tray.hpp"
#include "platform/desktop/deep_link.hpp"
#include "platform/desktop/updater/updater_plugin.hpp"
#include "platform/log/log.hpp"
#include "platform_client/session.hpp"
#include "profile/profile_paths.hpp"

namespace kestro::shell {
namespace {

void log_lock_taken(const core::ProfileLock& lock) {
  log::info(kProfileTarget, fmt::format("已锁定 desktop profile: {}", lock.lock_path().string()));
  switch (lock.recovery().kind) {
    case core::LockRecovery::Kind::None:
      break;
    case core::LockRecovery::Kind::StalePid:
      log::warn(kProfileTarget, fmt::format("检测到 stale profile 锁 PID 并已恢复: pid={}", lock.recovery().stale_pid));
      break;
    case core::LockRecovery::Kind::CorruptPid:
      log::warn(kProfileTarget, "检测到损坏的 profile 锁 PID，已重建锁文件");
      break;
  }
}

// Whether the window is shown at start: yes unless an update restart began with it hidden. A
// record that cannot be read counts as none.
bool show_window_at_start(ProfileStore& store) {
  auto saved = store.consume_update_restart_window_state();
  return !saved || !*saved || (*saved)->main_window_visible;
}

}  // namespace

tl::expected<void, std::string> run_setup(desktop::App& app, const std::shared_ptr<AppLifecycleManager>& lifecycle) {
  log::info(kLifecycleTarget, "应用 setup 开始");

  auto lock = core::ProfileLock::acquire_desktop();
  if (!lock) {
    log::error(kLifecycleTarget, fmt::format("获取 desktop profile 锁失败: {}", lock.error()));
    return tl::unexpected(lock.error());
  }
  log_lock_taken(*lock);
  if (auto registered = lifecycle->register_profile_lock(std::move(*lock)); !registered) return registered;
  app.manage(lifecycle);

  if (auto cleaned = cleanup_expired_logs(); !cleaned) {
    log::warn(kLifecycleTarget, fmt::format("清理过期日志失败: {}", cleaned.error()));
  }

  auto store = std::make_shared<ProfileStore>();
  const bool show_window = show_window_at_start(*store);
  auto session =
      core::PlatformSession::new_with_client_id(std::make_shared<ProfileStore>(), std::string(core::kPlatformClientId));
  app.manage(store);
  app.manage(session);
  app.manage(std::make_shared<DesktopAgentEngineRuntime>());
  app.manage(std::make_shared<InvitationAnswerFlow>());
  app.manage(std::make_shared<DraftRevisionFlow>());
  app.manage(std::make_shared<AppUpdateSchedulerState>());
  app.set_url_opener(make_browser_opener());
  (void)lifecycle->set_suppress_next_argless_open(!show_window);
  log::info(kLifecycleTarget, "核心状态管理器初始化完成");

  if (auto links = app.state<desktop::DeepLinks>()) {
    links->listen([store = std::make_shared<ProfileStore>()](desktop::App& a, const std::string& payload) {
      handle_deep_link_event(a, *store, payload);
    });
    log::info(kLifecycleTarget, "deep link 监听已注册");
  }

  if (auto tray = app.set_tray(build_tray_spec(lifecycle)); !tray) return tray;
  log::info(kLifecycleTarget, "托盘初始化完成");

  if (show_window) {
    show_main_window(app);
  } else {
    (void)app.set_dock_visibility(false);  // the window was created hidden and stays so
  }

  start_app_update_scheduler(app);
  return {};
}

void handle_run_event(desktop::App& app, AppLifecycleManager& lifecycle, const desktop::RunEvent& event) {
  switch (event.kind) {
    case desktop::RunEvent::Kind::ExitRequested:
      log::info(kLifecycleTarget, fmt::format("收到 ExitRequested 事件: code={}",
                                              event.code ? std::to_string(*event.code) : std::string("none")));
      break;
    case desktop::RunEvent::Kind::Exit:
      log::info(kLifecycleTarget, "收到 Exit 事件，开始执行统一退出清理");
      // The engine's thread must not outlive the application it reports to.
      if (auto runtime = app.state<DesktopAgentEngineRuntime>()) (void)runtime->shut_down(kEngineExitGrace);
      if (auto released = lifecycle.release_all("run-event-exit"); !released) {
        log::error(kLifecycleTarget, fmt::format("统一退出清理失败: {}", released.error()));
      }
      break;
  }
}

desktop::AppBuilder assemble_app(std::unique_ptr<desktop::LogPlugin> log_plugin,
                                 std::shared_ptr<AppLifecycleManager> lifecycle, const desktop::Launch& launch) {
  desktop::AppBuilder builder;
  builder.plugin(std::move(log_plugin));
  builder.plugin(desktop::single_instance_plugin(kInstanceName, launch, [](desktop::App& app, desktop::Launch second) {
    handle_second_launch(app, second.args);
  }));
  desktop::updater::UpdaterOptions updater;
  updater.on_install_failed = retake_profile_lock_after_failed_install;
  builder.plugin(std::make_unique<desktop::updater::UpdaterPlugin>(std::move(updater)));
  builder.plugin(std::make_unique<desktop::DeepLinkPlugin>(launch.args));
  // Notifications and the key-value store follow in this order.
  builder.setup([lifecycle = std::move(lifecycle)](desktop::App& app) { return run_setup(app, lifecycle); });
  builder.on_window_event(handle_window_event);
  builder.invoke_handler(dispatch_command);
  return builder;
}

int run_shell(const AppFactory& build, std::FILE* err, const desktop::Launch& launch) {
  auto lifecycle = std::make_shared<AppLifecycleManager>();
  auto log_plugin = build_log_plugin();
  if (!log_plugin) {
    std::fprintf(err, "初始化日志插件失败: %s\n", log_plugin.error().c_str());
    std::fflush(err);
    return 1;
  }
  auto app = build(assemble_app(std::move(*log_plugin), lifecycle, launch));
  const int code = app->run(
      [lifecycle](desktop::App& a, const desktop::RunEvent& event) { handle_run_event(a, *lifecycle, event); });
  // The logging plug-in lives with the application: this line is written before it goes.
  if (auto released = lifecycle->release_all("run-return-finalize"); !released) {
    log::error(kLifecycleTarget, fmt::format("run_return 收尾释放失败: {}", released.error()));
  }
  return code;
}

}  // namespace kestro::shell
