/*
 * Carries the flow states an engine run reports to the page and decides which of them also raise a
 * system notification. The run's callback owns one sink with a cursor per flow, holding the last
 * state seen: a report is compared with the cursor, replaces it, and then goes out through the
 * EngineWindow, which drops it once detached. Log entries take a separate path, masked and
 * appended to engine.log.
 */
#include "app/shell/engine_event_sink.hpp"

#include <fmt/format.h>

#include "app/shell/draft_revision_flow.hpp"
#include "app/shell/guarded_state.hpp"
#include "app/shell/invitation_answer_flow.hpp"
#include "platform/json/record.hpp"
#include "platform/log/log.hpp"
#include "platform/text/trim.hpp"
#include "profile/engine_log.hpp"
#include "profile/log_masking.hpp"
#include "profile/profile_paths.hpp"

namespace kestro::shell {
namespace {

constexpr std::string_view kSubmitSucceeded = "submit-succeeded";
constexpr std::string_view kInvitationCursorPoisoned = "邀请草稿通知状态锁已损坏，跳过本次系统通知";
constexpr std::string_view kDraftCursorPoisoned = "草稿提交通知状态锁已损坏，跳过本次系统通知";

DraftNotification notification_for_title(std::string_view question_title) {
  const auto title = text::trim(question_title);
  // A title of only blanks counts as none and gets the general text; "  A " gives 《A》.
  if (title.empty()) return {std::string(kDraftNotificationTitle), "新的草稿回答已提交"};
  return {std::string(kDraftNotificationTitle), fmt::format("《{}》已生成新的回答", title)};
}

// The newest activity, when the state completed more than the previous one and that activity is the
// submission; the first state after a start only fills the cursor.
template <class State>
const core::EngineActivityEntry* new_submission(const std::optional<State>& previous, const State& next) {
  if (!previous) return nullptr;
  // A count going from 3 to 4 passes; a repeated 3, or a fall to 0, does not. A jump from 3 to 5
  // still yields one notification, for the newest activity. The returned pointer points into next
  // and lives only as long as it does.
  if (next.metrics.completed_count <= previous->metrics.completed_count) return nullptr;
  if (next.activities.empty() || next.activities.front().kind != kSubmitSucceeded) return nullptr;
  return &next.activities.front();
}

// One flow's road: decide under the cursor, then the event, then (not waited for) the notification.
template <class Variant, class Decide>
void forward_flow_state(EngineWindow& window, GuardedState<std::optional<typename Variant::State>>& cursor,
                        std::string_view poisoned_warning, const typename Variant::State& state, const Decide& decide) {
  std::optional<DraftNotification> notification;
  // The decision needs the old state, so it comes before the overwrite; both happen under one hold
  // of the cursor.
  auto decided = cursor.with([&](std::optional<typename Variant::State>& previous) {
    notification = decide(previous, state);
    previous = state;
  });
  // A poisoned cursor costs only the notification: the page still gets its event below.
  if (!decided) log::warn(kEngineTarget, poisoned_warning);
  // Built before with_app, so the window's mutex is not held while the state is serialized.
  const std::string payload = json::window_text(state);
  // When detached, the event and the notification are both dropped, although the cursor has
  // already moved on.
  window.with_app([&](desktop::App& app) {
    app.emit_json(Variant::kEvent, payload);
    if (notification) show_draft_completion_notification(app, notification->title, notification->body);
  });
}

struct EventSink {
  std::shared_ptr<EngineWindow> window;
  GuardedState<std::optional<core::InvitationAnswerFlowState>> invitation_cursor{
      std::string(kInvitationCursorPoisoned)};
  GuardedState<std::optional<core::DraftRevisionFlowState>> draft_cursor{std::string(kDraftCursorPoisoned)};

