#include "engine/draft_runtime_records.hpp"

namespace kestro::core {

DraftRevisionSyncItem DraftRevisionSyncItem::from_api(const ApiDraftTaskListItem& item) {
  return DraftRevisionSyncItem{
      .id = item.id,
      .draft_id = item.draft_id,
      .question_id = item.question_id,
      .question_title = item.question_title,
      .agent_id = item.agent_id,
      .agent_name = item.agent_name,
      .type = item.type,
      .status = item.status,
      .attempt_count = item.attempt_count,
      .last_error = item.last_error,
      .input_content = item.input_content,
      .claim_expires_at = item.claim_expires_at,
      .updated_at = item.updated_at,
  };
}

}  // namespace kestro::core
