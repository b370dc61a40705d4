#pragma once
// What the running engine reports, turned into what the user sees: every flow state goes to the page
// as its flow event, a newly submitted draft answer raises the notification "草稿回答已提交" after
// that event, and every log entry becomes one line of the desktop profile's engine.log. Nothing here
// reaches back into the engine: failures are logged or dropped, and the notification is handed to the
// main thread without waiting for it.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine_callbacks.hpp"
#include "engine/flow_state_records.hpp"
#include "platform/desktop/app.hpp"
#include "platform/time/time.hpp"

namespace kestro::shell {

inline constexpr std::string_view kEngineTarget = "agent.engine";
inline constexpr std::string_view kDraftNotificationTitle = "草稿回答已提交";

// The application as the engine's reports reach it. The host cuts the link when the application
// goes away before an engine that would not end, so a late report touches nothing.
class EngineWindow {
 public:
  void attach(desktop::App& app);
  void detach();
  // Runs fn with the application while it is attached; false when it is not.
  template <class F>
  bool with_app(F&& fn) {
    std::scoped_lock lock(mutex_);
    if (app_ == nullptr) return false;
    std::forward<F>(fn)(*app_);
    return true;
  }

 private:
  std::mutex mutex_;
  desktop::App* app_ = nullptr;
};

struct DraftNotification {
  std::string title;
  std::string body;
  bool operator==(const DraftNotification&) const = default;
};

// Whether the new state reports a draft answer submitted since the previous one, and its text.
std::optional<DraftNotification> decide_invitation_notification(
    const std::optional<core::InvitationAnswerFlowState>& previous, const core::InvitationAnswerFlowState& next);
std::optional<DraftNotification> decide_draft_notification(const std::optional<core::DraftRevisionFlowState>& previous,
                                                           const core::DraftRevisionFlowState& next);

// The engine's callback for one engine run: both cursors start empty.
core::AgentEngineCallbacks build_engine_callbacks(std::shared_ptr<EngineWindow> window);

// Shows the notification without waiting; a failure is logged when the main thread reports it.
void show_draft_completion_notification(desktop::App& app, std::string title, std::string body);

// "{RFC 3339 UTC} [{LEVEL}] {masked message}"
std::string engine_log_line(const core::EngineLogEntry& entry, time::TimePoint now);
// Appends the entry's line to the desktop profile's engine.log; a failure is only logged.
void log_engine_entry(const core::EngineLogEntry& entry, const time::TimeSource& clock = time::system_time());

}  // namespace kestro::shell