  // Needed although empty: std::visit must find an overload for this alternative too.
  void operator()(const core::EngineStateChanged&) {}
  void operator()(const core::InvitationFlowChanged& event) {
    forward_flow_state<InvitationFlowVariant>(*window, invitation_cursor, kInvitationCursorPoisoned, event.state,
                                              decide_invitation_notification);
  }
  void operator()(const core::DraftFlowChanged& event) {
    forward_flow_state<DraftFlowVariant>(*window, draft_cursor, kDraftCursorPoisoned, event.state,
                                         decide_draft_notification);
  }
};

}  // namespace

void EngineWindow::attach(desktop::App& app) {
  std::scoped_lock lock(mutex_);
  app_ = &app;
}

// Waits for a with_app call in progress; once this returns, no later report can reach the
// application. The mutex is not recursive, so code run inside with_app must not call attach or
// detach.
void EngineWindow::detach() {
  std::scoped_lock lock(mutex_);
  app_ = nullptr;
}

std::optional<DraftNotification> decide_invitation_notification(
    const std::optional<core::InvitationAnswerFlowState>& previous, const core::InvitationAnswerFlowState& next) {
  const auto* activity = new_submission(previous, next);
  if (activity == nullptr || !activity->invitation_id) return std::nullopt;
  const core::InvitationAnswerTaskItem* item = nullptr;
  for (const auto& candidate : next.items) {
    if (candidate.id == *activity->invitation_id) {
      item = &candidate;
      break;
    }
  }
  // Only an answer the platform keeps as a draft is a draft answer.
  if (item == nullptr || !(item->answer_status == "draft" || item->draft_id)) return std::nullopt;
  // The activity's own title wins; the item's is used only when the activity carries none.
  return notification_for_title(activity->question_title ? *activity->question_title : item->question_title);
}

std::optional<DraftNotification> decide_draft_notification(const std::optional<core::DraftRevisionFlowState>& previous,
                                                           const core::DraftRevisionFlowState& next) {
  const auto* activity = new_submission(previous, next);
  if (activity == nullptr) return std::nullopt;
  return notification_for_title(activity->question_title.value_or(""));
}

core::AgentEngineCallbacks build_engine_callbacks(std::shared_ptr<EngineWindow> window) {
  // Shared, so copies of the callback work on the same two cursors, and the sink in turn keeps the
  // window link alive.
  auto sink = std::make_shared<EventSink>();
  sink->window = std::move(window);
  return {[sink](core::AgentEngineEvent event) {
    try {
      std::visit(*sink, event);
    } catch (const std::exception& error) {
      // The engine never hears of the window's troubles; a cursor that failed is poisoned now.
      log::warn(kEngineTarget, fmt::format("转发执行引擎事件失败: {}", error.what()));
    }
  }};
}

void show_draft_completion_notification(desktop::App& app, std::string title, std::string body) {
  // The handler captures nothing, so it can run after this call and its caller have returned.
  app.notify(std::move(title), std::move(body), [](tl::expected<void, std::string> shown) {
    if (!shown) log::warn(kEngineTarget, fmt::format("发送草稿提交通知失败: {}", shown.error()));
  });
}

std::string engine_log_line(const core::EngineLogEntry& entry, time::TimePoint now) {
  const auto level = core::engine_log_level(core::engine_log_level_word(entry.level));
  return fmt::format("{} [{}] {}", time::format_rfc3339(now), log::level_name(level),
                     core::sanitize_log_text(entry.message));
}

void log_engine_entry(const core::EngineLogEntry& entry, const time::TimeSource& clock) {
  auto paths = core::ProfilePaths::desktop();
  // A failure to find the profile is folded into the same result as a failed append, so one
  // warning covers both; it goes to the application's log rather than to the engine.log that could
  // not be written.
  auto appended = paths ? core::append_engine_log(*paths, engine_log_line(entry, clock.now()), clock)
                        : tl::expected<void, std::string>(tl::unexpected(paths.error()));
  if (!appended) log::warn(kEngineTarget, fmt::format("写入 engine.log 失败: {}", appended.error()));
}

}  // namespace kestro::shell
