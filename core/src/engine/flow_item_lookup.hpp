#pragma once
// Operations that name an item act on the first one in list order with exactly that id.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/time/time.hpp"

namespace kestro::core {

template <class Item>
Item* find_flow_item(std::vector<Item>& items, std::string_view id) {
  auto found = std::find_if(items.begin(), items.end(), [&](const Item& item) { return item.id == id; });
  return found == items.end() ? nullptr : &*found;
}

// The step both flows take a work item with: the first processable item (none while automation is
// paused) becomes "claiming" without error or retry time. Returns it as it was before.
template <class Item, class Processable>
std::optional<Item> claim_first_processable(std::vector<Item>& items, bool automation_paused,
                                            Processable&& processable) {
  if (automation_paused) return std::nullopt;
  auto found = std::find_if(items.begin(), items.end(), processable);
  if (found == items.end()) return std::nullopt;
  std::optional<Item> chosen = *found;
  if (auto* item = find_flow_item(items, chosen->id)) {
    item->local_status = "claiming";
    item->last_error.reset();
    item->next_retry_at.reset();
  }
  return chosen;
}

// The step both flows retire an item with when the platform's state wins: its status and the
// message are taken over, and it is "failed" without a retry time.
template <class Item>
void retire_reconciled_flow_item(std::vector<Item>& items, std::string_view id, std::string_view platform_status,
                                 const std::string& message, time::TimePoint now) {
  if (auto* item = find_flow_item(items, id)) {
    item->status = std::string(platform_status);
    item->local_status = "failed";
    item->last_error = message;
    item->next_retry_at.reset();
    item->last_processed_at = time::format_rfc3339(now);
  }
}

}  // namespace kestro::core
