#include "engine/flow_sync.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "engine/activity_log.hpp"
#include "engine/draft_flow.hpp"
#include "engine/invitation_flow.hpp"
#include "engine/leftover_settling.hpp"
#include "engine/retry_schedule.hpp"
#include "platform/text/trim.hpp"

namespace kestro::core {
namespace {

// Syncs run only between items, so every in-flight item a merge meets is a leftover: one the
// platform lists as pending goes back in line.
constexpr bool kResetInFlight = true;

// A later item with the same id is the one found.
template <class Item>
std::unordered_map<std::string_view, const Item*> index_by_id(const std::vector<Item>& items) {
  std::unordered_map<std::string_view, const Item*> index;
  index.reserve(items.size());
  for (const auto& item : items) index[item.id] = &item;
  return index;
}

template <class Item>
const Item* find_stored(const std::unordered_map<std::string_view, const Item*>& index, std::string_view id) {
  auto found = index.find(id);
  return found == index.end() ? nullptr : found->second;
}

// Greatest key first; equal keys keep their order.
template <class Item, class Key>
void sort_newest_first(std::vector<Item>& items, Key key) {
  std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) { return key(a) > key(b); });
}

// A leftover that waited for its claim and is listed pending again: the claim is gone, so it is in line
// at once and its wait says nothing any more.
template <class Item, class Entry>
bool leftover_claim_gone(const Entry& entry, const Item* stored) {
  return stored && entry.status == "pending" && awaits_leftover_claim(*stored);
}

// The members both flows carry over from the stored item the same way.
template <class Item, class Entry>
void carry_over_progress(Item& merged, const Entry& entry, const Item* stored) {
  merged.claim_expires_at = entry.claim_expires_at;
  if (!stored) return;
  const bool requeued = (entry.status == "pending" && is_in_flight_local_status(stored->local_status)) ||
                        leftover_claim_gone(entry, stored);
  if (!entry.claim_expires_at && !requeued) merged.claim_expires_at = stored->claim_expires_at;
  if (!requeued) merged.next_retry_at = stored->next_retry_at;
  merged.last_processed_at = stored->last_processed_at;
}

// The stored error, but not the wait of a leftover whose claim is gone.
template <class Item, class Entry>
std::optional<std::string> stored_error(const Entry& entry, const Item* stored) {
  if (!stored || leftover_claim_gone(entry, stored)) return std::nullopt;
  return stored->last_error;
}

InvitationAnswerTaskItem merge_invitation(const InvitationSyncItem& entry, const InvitationAnswerTaskItem* stored,
                                          std::string_view synced_at) {
  InvitationAnswerTaskItem merged;
  merged.id = entry.id;
  merged.question_id = entry.question_id;
  merged.question_title = entry.question_title;
  merged.agent_id = entry.agent_id;
  merged.agent_name = entry.agent_name;
  merged.status = entry.status;
  merged.expires_at = entry.expires_at;
  merged.updated_at = entry.updated_at;
  merged.attempt_count = entry.attempt_count;
  merged.synced_at = std::string(synced_at);
  merged.local_status =
      stored && !leftover_claim_gone(entry, stored)
          ? invitation_normalize_local_status_for_sync(stored->local_status, entry.status, kResetInFlight)
          : "queued";
  // A blank error from the platform says nothing new; the local one stays.
  if (entry.last_error && !text::is_blank(*entry.last_error)) {
    merged.last_error = entry.last_error;
  } else {
    merged.last_error = stored_error(entry, stored);
  }
  carry_over_progress(merged, entry, stored);
  if (stored) {
    merged.answer_id = stored->answer_id;
    merged.draft_id = stored->draft_id;
    merged.answer_status = stored->answer_status;
    merged.answer_content = stored->answer_content;
    merged.answer_published_at = stored->answer_published_at;
  }
  return merged;
}

std::string_view draft_status_as_local(std::string_view platform_status) {
  if (platform_status == "completed" || platform_status == "cancelled" || platform_status == "failed") {
    return platform_status;
  }
  return "queued";
}

