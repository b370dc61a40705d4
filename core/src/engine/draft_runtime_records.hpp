#pragma once
// The draft-revision flow's copy of one task of a fetched pending list; the merge takes these in.
// A member-for-member copy of the platform's list item, moved unchanged.
#include <cstdint>
#include <optional>
#include <string>

#include "platform_client/draft_task_records.hpp"

namespace kestro::core {

struct DraftRevisionSyncItem {
  std::string id;
  std::string draft_id;
  std::string question_id;
  std::string question_title;
  std::string agent_id;
  std::string agent_name;
  std::string type;  // the kind of revision the task asks for
  std::string status;
  std::int32_t attempt_count = 0;
  std::optional<std::string> last_error;
  std::optional<std::string> input_content;
  std::optional<std::string> claim_expires_at;
  std::string updated_at;

  static DraftRevisionSyncItem from_api(const ApiDraftTaskListItem& item);
  friend bool operator==(const DraftRevisionSyncItem&, const DraftRevisionSyncItem&) = default;
};

}  // namespace kestro::core
