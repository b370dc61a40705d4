#pragma once
// What a stream event means for a flow: whether its pending list must be synchronised, whether the
// event's cursor is to be recorded once handled, and the activity that says so. Every event also
// marks the flow running and connected.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/flow_state_records.hpp"
#include "platform/time/time.hpp"
#include "platform_client/sse_parser.hpp"

namespace kestro::core {

struct SseHandlingDecision {
  std::string event_name;
  std::string sync_reason;  // "sse:" and the event name
  std::optional<SseCursor> cursor;
  bool should_sync = false;
  bool should_mark_cursor = false;  // record `cursor` as processed once the event is handled
  bool coalesced = false;           // a sync was skipped because one of the same kind just ran

  bool operator==(const SseHandlingDecision&) const = default;
};
using InvitationSseHandlingDecision = SseHandlingDecision;
using DraftSseHandlingDecision = SseHandlingDecision;

InvitationSseHandlingDecision invitation_handle_sse_event_at(InvitationAnswerFlowState& state, const SseEvent& event,
                                                             time::TimePoint now, std::uint64_t window_seconds,
                                                             std::uint64_t activity_cap);
DraftSseHandlingDecision draft_handle_sse_event_at(DraftRevisionFlowState& state, const SseEvent& event,
                                                   time::TimePoint now, std::uint64_t window_seconds,
                                                   std::uint64_t activity_cap);

// Replaces the processed cursor, even by a smaller version.
void mark_processed_invitation_cursor(InvitationAnswerFlowState& state, const SseCursor& cursor);
void mark_processed_draft_task_cursor(DraftRevisionFlowState& state, const SseCursor& cursor);

}  // namespace kestro::core
