#pragma once
// Fetching a pending list and recording it: the merge into the stored flow state, the flow marked
// running and connected, saved (one locked read-change-write) and emitted. A failed fetch or merge
// leaves the stored state as it was; the list's HTTP status is not looked at, only its envelope.
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "engine/engine_callbacks.hpp"
#include "engine/flow_state_file.hpp"
#include "engine/flow_sync.hpp"
#include "platform/time/time.hpp"
#include "platform_client/platform_api.hpp"

namespace kestro::core {

inline constexpr std::uint64_t kPendingListLimit = 20;

struct SyncTarget {
  const FileRuntimeStateStore& store;
  const AgentEngineCallbacks& callbacks;
  const time::TimeSource& clock;
};

tl::expected<InvitationAnswerFlowState, std::string> record_invitation_sync(
    const SyncTarget& target, const std::vector<ApiInvitationListItem>& items, std::string_view reason);
tl::expected<DraftRevisionFlowState, std::string> record_draft_sync(const SyncTarget& target,
                                                                    const std::vector<ApiDraftTaskListItem>& items,
                                                                    std::string_view reason);

// GET {base}/invitations?status=pending&limit=20, then the record above. Errors are texts only.
tl::expected<void, std::string> sync_invitation_pending(const SyncTarget& target, std::string_view base_url,
                                                        PlatformGetSender& send, std::string_view reason);
tl::expected<void, std::string> sync_draft_pending(const SyncTarget& target, std::string_view base_url,
                                                   PlatformGetSender& send, std::string_view reason);

}  // namespace kestro::core