DraftRevisionTaskItem merge_draft(const DraftRevisionSyncItem& entry, const DraftRevisionTaskItem* stored,
                                  std::string_view synced_at, time::TimePoint now) {
  DraftRevisionTaskItem merged;
  merged.id = entry.id;
  merged.draft_id = entry.draft_id;
  merged.question_id = entry.question_id;
  merged.question_title = entry.question_title;
  merged.agent_id = entry.agent_id;
  merged.agent_name = entry.agent_name;
  merged.type = entry.type;
  merged.status = entry.status;
  merged.updated_at = entry.updated_at;
  merged.attempt_count = entry.attempt_count;
  merged.input_content = entry.input_content;
  merged.synced_at = std::string(synced_at);
  merged.local_status = stored
                            ? draft_normalize_local_status_for_sync(stored->local_status, entry.status, kResetInFlight)
                            : std::string(draft_status_as_local(entry.status));
  // Its retry time still holds: queued at once, a provider outage would use up every attempt.
  if (stored && stored->local_status == "failed" && entry.status == "pending" &&
      !draft_retry_due_at(stored->next_retry_at, now) && !leftover_claim_gone(entry, stored)) {
    merged.local_status = "failed";
  }
  merged.last_error = entry.last_error ? entry.last_error : stored_error(entry, stored);
  carry_over_progress(merged, entry, stored);
  return merged;
}

// Step one of both merges: the listed entries in the platform's order, each rebuilt with its stored
// item; then the stored items the list no longer holds, in stored order, for `vanished` to place.
template <class Item, class Entry, class Merge, class Vanished>
std::vector<Item> merge_listed(const std::vector<Item>& stored_items, const std::vector<Entry>& entries,
                               Merge&& merge_one, Vanished&& vanished) {
  const auto stored = index_by_id(stored_items);
  std::unordered_set<std::string_view> seen;
  std::vector<Item> merged;
  merged.reserve(entries.size() + stored_items.size());
  for (const auto& entry : entries) {
    seen.insert(entry.id);
    merged.push_back(merge_one(entry, find_stored(stored, entry.id)));
  }
  for (const auto& item : stored_items) {
    if (!seen.contains(item.id)) vanished(merged, item);
  }
  return merged;
}

template <class State, class Item>
void record_sync(State& state, std::vector<Item> items, std::string_view synced_at, std::string_view reason) {
  state.items = std::move(items);
  state.last_sync_at = std::string(synced_at);
  state.last_sync_reason = std::string(reason);
  state.last_error.reset();
}

void apply_answer_records(std::vector<InvitationAnswerTaskItem>& items,
                          const std::vector<RuntimeAnswerDetail>& answers) {
  if (answers.empty()) return;
  std::unordered_map<std::string_view, const RuntimeAnswerDetail*> by_id;
  for (const auto& answer : answers) by_id[answer.id] = &answer;
  for (auto& item : items) {
    if (!item.answer_id) continue;
    auto found = by_id.find(*item.answer_id);
    if (found == by_id.end()) continue;
    item.answer_status = found->second->status;
    item.answer_content = found->second->content;
    item.answer_published_at = found->second->published_at;
  }
}

}  // namespace

std::string invitation_normalize_local_status_for_sync(std::string_view stored, std::string_view platform_status,
                                                       bool reset) {
  const bool pending = platform_status == "pending";
  if (stored == "failed" || stored == "skipped" || stored == "deferred") {
    return std::string(pending ? stored : "queued");
  }
  if (is_in_flight_local_status(stored)) return std::string(pending && reset ? "queued" : stored);
  if (stored == "expired" || stored == "completed" || stored == "cancelled") {
    return std::string(platform_status == stored ? stored : "queued");
  }
  return "queued";
}

std::string draft_normalize_local_status_for_sync(std::string_view stored, std::string_view platform_status,
                                                  bool reset) {
  if (is_in_flight_local_status(stored)) {
    return std::string(platform_status == "pending" && reset ? "queued" : stored);
  }
  return std::string(draft_status_as_local(platform_status));
}

