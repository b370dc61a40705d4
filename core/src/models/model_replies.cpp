/*
 * Finds the answer text in a decoded reply of each of three model interfaces. The chat path takes
 * one message, whose content may be a string or parts, while the other two filter typed parts
 * through a shared joining helper. The functions that take a whole reply end in none rather than
 * an empty string, so their callers need to test only the optional.
 */
#include "models/model_replies.hpp"

#include <string_view>

#include "platform/text/trim.hpp"

namespace kestro::core {

namespace {

constexpr std::string_view kPartSeparator = "\n\n";

std::optional<std::string> non_empty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// Joins the trimmed texts that are not empty; none when nothing is left.
template <class Parts, class TextOf>
std::optional<std::string> join_trimmed_parts(const Parts& parts, TextOf text_of) {
  std::string joined;
  for (const auto& part : parts) {
    // Null means a part of the wrong kind, so a skipped type and a missing text take the same
    // path.
    const std::optional<std::string>* text = text_of(part);
    if (text == nullptr || !*text) continue;
    std::string_view trimmed = text::trim(**text);
    if (trimmed.empty()) continue;
    // Tests the text so far rather than a position, so skipped parts leave no stray separator: " a
    // ", " ", "b" gives "a\n\nb".
    if (!joined.empty()) joined += kPartSeparator;
    joined += trimmed;
  }
  return non_empty(joined);
}

}  // namespace

std::optional<std::string> extract_openai_message_text(const nlohmann::json& content) {
  // Returned even when blank; extract_openai_chat_text does the trimming and turns blank into
  // none.
  if (content.is_string()) return content.get<std::string>();
  if (!content.is_array()) return std::nullopt;
  std::string joined;
  // A flag, not joined.empty(), because a leading empty text must still be followed by a
  // separator: "", "a" gives "\n\na".
  bool first = true;
  for (const auto& part : content) {
    if (!part.is_object()) continue;
    auto text = part.find("text");
    if (text == part.end() || !text->is_string()) continue;
    // Empty texts still count, so two of them around an empty one keep both separators.
    if (!first) joined += kPartSeparator;
    first = false;
    joined += text->get_ref<const std::string&>();
  }
  if (text::is_blank(joined)) return std::nullopt;
  return joined;
}

std::optional<std::string> extract_openai_chat_text(const OpenAiChatResponse& reply) {
  if (!reply.choices || reply.choices->empty()) return std::nullopt;
  const auto& content = reply.choices->front().message.content;
  if (!content) return std::nullopt;
  auto text = extract_openai_message_text(*content);
  if (!text) return std::nullopt;
  return non_empty(text::trim(*text));
}

std::optional<std::string> extract_openai_responses_text(const OpenAiResponsesResponse& reply) {
  // Returns at once, so an answer present both here and in the items is not doubled.
  if (reply.output_text && !text::is_blank(*reply.output_text)) return std::string(text::trim(*reply.output_text));
  if (!reply.output) return std::nullopt;
  std::string joined;
  for (const auto& item : *reply.output) {
    if (!item.content) continue;
    auto part = join_trimmed_parts(*item.content, [](const OpenAiResponsesContent& content) {
      // The pointer leads into the reply itself, which outlives the join; the parameter must stay
      // a reference for that.
      return content.type == "output_text" ? &content.text : nullptr;
    });
    if (!part) continue;
    if (!joined.empty()) joined += kPartSeparator;
    joined += *part;
  }
  return non_empty(text::trim(joined));
}

std::optional<std::string> extract_anthropic_text(const AnthropicResponse& reply) {
  if (!reply.content) return std::nullopt;
  return join_trimmed_parts(
      *reply.content, [](const AnthropicContentBlock& block) { return block.type == "text" ? &block.text : nullptr; });
}

}  // namespace kestro::core
