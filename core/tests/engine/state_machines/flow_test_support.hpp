#pragma once
// Times and items for the state-machine tests.
#include <optional>
#include <string>
#include <string_view>

#include "engine/flow_state_records.hpp"
#include "platform/time/time.hpp"

namespace kestro::testing {

inline time::TimePoint at(std::string_view rfc3339) { return *time::parse_rfc3339(rfc3339); }

inline core::InvitationAnswerTaskItem invitation_item(std::string id, std::string status, std::string local_status,
                                                      std::optional<std::string> next_retry_at = std::nullopt) {
  core::InvitationAnswerTaskItem item;
  item.id = std::move(id);
  item.question_title = "问题 " + item.id;
  item.status = std::move(status);
  item.local_status = std::move(local_status);
  item.next_retry_at = std::move(next_retry_at);
  item.updated_at = "2026-01-01T00:00:00+00:00";
  item.synced_at = "2026-01-01T00:00:00+00:00";
  return item;
}

inline core::DraftRevisionTaskItem draft_item(std::string id, std::string status, std::string local_status,
                                              std::optional<std::string> next_retry_at = std::nullopt) {
  core::DraftRevisionTaskItem item;
  item.id = std::move(id);
  item.draft_id = "d-" + item.id;
  item.question_title = "问题 " + item.id;
  item.status = std::move(status);
  item.local_status = std::move(local_status);
  item.next_retry_at = std::move(next_retry_at);
  item.updated_at = "2026-01-01T00:00:00+00:00";
  item.synced_at = "2026-01-01T00:00:00+00:00";
  return item;
}

}  // namespace kestro::testing
