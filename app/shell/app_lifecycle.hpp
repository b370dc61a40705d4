#pragma once
// The one owner of the desktop profile's lock for the life of the process, and the one place the
// shell releases it, asks the run loop to end or asks for a restart. It also carries the one-shot
// flag that makes the next second launch without arguments be ignored after a hidden update restart.
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "app/shell/guarded_state.hpp"
#include "platform/desktop/app.hpp"
#include "profile/profile_paths.hpp"

namespace kestro::shell {

inline constexpr std::string_view kLifecycleTarget = "app.lifecycle";
inline constexpr std::string_view kLifecyclePoisonedText = "应用生命周期状态锁已损坏";

struct AppLifecycleState {
  std::optional<core::ProfileLock> profile_lock;
  bool suppress_next_argless_open = false;
};

class AppLifecycleManager {
 public:
  AppLifecycleManager() : state_(std::string(kLifecyclePoisonedText)) {}

  // Refused (and the offered lock released) when a lock is held already or the state is poisoned.
  tl::expected<void, std::string> register_profile_lock(core::ProfileLock lock);
  tl::expected<void, std::string> set_suppress_next_argless_open(bool value);
  // The flag's value; it is false afterwards.
  tl::expected<bool, std::string> take_suppress_next_argless_open();
  // Releases the held lock once; later calls log that nothing is held. A failed release still
  // counts as released.
  tl::expected<void, std::string> release_all(std::string_view reason);

  // Neither touches the state; both may be called from any thread.
  void request_exit(desktop::App& app, int code) const;
  void request_restart(desktop::App& app) const;

  // For tests of a holder that failed.
  GuardedState<AppLifecycleState>& state() { return state_; }

 private:
  GuardedState<AppLifecycleState> state_;
};

}  // namespace kestro::shell
