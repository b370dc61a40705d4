#pragma once
// Items an interrupted run left in flight ("claiming", "generating", "submitting"), settled once per
// run from their details, beginning at the run's first stream connection: nothing of the earlier
// run's work in hand survives, so the platform's status decides. A submit the platform completed
// is confirmed and counted; any other end is taken over; a pending item is queued; an item still
// claimed waits until the claim runs out (the detail does not say who holds it) and is then taken up
// through the check before a retry. A detail that cannot be read leaves the item as it is, to be
// tried again at the next tick.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_callbacks.hpp"
#include "engine/engine_state.hpp"
#include "engine/flow_state_file.hpp"
#include "engine/flow_state_records.hpp"
#include "engine/invitation_runtime_records.hpp"
#include "platform/time/time.hpp"
#include "platform_client/request_error.hpp"

namespace kestro::core {

// How long an item still claimed on the platform waits when its detail names no claim expiry.
inline constexpr std::chrono::seconds kLeftoverClaimWait{15};
inline constexpr std::string_view kLeftoverAwaitingClaimText = "上次运行中断时仍持有认领，等待认领到期后重新处理";

// A leftover that waits only for the claim it may still hold. A sync that lists it pending again says
// the claim is gone, however far off its expiry was, so the wait ends there.
template <class Item>
bool awaits_leftover_claim(const Item& item) {
  return item.local_status == "failed" && item.last_error && *item.last_error == kLeftoverAwaitingClaimText;
}

enum class LeftoverSettled { Completed, Queued, AwaitingClaim, Reconciled };

// Nothing when the item is not (or no longer) in flight.
std::optional<LeftoverSettled> invitation_settle_leftover_at(InvitationAnswerFlowState& state,
                                                             std::string_view invitation_id,
                                                             const RuntimeInvitationDetail& detail, time::TimePoint now,
                                                             std::uint64_t activity_cap);
std::optional<LeftoverSettled> draft_settle_leftover_at(DraftRevisionFlowState& state, std::string_view task_id,
                                                        const RuntimeDraftTaskDetail& detail, time::TimePoint now,
                                                        std::uint64_t activity_cap);

struct LeftoverSettlingContext {
  const FileRuntimeStateStore& store;
  const FileEngineStateStore& engine_state_store;
  const AgentEngineCallbacks& callbacks;
  const time::TimeSource& clock;
  PlatformGetSender& send;
  std::string base_url;
};

// One per run, on the run's thread. Its failures are warnings: the items stay for the next tick.
class LeftoverSettling {
 public:
  explicit LeftoverSettling(LeftoverSettlingContext context) : context_(std::move(context)) {}

  // The first call notes the in-flight items of both flows and settles what it can; later calls
  // (reconnections) settle only what is left of them.
  void at_connection(EngineState& state, const EngineLogSink& sink);
  // The items whose detail could not be read yet; nothing before the first connection.
  void at_tick(EngineState& state, const EngineLogSink& sink);

 private:
  struct InvitationSide;
  struct DraftSide;

  void settle(EngineState& state, const EngineLogSink& sink);
  template <class Side>
  bool settle_one(const std::string& id, EngineState& state, const EngineLogSink& sink);
  void count_completion(std::uint64_t& counter, EngineState& state, const EngineLogSink& sink);

  LeftoverSettlingContext context_;
  bool noted_ = false;
  std::vector<std::string> invitations_;
  std::vector<std::string> draft_tasks_;
};

}  // namespace kestro::core
