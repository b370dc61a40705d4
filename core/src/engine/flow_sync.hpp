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

std::string invitation_normalize_local_status_for_sync(std::string_view stored_local_status,
                                                       std::string_view platform_status, bool reset);
std::string draft_normalize_local_status_for_sync(std::string_view stored_local_status,
                                                  std::string_view platform_status, bool reset);
std::string_view describe_sync_reason(std::string_view reason);

// Every merge puts an in-flight item the platform lists as pending back in the queue: syncs run only
// between items, so such an item was left by an interrupted run, and nothing else would take it up.
//
// Listed items first in the platform's order, then vanished in-flight items, then up to
// `history_cap` vanished finished items, newest first. Appends the "sync" activity.
void invitation_apply_synced_snapshot_at(InvitationAnswerFlowState& state, const std::vector<InvitationSyncItem>& items,
                                         std::string_view synced_at, std::string_view reason,
                                         const std::vector<RuntimeAnswerDetail>& answers, time::TimePoint now,
                                         std::uint64_t history_cap, std::uint64_t activity_cap);

// Vanished tasks leave unless in flight; the whole list is ordered newest first. A failed task stays
// failed until its retry time has come. No activity.
void draft_apply_synced_snapshot_at(DraftRevisionFlowState& state, const std::vector<DraftRevisionSyncItem>& items,
                                    std::string_view synced_at, std::string_view reason, time::TimePoint now);

}  // namespace kestro::core
