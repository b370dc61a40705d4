#include "engine/pending_sync.hpp"

#include "engine/flow_state_store.hpp"
#include "engine/invitation_processor.hpp"
#include "engine/loop_events.hpp"

namespace kestro::core {
namespace {

template <class SyncItem, class ApiItem>
std::vector<SyncItem> sync_items(const std::vector<ApiItem>& items) {
  std::vector<SyncItem> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(SyncItem::from_api(item));
  return out;
}

}  // namespace

tl::expected<InvitationAnswerFlowState, std::string> record_invitation_sync(
    const SyncTarget& target, const std::vector<ApiInvitationListItem>& items, std::string_view reason) {
  const auto synced = target.clock.now();
  auto listed = sync_items<InvitationSyncItem>(items);
  auto state = update_invitation_flow_state(target.store, [&](InvitationAnswerFlowState& s) {
    invitation_apply_synced_snapshot_at(s, listed, time::format_rfc3339(synced), reason, {}, synced,
                                        kInvitationHistoryLimit, kActivityLimit);
    apply_invitation_loop_event_at(s, RuntimeFlowLoopEvent::running_connected(), target.clock.now());
  });
  if (!state) return tl::unexpected(std::move(state.error()));
  target.callbacks.emit_invitation_flow_state(*state);
  return state;
}

tl::expected<DraftRevisionFlowState, std::string> record_draft_sync(const SyncTarget& target,
                                                                    const std::vector<ApiDraftTaskListItem>& items,
                                                                    std::string_view reason) {
  const auto synced = target.clock.now();
  auto listed = sync_items<DraftRevisionSyncItem>(items);
  auto state = update_draft_flow_state(target.store, [&](DraftRevisionFlowState& s) {
    draft_apply_synced_snapshot_at(s, listed, time::format_rfc3339(synced), reason, synced);
    apply_draft_loop_event_at(s, RuntimeFlowLoopEvent::running_connected(), target.clock.now());
  });
  if (!state) return tl::unexpected(std::move(state.error()));
  target.callbacks.emit_draft_flow_state(*state);
  return state;
}

tl::expected<void, std::string> sync_invitation_pending(const SyncTarget& target, std::string_view base_url,
                                                        PlatformGetSender& send, std::string_view reason) {
  auto list = list_pending_invitations(base_url, kPendingListLimit, send);
  if (!list) return tl::unexpected(std::move(list.error()));
  auto recorded = record_invitation_sync(target, list->items, reason);
  if (!recorded) return tl::unexpected(std::move(recorded.error()));
  return {};
}

tl::expected<void, std::string> sync_draft_pending(const SyncTarget& target, std::string_view base_url,
                                                   PlatformGetSender& send, std::string_view reason) {
  auto list = list_pending_draft_tasks(base_url, kPendingListLimit, send);
  if (!list) return tl::unexpected(std::move(list.error()));
  auto recorded = record_draft_sync(target, list->items, reason);
  if (!recorded) return tl::unexpected(std::move(recorded.error()));
  return {};
}

}  // namespace kestro::core
