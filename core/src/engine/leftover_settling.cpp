#include "engine/leftover_settling.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "engine/detail_loading.hpp"
#include "engine/draft_flow.hpp"
#include "engine/flow_item_lookup.hpp"
#include "engine/flow_state_store.hpp"
#include "engine/invitation_flow.hpp"
#include "engine/invitation_processor.hpp"
#include "engine/saturating_math.hpp"

namespace kestro::core {
namespace {

std::string reconciled_text(std::string_view platform_status) {
  return fmt::format("上次运行中断，已按远端状态对账：{}", platform_status);
}

enum class Settle { Confirm, Queue, AwaitClaim, Reconcile };

Settle settle_choice(std::string_view local_status, std::string_view platform_status) {
  if (platform_status == "completed" && local_status == "submitting") return Settle::Confirm;
  if (platform_status == "pending") return Settle::Queue;
  if (platform_status == "processing") return Settle::AwaitClaim;
  return Settle::Reconcile;
}

template <class Item>
void queue_again(Item& item) {
  item.status = "pending";
  item.local_status = "queued";
  item.claim_expires_at.reset();
  item.next_retry_at.reset();
  item.last_error.reset();
}

// Processable (platform status "pending", local "failed") only once the claim has run out; the
// check before the retry then asks the platform again.
template <class Item>
void await_claim(Item& item, const std::optional<std::string>& claim_expires_at, time::TimePoint now) {
  const auto expiry = claim_expires_at ? time::parse_rfc3339(*claim_expires_at) : std::nullopt;
  item.status = "pending";
  item.local_status = "failed";
  item.claim_expires_at = claim_expires_at;
  item.next_retry_at = time::format_rfc3339(expiry ? *expiry : now + kLeftoverClaimWait);
  item.last_error = std::string(kLeftoverAwaitingClaimText);
  // Kept among the newest of the finished items while a sync no longer lists it.
  item.last_processed_at = time::format_rfc3339(now);
}

// A leftover the platform still offers (pending) or still shows claimed (processing).
template <class Item>
LeftoverSettled put_back(Item& item, std::string_view platform_status,
                         const std::optional<std::string>& claim_expires_at, time::TimePoint now) {
  if (platform_status == "pending") {
    queue_again(item);
    return LeftoverSettled::Queued;
  }
  await_claim(item, claim_expires_at, now);
  return LeftoverSettled::AwaitingClaim;
}

template <class Item>
const Item* find_leftover(const std::vector<Item>& items, std::string_view id) {
  auto found = std::find_if(items.begin(), items.end(), [&](const Item& item) { return item.id == id; });
  if (found == items.end() || !is_in_flight_local_status(found->local_status)) return nullptr;
  return &*found;
}

template <class Item>
std::vector<std::string> leftover_ids(const std::vector<Item>& items) {
  std::vector<std::string> ids;
  for (const auto& item : items) {
    if (is_in_flight_local_status(item.local_status)) ids.push_back(item.id);
  }
  return ids;
}

}  // namespace

// What settling needs of each flow.
struct LeftoverSettling::InvitationSide {
  static constexpr std::string_view kKind = "邀请";
  static auto load(const FileRuntimeStateStore& store) { return store.load_invitation_answer_flow_state(); }
  static auto load_detail(const LeftoverSettlingContext& context, const std::string& id, const EngineLogSink& sink) {
    return load_invitation_detail(context.base_url, id, context.send,
                                  [&](std::string line) { emit_log(sink, EngineLogLevel::Info, line); });
  }
  template <class Change>
  static auto update(const FileRuntimeStateStore& store, Change&& change) {
    return update_invitation_flow_state(store, std::forward<Change>(change));
  }
  static auto settle(InvitationAnswerFlowState& state, std::string_view id, const RuntimeInvitationDetail& detail,
                     time::TimePoint now, std::uint64_t cap) {
    return invitation_settle_leftover_at(state, id, detail, now, cap);
  }
  static void emit(const AgentEngineCallbacks& callbacks, const InvitationAnswerFlowState& state) {
    callbacks.emit_invitation_flow_state(state);
  }
  static std::uint64_t& completed_count(EngineState& state) { return state.invitation_completed_count; }
};

struct LeftoverSettling::DraftSide {
  static constexpr std::string_view kKind = "草稿任务";
  static auto load(const FileRuntimeStateStore& store) { return store.load_draft_revision_flow_state(); }
  static auto load_detail(const LeftoverSettlingContext& context, const std::string& id, const EngineLogSink&) {
    return load_draft_task_detail(context.base_url, id, context.send);
  }
  template <class Change>
  static auto update(const FileRuntimeStateStore& store, Change&& change) {
    return update_draft_flow_state(store, std::forward<Change>(change));
  }
  static auto settle(DraftRevisionFlowState& state, std::string_view id, const RuntimeDraftTaskDetail& detail,
                     time::TimePoint now, std::uint64_t cap) {
    return draft_settle_leftover_at(state, id, detail, now, cap);
  }
  static void emit(const AgentEngineCallbacks& callbacks, const DraftRevisionFlowState& state) {
    callbacks.emit_draft_flow_state(state);
  }
  static std::uint64_t& completed_count(EngineState& state) { return state.draft_task_completed_count; }
};

std::optional<LeftoverSettled> invitation_settle_leftover_at(InvitationAnswerFlowState& state,
                                                             std::string_view invitation_id,
                                                             const RuntimeInvitationDetail& detail, time::TimePoint now,
                                                             std::uint64_t activity_cap) {
  const auto* leftover = find_leftover(state.items, invitation_id);
  if (!leftover) return std::nullopt;
  const auto title = leftover->question_title;
  switch (settle_choice(leftover->local_status, detail.status)) {
    case Settle::Confirm: {
      InvitationSubmitVerifiedState verified{leftover->answer_content.value_or(""), detail.answer_id, detail.draft_id,
                                             detail.review_mode};
      invitation_mark_submit_verified_at(state, invitation_id, title, verified, std::nullopt, now, activity_cap);
      return LeftoverSettled::Completed;
    }
    case Settle::Reconcile:
      invitation_mark_item_reconcile_local_at(state, invitation_id, detail.status, reconciled_text(detail.status),
                                              std::nullopt, now, activity_cap);
      return LeftoverSettled::Reconciled;
    case Settle::Queue:
    case Settle::AwaitClaim:
      break;
  }
  const auto settled =
      put_back(*find_flow_item(state.items, invitation_id), detail.status, detail.claim_expires_at, now);
  if (state.active_invitation_id == invitation_id) {
    state.active_invitation_id.reset();
    state.active_question_title.reset();
  }
  invitation_recalculate_pending_count_at(state, now);
  return settled;
}

std::optional<LeftoverSettled> draft_settle_leftover_at(DraftRevisionFlowState& state, std::string_view task_id,
                                                        const RuntimeDraftTaskDetail& detail, time::TimePoint now,
                                                        std::uint64_t activity_cap) {
  const auto* leftover = find_leftover(state.items, task_id);
  if (!leftover) return std::nullopt;
  const auto title = leftover->question_title;
  switch (settle_choice(leftover->local_status, detail.status)) {
    case Settle::Confirm:
      draft_mark_item_completed_at(state, task_id, title, std::nullopt, now, activity_cap);
      return LeftoverSettled::Completed;
    case Settle::Reconcile:
      draft_mark_item_reconcile_local_at(state, task_id, detail.status, reconciled_text(detail.status), now,
                                         activity_cap);
      return LeftoverSettled::Reconciled;
    case Settle::Queue:
    case Settle::AwaitClaim:
      break;
  }
  const auto settled = put_back(*find_flow_item(state.items, task_id), detail.status, detail.claim_expires_at, now);
  draft_release_task_at(state, task_id, now);
  return settled;
}

void LeftoverSettling::at_connection(EngineState& state, const EngineLogSink& sink) {
  if (!noted_) {
    // Nothing of this run is in flight yet: whatever is, an earlier run left behind.
    auto invitations = context_.store.load_invitation_answer_flow_state();
    auto drafts = context_.store.load_draft_revision_flow_state();
    if (!invitations || !drafts) {
      emit_log(sink, EngineLogLevel::Warn,
               "读取上次运行遗留的任务失败: " + (invitations ? drafts.error() : invitations.error()));
      return;
    }
    invitations_ = leftover_ids(invitations->items);
    draft_tasks_ = leftover_ids(drafts->items);
    noted_ = true;
  }
  settle(state, sink);
}

void LeftoverSettling::at_tick(EngineState& state, const EngineLogSink& sink) {
  if (noted_) settle(state, sink);
}

void LeftoverSettling::settle(EngineState& state, const EngineLogSink& sink) {
  std::erase_if(invitations_, [&](const std::string& id) { return settle_one<InvitationSide>(id, state, sink); });
  std::erase_if(draft_tasks_, [&](const std::string& id) { return settle_one<DraftSide>(id, state, sink); });
}

// True once the item needs nothing more: settled, or no longer in flight.
template <class Side>
bool LeftoverSettling::settle_one(const std::string& id, EngineState& state, const EngineLogSink& sink) {
  auto warn = [&](const std::string& error) {
    emit_log(sink, EngineLogLevel::Warn, fmt::format("核对上次运行遗留的{} {} 失败: {}", Side::kKind, id, error));
  };
  auto flow = Side::load(context_.store);
  if (!flow) {
    warn(flow.error());
    return false;
  }
  if (!find_leftover(flow->items, id)) return true;
  auto detail = Side::load_detail(context_, id, sink);
  if (!detail) {
    warn(detail.error().message);
    return false;
  }
  std::optional<LeftoverSettled> settled;
  auto saved = Side::update(
      context_.store, [&](auto& s) { settled = Side::settle(s, id, *detail, context_.clock.now(), kActivityLimit); });
  if (!saved) {
    warn(saved.error());
    return false;
  }
  Side::emit(context_.callbacks, *saved);
  if (settled == LeftoverSettled::Completed) count_completion(Side::completed_count(state), state, sink);
  return true;
}

void LeftoverSettling::count_completion(std::uint64_t& counter, EngineState& state, const EngineLogSink& sink) {
  saturating_increment(counter);
  if (auto saved = context_.engine_state_store.save(state); !saved) {
    emit_log(sink, EngineLogLevel::Warn, "保存引擎状态失败: " + saved.error());
  }
  context_.callbacks.emit_engine_state(state);
}

}  // namespace kestro::core
