#pragma once
// The merge of a fetched pending list into a flow state: the platform is trusted for what it lists,
// the local progress of the items it knows is kept. The only place where items leave a flow state.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/draft_runtime_records.hpp"
#include "engine/flow_state_records.hpp"
#include "engine/invitation_runtime_records.hpp"
#include "platform/time/time.hpp"

namespace kestro::core {

// Whether a merge puts in-flight items the platform still lists as pending back in the queue. The
// reasons "startup" and "reconnect" always do; `FirstOfRun` makes any reason do it, for the first
// sync of a flow in a run: an item left in flight by an interrupted run is otherwise never taken
// again.
enum class InFlightReset { ByReason, FirstOfRun };

std::string invitation_normalize_local_status_for_sync(std::string_view stored_local_status,
                                                       std::string_view platform_status, bool reset);
std::string draft_normalize_local_status_for_sync(std::string_view stored_local_status,
                                                  std::string_view platform_status, bool reset);
std::string_view describe_sync_reason(std::string_view reason);

// Listed items first in the platform's order, then vanished in-flight items, then up to
// `history_cap` vanished finished items, newest first. Appends the "sync" activity.
void invitation_apply_synced_snapshot_at(InvitationAnswerFlowState& state, const std::vector<InvitationSyncItem>& items,
                                         std::string_view synced_at, std::string_view reason,
                                         const std::vector<RuntimeAnswerDetail>& answers, time::TimePoint now,
                                         std::uint64_t history_cap, std::uint64_t activity_cap,
                                         InFlightReset in_flight_reset = InFlightReset::ByReason);

// Vanished tasks leave unless in flight; the whole list is ordered newest first. No activity.
void draft_apply_synced_snapshot_at(DraftRevisionFlowState& state, const std::vector<DraftRevisionSyncItem>& items,
                                    std::string_view synced_at, std::string_view reason, time::TimePoint now,
                                    InFlightReset in_flight_reset = InFlightReset::ByReason);

}  // namespace kestro::core
