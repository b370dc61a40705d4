#pragma once
// The daily request for an update check: once a day, the first time one day after start, the page is
// sent `app-update-status` with the phase "checkRequested" and runs the check itself.
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop/app.hpp"
#include "platform/json/record.hpp"

namespace kestro::shell {

inline constexpr std::string_view kUpdaterTarget = "app.updater";
inline constexpr std::string_view kAppUpdateStatusEvent = "app-update-status";
inline constexpr std::chrono::seconds kUpdateCheckPeriod{86'400};

// Whether the scheduler has started in this process; read and set in one exchange.
struct AppUpdateSchedulerState {
  std::atomic<bool> started{false};
};

struct AppUpdateStatusPayload {
  std::string phase;
  std::optional<std::string> version;
  std::optional<std::string> last_error;
};

inline const auto& json_schema(const AppUpdateStatusPayload*) {
  namespace j = kestro::json;
  static const auto schema =
      j::record<AppUpdateStatusPayload>("AppUpdateStatusPayload", j::required("phase", &AppUpdateStatusPayload::phase),
                                        j::optional("version", &AppUpdateStatusPayload::version),
                                        j::optional("lastError", &AppUpdateStatusPayload::last_error));
  return schema;
}

// Waits for the period; false when the application is shutting down and the loop is to end.
using UpdateWait = std::function<bool(std::chrono::seconds)>;

// Waits, then checks, again and again: each period begins after the check returned.
void run_update_check_loop(std::chrono::seconds period, const UpdateWait& wait, const std::function<void()>& check);

// "update check requested", then the event to every listener; a failure to send is logged only.
void emit_update_check_requested(desktop::App& app);

// The scheduler task: the loop with one day's period and the check above.
void run_app_update_scheduler(desktop::App& app, const UpdateWait& wait);

// Starts the task on a worker thread unless it has started before. The real wait ends early when the
// application shuts down; tests hand in their own.
void start_app_update_scheduler(desktop::App& app, UpdateWait wait = {});

}  // namespace kestro::shell
