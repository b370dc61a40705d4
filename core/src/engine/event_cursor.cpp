/*
 * Decides for a stream event whether a flow should synchronise, by comparing the event's cursor
 * with the last processed one and, when that shows nothing new, by asking whether a similar sync
 * has just run. Both public handlers feed one shared template with their own rules, coalescing
 * test and activity writer. They do not record the cursor themselves: the decision asks for it,
 * and the mark functions store it in a separate call.
 */
#include "engine/event_cursor.hpp"

#include <string_view>

#include "engine/activity_log.hpp"
#include "engine/sync_coalescing.hpp"

namespace kestro::core {
namespace {

enum class Watermark { None, New, Processed };

// What differs between the flows' handling of one event.
struct FlowEventRules {
  std::string_view work_event;
  std::string_view cursor_key;
  std::string_view message_prefix;  // "…链路 | 收到 SSE 事件："
  std::string_view sync_target;     // what "开始同步" names
};

constexpr FlowEventRules kInvitationRules{"invitation", "invitation_version", "邀请回答链路 | 收到 SSE 事件：",
                                          "邀请状态"};
constexpr FlowEventRules kDraftRules{"draft_task", "draft_task_version", "草稿修订链路 | 收到 SSE 事件：",
                                     "草稿任务状态"};

Watermark watermark_of(const std::optional<SseCursor>& cursor, const std::optional<std::string>& processed_epoch,
                       const std::optional<std::uint64_t>& processed_version) {
  if (!cursor) return Watermark::None;
  // Versions are compared only within one epoch. With epoch "a" processed up to version 9, a
  // cursor of epoch "b" at version 1 is still new.
  if (!processed_epoch || *processed_epoch != cursor->epoch) return Watermark::New;
  // A missing processed version counts as 0, so in the same epoch version 1 is new and version 0
  // is already processed.
  return processed_version.value_or(0) < cursor->version ? Watermark::New : Watermark::Processed;
}

std::optional<time::TimePoint> last_sync_time(const std::optional<std::string>& last_sync_at) {
  return last_sync_at ? time::parse_rfc3339(*last_sync_at) : std::nullopt;
}

// Steps shared by both flows; `coalesce` tells whether a sync of the same kind just ran and
// `append` adds the flow's activity.
template <class State, class Coalesce, class Append>
SseHandlingDecision handle_event(State& state, const SseEvent& event, const FlowEventRules& rules,
                                 const std::optional<std::uint64_t>& processed_version, time::TimePoint now,
                                 Coalesce&& coalesce, Append&& append) {
  SseHandlingDecision decision;
  decision.event_name = event.event;
  decision.sync_reason = "sse:" + event.event;
  if (event.data) decision.cursor = extract_sse_cursor(*event.data, rules.cursor_key);
  const Watermark watermark = watermark_of(decision.cursor, state.processed_event_epoch, processed_version);

  const bool work_or_ready = event.event == rules.work_event || event.event == "ready";
  // A new watermark skips the coalescing test, so a recent sync cannot swallow work that it may
  // have run too early to see.
  if (work_or_ready && watermark != Watermark::New) decision.coalesced = coalesce(decision.sync_reason);
  if (work_or_ready) {
    // An event without a cursor proves nothing either way, so it syncs unless it was coalesced; a
    // processed watermark never syncs.
    decision.should_sync = watermark == Watermark::New || (watermark == Watermark::None && !decision.coalesced);
  } else if (event.event == "ping") {
    // A ping syncs only when its cursor is new, which can make up for a missed work event; it adds
    // no activity.
    decision.should_sync = watermark == Watermark::New;
  }

  state.phase = "running";
  state.connection_state = "connected";
  state.last_event_at = time::format_rfc3339(now);
  state.last_event_name = event.event;

  if (work_or_ready) {
    std::string message = std::string(rules.message_prefix) + event.event;
    if (decision.coalesced) {
      append("sync-coalesced", message + "，短时间内已触发同步，跳过本次同步");
    } else if (decision.should_sync) {
      append("sse-event", message + "，检测到新水位，开始同步" + std::string(rules.sync_target));
    } else {
      append("watermark-up-to-date", message + "，当前水位已处理，跳过同步");
    }
  }
  // An event of another kind starts no sync, so even its new cursor stays unmarked; marking it
  // would make a later ping with the same cursor look processed and skip the sync.
  decision.should_mark_cursor = decision.cursor && (decision.should_sync || decision.coalesced);
  return decision;
}

}  // namespace

InvitationSseHandlingDecision invitation_handle_sse_event_at(InvitationAnswerFlowState& state, const SseEvent& event,
                                                             time::TimePoint now, std::uint64_t window_seconds,
                                                             std::uint64_t activity_cap) {
  const auto last_at = last_sync_time(state.last_sync_at);
  // This is a view into the state's own text; handle_event runs the coalescing test that reads it
  // before it appends any activity.
  const std::optional<std::string_view> last_reason = state.last_sync_reason;
  return handle_event(
      state, event, kInvitationRules, state.processed_invitation_version, now,
      [&](std::string_view reason) {
        return should_coalesce_sync_reason(last_reason, last_at, reason, now, window_seconds);
      },
      [&](std::string_view kind, std::string message) {
        invitation_append_activity_at(state, "info", kind, std::move(message), std::nullopt, std::nullopt, now,
                                      activity_cap);
      });
}

DraftSseHandlingDecision draft_handle_sse_event_at(DraftRevisionFlowState& state, const SseEvent& event,
                                                   time::TimePoint now, std::uint64_t window_seconds,
                                                   std::uint64_t activity_cap) {
  const auto last_at = last_sync_time(state.last_sync_at);
  const std::optional<std::string_view> last_reason = state.last_sync_reason;
  return handle_event(
      state, event, kDraftRules, state.processed_draft_task_version, now,
      [&](std::string_view reason) {
        if (reason == "sse:draft_task") {
          // Besides its own kind, a work event is covered by a recent sync after a submit or a
          // requeued failure. The reason for a terminal failure is not in the list, so it does not
          // coalesce.
          return has_recent_sync_reason(last_reason, last_at, now, {"submit-success", "fail-requeue", "sse:draft_task"},
                                        window_seconds);
        }
        if (reason == "sse:ready") {
          return has_recent_sync_reason(last_reason, last_at, now, {"startup", "reconnect", "sse:ready"},
                                        window_seconds);
        }
        return false;
      },
      [&](std::string_view kind, std::string message) {
        draft_append_activity_at(state, "info", kind, std::move(message), std::nullopt, std::nullopt, now,
                                 activity_cap);
      });
}

void mark_processed_invitation_cursor(InvitationAnswerFlowState& state, const SseCursor& cursor) {
  // Epoch and version must change together: a new epoch beside the old version would make
  // watermark_of compare numbers from different epochs.
  state.processed_event_epoch = cursor.epoch;
  state.processed_invitation_version = cursor.version;
}

void mark_processed_draft_task_cursor(DraftRevisionFlowState& state, const SseCursor& cursor) {
  state.processed_event_epoch = cursor.epoch;
  state.processed_draft_task_version = cursor.version;
}

}  // namespace kestro::core