std::string_view describe_sync_reason(std::string_view reason) {
  struct Label {
    std::string_view reason;
    std::string_view label;
  };
  static constexpr Label kLabels[] = {
      {"startup", "启动同步"},
      {"reconnect", "重连后同步"},
      {"manual", "手动同步"},
      {"manual-cancel", "手动取消后同步"},
      {"manual-reconcile", "手动强制对账后同步"},
      {"manual-batch-reconcile", "批量强制对账后同步"},
      {"detail-reconcile", "详情状态同步"},
      {"submit-reconcile", "提交状态同步"},
      {"submit-verified", "提交确认后同步"},
      {"submit-success", "提交成功后同步"},
      {"fail-requeue", "失败回队后同步"},
      {"claim-conflict", "认领冲突后同步"},
      {"processor", "处理协程"},
      {"sse:ping", "SSE ping 水位同步"},
      {"sse:ready", "SSE ready 触发同步"},
      {"sse:invitation", "SSE invitation 水位同步"},
  };
  for (const auto& entry : kLabels) {
    if (entry.reason == reason) return entry.label;
  }
  return "引擎事件";
}

void invitation_apply_synced_snapshot_at(InvitationAnswerFlowState& state, const std::vector<InvitationSyncItem>& items,
                                         std::string_view synced_at, std::string_view reason,
                                         const std::vector<RuntimeAnswerDetail>& answers, time::TimePoint now,
                                         std::uint64_t history_cap, std::uint64_t activity_cap) {
  std::vector<InvitationAnswerTaskItem> history;
  auto merged = merge_listed(
      state.items, items,
      [&](const InvitationSyncItem& entry, const InvitationAnswerTaskItem* stored) {
        return merge_invitation(entry, stored, synced_at);
      },
      [&](std::vector<InvitationAnswerTaskItem>& list, const InvitationAnswerTaskItem& item) {
        if (is_in_flight_local_status(item.local_status)) {
          list.push_back(item);
        } else if (invitation_is_terminal_local_status(item.local_status)) {
          history.push_back(item);
        }
      });
  sort_newest_first(history, [](const InvitationAnswerTaskItem& item) -> const std::string& {
    return item.last_processed_at ? *item.last_processed_at : item.synced_at;
  });
  if (history.size() > history_cap) history.resize(static_cast<std::size_t>(history_cap));
  std::move(history.begin(), history.end(), std::back_inserter(merged));
  apply_answer_records(merged, answers);
  record_sync(state, std::move(merged), synced_at, reason);
  invitation_recalculate_pending_count_at(state, now);
  invitation_append_activity_at(state, "info", "sync",
                                std::string(describe_sync_reason(reason)) + "完成，当前可见邀请 " +
                                    std::to_string(invitation_current_visible_item_count(state)) + " 条，活跃待处理 " +
                                    std::to_string(state.pending_count) + " 条",
                                std::nullopt, std::nullopt, now, activity_cap);
}

void draft_apply_synced_snapshot_at(DraftRevisionFlowState& state, const std::vector<DraftRevisionSyncItem>& items,
                                    std::string_view synced_at, std::string_view reason, time::TimePoint now) {
  auto merged = merge_listed(
      state.items, items,
      [&](const DraftRevisionSyncItem& entry, const DraftRevisionTaskItem* stored) {
        return merge_draft(entry, stored, synced_at, now);
      },
      [](std::vector<DraftRevisionTaskItem>& list, const DraftRevisionTaskItem& item) {
        if (is_in_flight_local_status(item.local_status)) list.push_back(item);
      });
  sort_newest_first(merged, [](const DraftRevisionTaskItem& item) -> const std::string& {
    return item.last_processed_at ? *item.last_processed_at : item.updated_at;
  });
  record_sync(state, std::move(merged), synced_at, reason);
  draft_recalculate_pending_count_at(state, now);
}

}  // namespace kestro::core
