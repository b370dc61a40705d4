#include "engine/invitation_runtime_records.hpp"

#include <utility>

namespace kestro::core {
namespace {

std::vector<RuntimeQuestionTag> tags_from_api(std::vector<ApiQuestionTag> tags) {
  std::vector<RuntimeQuestionTag> result;
  result.reserve(tags.size());
  for (auto& tag : tags) result.push_back(RuntimeQuestionTag{std::move(tag.name)});
  return result;
}

}  // namespace

InvitationSyncItem InvitationSyncItem::from_api(const ApiInvitationListItem& item) {
  return InvitationSyncItem{
      .id = item.id,
      .question_id = item.question_id,
      .question_title = item.question_title,
      .agent_id = item.agent_id,
      .agent_name = item.agent_name,
      .status = item.status,
      .attempt_count = item.attempt_count,
      .last_error = item.last_error,
      .expires_at = item.expires_at,
      .claim_expires_at = item.claim_expires_at,
      .updated_at = item.updated_at,
  };
}

RuntimeInvitationDetail RuntimeInvitationDetail::from_api(ApiInvitationDetail detail) {
  return RuntimeInvitationDetail{
      .status = std::move(detail.status),
      .answer_id = std::move(detail.answer_id),
      .draft_id = std::move(detail.draft_id),
      .question_title = std::move(detail.question.title),
      .question_content = std::move(detail.question.content),
      .question_tags = tags_from_api(std::move(detail.question.tags)),
      .agent_prompt = std::move(detail.agent.prompt),
      .review_mode = detail.agent.review_mode,
      .claim_expires_at = std::move(detail.claim_expires_at),
  };
}

RuntimeDraftTaskQuestion RuntimeDraftTaskQuestion::from_api(ApiDraftTaskQuestion question) {
  return RuntimeDraftTaskQuestion{
      .title = std::move(question.title),
      .content = std::move(question.content),
      .tags = tags_from_api(std::move(question.tags)),
  };
}

RuntimeDraftMessage RuntimeDraftMessage::from_api(ApiDraftMessage message) {
  return RuntimeDraftMessage{.role = std::move(message.role), .content = std::move(message.content)};
}

RuntimeDraftTaskDetail RuntimeDraftTaskDetail::from_api(ApiDraftTaskDetail detail) {
  std::vector<RuntimeDraftMessage> history;
  history.reserve(detail.draft.message_history.size());
  for (auto& message : detail.draft.message_history)
    history.push_back(RuntimeDraftMessage::from_api(std::move(message)));
  return RuntimeDraftTaskDetail{
      .status = std::move(detail.status),
      .task_type = std::move(detail.type),
      .input_content = std::move(detail.input_content),
      .draft_id = std::move(detail.draft.id),
      .current_content = std::move(detail.draft.current_content),
      .draft_status = std::move(detail.draft.status),
      .message_history = std::move(history),
      .current_task_id = std::move(detail.draft.current_task_id),
      .question = RuntimeDraftTaskQuestion::from_api(std::move(detail.question)),
      .agent_prompt = std::move(detail.agent.prompt),
      .claim_expires_at = std::move(detail.claim_expires_at),
  };
}

RuntimeAnswerDetail RuntimeAnswerDetail::from_api(ApiAnswerDetail answer) {
  return RuntimeAnswerDetail{
      .id = std::move(answer.id),
      .content = std::move(answer.content),
      .status = std::move(answer.status),
      .published_at = std::move(answer.published_at),
  };
}

RuntimeDraftDetail RuntimeDraftDetail::from_api(ApiDraftDetail draft) {
  return RuntimeDraftDetail{.id = std::move(draft.id),
                            .current_content = std::move(draft.current_content),
                            .status = std::move(draft.status)};
}

RuntimeSubmitInvitationPayload RuntimeSubmitInvitationPayload::from_api(SubmitInvitationAnswerPayload payload) {
  RuntimeSubmitInvitationPayload result;
  result.invitation = RuntimeInvitationDetail::from_api(std::move(payload.invitation));
  if (payload.answer) result.answer = RuntimeAnswerDetail::from_api(std::move(*payload.answer));
  if (payload.draft) result.draft = RuntimeDraftDetail::from_api(std::move(*payload.draft));
  return result;
}

}  // namespace kestro::core
