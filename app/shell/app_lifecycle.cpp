/*
 * Guards the profile lock and the one-shot launch flag behind a single state object, whose with()
 * runs each change as a callback. An error from with() itself means the state could not be used
 * and is passed on to the caller. The exit and restart requests bypass that state and go straight
 * to the application.
 */
#include "app/shell/app_lifecycle.hpp"

#include <fmt/format.h>

#include "platform/log/log.hpp"

namespace kestro::shell {

tl::expected<void, std::string> AppLifecycleManager::register_profile_lock(core::ProfileLock lock) {
  // The callback returns nothing, so it reports an occupied slot through this flag.
  bool refused = false;
  auto registered = state_.with([&](AppLifecycleState& state) {
    if (state.profile_lock) {
      refused = true;
      return;
    }
    state.profile_lock.emplace(std::move(lock));
  });
  if (!registered || refused) {
    (void)lock.release();  // never taken into the state: unlock and delete it now
    if (!registered) return registered;
    return tl::unexpected(std::string("profile 锁已注册，不能重复注册"));
  }
  return {};
}

tl::expected<void, std::string> AppLifecycleManager::set_suppress_next_argless_open(bool value) {
  return state_.with([&](AppLifecycleState& state) { state.suppress_next_argless_open = value; });
}

tl::expected<bool, std::string> AppLifecycleManager::take_suppress_next_argless_open() {
  // Reading and clearing share one callback, so a flag set once is seen as true by one caller and
  // as false by the next.
  return state_.with([](AppLifecycleState& state) { return std::exchange(state.suppress_next_argless_open, false); });
}

tl::expected<void, std::string> AppLifecycleManager::release_all(std::string_view reason) {
  auto released = state_.with([&](AppLifecycleState& state) -> tl::expected<void, std::string> {
    // The slot is emptied before release() runs, so a failed release is not retried by a later
    // call.
    std::optional<core::ProfileLock> lock = std::exchange(state.profile_lock, std::nullopt);
    if (!lock) {
      log::info(kLifecycleTarget, fmt::format("无需释放 profile 锁: reason={}", reason));
      return {};
    }
    log::info(kLifecycleTarget, fmt::format("开始释放 profile 锁: reason={}", reason));
    if (auto done = lock->release(); !done) return done;
    log::info(kLifecycleTarget, fmt::format("profile 锁释放完成: reason={}", reason));
    return {};
  });
  // Two results are nested here: the outer one tells whether the state was reachable, the inner
  // one whether the release worked.
  if (!released) return tl::unexpected(released.error());
  return *released;
}

void AppLifecycleManager::request_exit(desktop::App& app, int code) const {
  log::info(kLifecycleTarget, fmt::format("请求应用退出: code={}", code));
  app.exit(code);
}

void AppLifecycleManager::request_restart(desktop::App& app) const {
  log::info(kLifecycleTarget, "请求应用重启");
  app.restart();
}

}  // namespace kestro::shell
