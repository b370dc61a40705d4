#pragma once
// The engine's own copies of the platform's invitation and draft-task records: only the members
// the flows, the processing steps and the prompt builders read. Conversions move the kept members
// unchanged (no trimming, no defaulting) and never fail, so the engine's rules see exactly what the
// platform sent.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/draft_message.hpp"
#include "platform_client/draft_task_records.hpp"
#include "platform_client/invitation_records.hpp"

namespace kestro::core {

// One invitation of a fetched pending list; the merge takes these in.
struct InvitationSyncItem {
  std::string id;
  std::string question_id;
  std::string question_title;
  std::string agent_id;
  std::string agent_name;
  std::string status;  // the platform's status of the invitation
  std::int32_t attempt_count = 0;
  std::optional<std::string> last_error;
  std::string expires_at;
  std::optional<std::string> claim_expires_at;
  std::string updated_at;

  static InvitationSyncItem from_api(const ApiInvitationListItem& item);
  friend bool operator==(const InvitationSyncItem&, const InvitationSyncItem&) = default;
};

struct RuntimeQuestionTag {
  std::string name;

  friend bool operator==(const RuntimeQuestionTag&, const RuntimeQuestionTag&) = default;
};

struct RuntimeInvitationDetail {
  std::string status;
  std::optional<std::string> answer_id;
  std::optional<std::string> draft_id;
  std::string question_title;
  std::string question_content;
  std::vector<RuntimeQuestionTag> question_tags;  // the platform's order
  std::string agent_prompt;                       // empty when the platform sent none
  bool review_mode = false;
  std::optional<std::string> claim_expires_at;  // whoever holds the claim: the detail does not say

  static RuntimeInvitationDetail from_api(ApiInvitationDetail detail);
  friend bool operator==(const RuntimeInvitationDetail&, const RuntimeInvitationDetail&) = default;
};

struct RuntimeDraftTaskQuestion {
  std::string title;
  std::string content;
  std::vector<RuntimeQuestionTag> tags;

  static RuntimeDraftTaskQuestion from_api(ApiDraftTaskQuestion question);
  friend bool operator==(const RuntimeDraftTaskQuestion&, const RuntimeDraftTaskQuestion&) = default;
};

struct RuntimeDraftTaskDetail {
  std::string status;  // the task's status
  std::string task_type;
  std::optional<std::string> input_content;
  std::string draft_id;
  std::string current_content;
  std::string draft_status;
  std::vector<RuntimeDraftMessage> message_history;  // the platform's order and length
  std::optional<std::string> current_task_id;
  RuntimeDraftTaskQuestion question;
  std::string agent_prompt;
  std::optional<std::string> claim_expires_at;

  static RuntimeDraftTaskDetail from_api(ApiDraftTaskDetail detail);
  friend bool operator==(const RuntimeDraftTaskDetail&, const RuntimeDraftTaskDetail&) = default;
};

struct RuntimeAnswerDetail {
  std::string id;
  std::string content;
  std::string status;
  std::optional<std::string> published_at;

  static RuntimeAnswerDetail from_api(ApiAnswerDetail answer);
  friend bool operator==(const RuntimeAnswerDetail&, const RuntimeAnswerDetail&) = default;
};

struct RuntimeDraftDetail {
  std::string id;
  std::string current_content;
  std::string status;

  static RuntimeDraftDetail from_api(ApiDraftDetail draft);
  friend bool operator==(const RuntimeDraftDetail&, const RuntimeDraftDetail&) = default;
};

// The platform's reply to a submitted answer. Both `answer` and `draft` may be absent; what that
// means is the submit handling's concern, not the conversion's.
struct RuntimeSubmitInvitationPayload {
  RuntimeInvitationDetail invitation;
  std::optional<RuntimeAnswerDetail> answer;
  std::optional<RuntimeDraftDetail> draft;

  static RuntimeSubmitInvitationPayload from_api(SubmitInvitationAnswerPayload payload);
  friend bool operator==(const RuntimeSubmitInvitationPayload&, const RuntimeSubmitInvitationPayload&) = default;
};

}  // namespace kestro::core
