#include "engine/invitation_generation.hpp"

#include <vector>

#include "models/prompts.hpp"

namespace kestro::core {
namespace {

std::vector<std::string> tag_names(const std::vector<RuntimeQuestionTag>& tags) {
  std::vector<std::string> names;
  names.reserve(tags.size());
  for (const auto& tag : tags) names.push_back(tag.name);
  return names;
}

}  // namespace

GenerationRequest build_generation_request_from_invitation(const RuntimeInvitationDetail& detail) {
  return build_invitation_generation_request(detail.agent_prompt, detail.review_mode, detail.question_title,
                                             tag_names(detail.question_tags), detail.question_content);
}

tl::expected<GenerationRequest, std::string> build_generation_request_from_draft_task(
    const RuntimeDraftTaskDetail& detail) {
  if (detail.task_type == "regenerate") {
    const auto& question = detail.question;
    return build_regenerate_generation_request(detail.agent_prompt, question.title, tag_names(question.tags),
                                               question.content);
  }
  if (detail.task_type == "feedback") {
    return build_feedback_generation_request(detail.agent_prompt, detail.message_history,
                                             detail.input_content.value_or(std::string()));
  }
  return tl::unexpected("不支持的草稿任务类型: " + detail.task_type);
}

}  // namespace kestro::core
