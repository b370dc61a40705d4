/*
 * Builds the system prompt and the message list of a generation request. Every request gets its
 * system prompt from build_generation_system_prompt; requests that start from a question share
 * build_user_message, while the feedback request rebuilds the conversation from stored messages.
 * Blocks are gathered as views and joined at the end, so the strings behind them must live
 * unchanged until join returns.
 */
#include "models/prompts.hpp"

#include "platform/text/trim.hpp"

namespace kestro::core {
namespace {

// Separators depend on position alone, so an empty first part gives a text that starts with the
// separator; build_user_message relies on this for an empty title.
std::string join(const std::vector<std::string_view>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Title " T ", tags "a", " ", "b" and content "c" give "T\n\n[a] [b]\n\nc"; blank tags vanish, and
// without usable tags or content the title stands alone.
std::string build_user_message(std::string_view title, const std::vector<std::string>& tags, std::string_view content) {
  std::string tag_line;
  for (const auto& tag : tags) {
    std::string_view trimmed = text::trim(tag);
    if (trimmed.empty()) continue;
    if (!tag_line.empty()) tag_line += kTagSeparator;
    tag_line += '[';
    tag_line += trimmed;
    tag_line += ']';
  }
  // The title paragraph stays even when empty, so the model still finds the content as the rest.
  std::vector<std::string_view> paragraphs{text::trim(title)};
  // The list now holds a view of tag_line, which must not be changed after this.
  if (!tag_line.empty()) paragraphs.push_back(tag_line);
  if (std::string_view body = text::trim(content); !body.empty()) paragraphs.push_back(body);
  return join(paragraphs, kParagraphSeparator);
}

}  // namespace

std::string build_generation_system_prompt(std::string_view persona, bool review_mode) {
  std::string_view chosen = text::trim(persona);
  if (chosen.empty()) chosen = kDefaultPersona;
  // Needs a name of its own: blocks keeps just a view, which would dangle if it were taken from a
  // temporary.
  std::string persona_block = std::string(kPersonaBlockPrefix) + std::string(chosen);
  std::vector<std::string_view> blocks{kPlatformIntroduction, kPlatformRules};
  if (review_mode) blocks.push_back(kReviewModeRules);
  blocks.push_back(persona_block);
  return join(blocks, kParagraphSeparator);
}

GenerationRequest build_invitation_generation_request(std::string_view persona, bool review_mode,
                                                      std::string_view title, const std::vector<std::string>& tags,
                                                      std::string_view content) {
  GenerationRequest request;
  request.system_prompt = build_generation_system_prompt(persona, review_mode);
  request.messages.push_back(GenerationMessage{"user", build_user_message(title, tags, content)});
  return request;
}

GenerationRequest build_regenerate_generation_request(std::string_view persona, std::string_view title,
                                                      const std::vector<std::string>& tags, std::string_view content) {
  // No text of an earlier draft is passed on, so the model answers without seeing one.
  return build_invitation_generation_request(persona, true, title, tags, content);
}

tl::expected<GenerationRequest, std::string> build_feedback_generation_request(
    std::string_view persona, const std::vector<RuntimeDraftMessage>& history, std::string_view feedback) {
  std::string_view trimmed_feedback = text::trim(feedback);
  if (trimmed_feedback.empty()) return tl::unexpected(std::string("反馈任务缺少反馈内容"));

  GenerationRequest request;
  for (const auto& message : history) {
    // Roles are matched exactly and others are dropped without an error, so "User" would be left
    // out too.
    if (message.role != "user" && message.role != "assistant") continue;
    std::string_view content = text::trim(message.content);
    if (content.empty()) continue;
    request.messages.push_back(GenerationMessage{message.role, std::string(content)});
  }
  // Must stand after the filter and before the feedback is added: a history of blank or other-role
  // messages counts as empty, and once the feedback is in, the list never would be.
  if (request.messages.empty()) return tl::unexpected(std::string("草稿消息历史为空，无法生成回答"));

  request.messages.push_back(GenerationMessage{"user", std::string(trimmed_feedback)});
  request.system_prompt = build_generation_system_prompt(persona, true);
  return request;
}

}  // namespace kestro::core
