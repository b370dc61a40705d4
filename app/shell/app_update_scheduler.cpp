/*
 * Runs a wait-then-check loop on a worker thread that asks the page to look for updates.
 * start_app_update_scheduler() lets one caller through and picks the wait, whose false result ends
 * the loop.
 */
#include "app/shell/app_update_scheduler.hpp"

#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "platform/log/log.hpp"

namespace kestro::shell {
namespace {

// The period, or less when the application's shut-down begins first.
bool wait_unless_shutdown(std::stop_token shutdown, std::chrono::seconds period) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // The predicate is never true, so a spurious wake-up cannot shorten the period. wait_for()
  // therefore returns false for both a timeout and a stop, and the token has to be asked instead.
  woken.wait_for(lock, shutdown, period, [] { return false; });
  return !shutdown.stop_requested();
}

}  // namespace

void run_update_check_loop(std::chrono::seconds period, const UpdateWait& wait, const std::function<void()>& check) {
  while (wait(period)) check();
}

void emit_update_check_requested(desktop::App& app) {
  log::info(kUpdaterTarget, "update check requested");
  // An exception leaving this function would end the loop and with it all later requests.
  try {
    app.emit_json(kAppUpdateStatusEvent, json::window_text(AppUpdateStatusPayload{"checkRequested", {}, {}}));
  } catch (const std::exception& error) {
    log::warn(kUpdaterTarget, fmt::format("发送更新状态事件失败: {}", error.what()));
  }
}

void run_app_update_scheduler(desktop::App& app, const UpdateWait& wait) {
  run_update_check_loop(kUpdateCheckPeriod, wait, [&app] { emit_update_check_requested(app); });
}

void start_app_update_scheduler(desktop::App& app, UpdateWait wait) {
  const auto state = app.state<AppUpdateSchedulerState>();
  if (!state || state->started.exchange(true)) return;
  if (!wait) {
    wait = [shutdown = app.worker_stop_token()](std::chrono::seconds period) {
      return wait_unless_shutdown(shutdown, period);
    };
  }
  // The task holds the application by reference, so the application must outlive it.
  app.spawn([&app, wait = std::move(wait)] { run_app_update_scheduler(app, wait); });
}

}  // namespace kestro::shell
