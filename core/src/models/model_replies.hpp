#pragma once
// The reply records of the three model interfaces, as far as the answer needs them, and the rules
// that find the answer in them. Members not declared here are ignored; a declared member of another
// JSON type, or a missing required one, makes a reply undecodable. A list given as JSON null reads
// as an empty list: real replies carry `"content": null` on reasoning items, and such a reply may
// still hold an answer.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/record.hpp"

namespace kestro::core {

// Chat completions.
struct OpenAiMessage {
  std::optional<nlohmann::json> content;  // a string, an array of parts, or anything else; null is absent
};
inline const auto& json_schema(const OpenAiMessage*) {
  static const auto schema =
      kestro::json::record<OpenAiMessage>("OpenAiMessage", kestro::json::optional("content", &OpenAiMessage::content));
  return schema;
}

struct OpenAiChoice {
  OpenAiMessage message;
};
inline const auto& json_schema(const OpenAiChoice*) {
  static const auto schema =
      kestro::json::record<OpenAiChoice>("OpenAiChoice", kestro::json::required("message", &OpenAiChoice::message));
  return schema;
}

struct OpenAiChatResponse {
  std::optional<std::vector<OpenAiChoice>> choices;  // absent or null: none
};
inline const auto& json_schema(const OpenAiChatResponse*) {
  static const auto schema = kestro::json::record<OpenAiChatResponse>(
      "OpenAiChatResponse", kestro::json::optional("choices", &OpenAiChatResponse::choices));
  return schema;
}

// Responses.
struct OpenAiResponsesContent {
  std::string type;
  std::optional<std::string> text;
};
inline const auto& json_schema(const OpenAiResponsesContent*) {
  namespace j = kestro::json;
  static const auto schema =
      j::record<OpenAiResponsesContent>("OpenAiResponsesContent", j::defaulted("type", &OpenAiResponsesContent::type),
                                        j::optional("text", &OpenAiResponsesContent::text));
  return schema;
}

struct OpenAiResponsesItem {
  std::optional<std::vector<OpenAiResponsesContent>> content;  // absent or null: none
};
inline const auto& json_schema(const OpenAiResponsesItem*) {
  static const auto schema = kestro::json::record<OpenAiResponsesItem>(
      "OpenAiResponsesItem", kestro::json::optional("content", &OpenAiResponsesItem::content));
  return schema;
}

struct OpenAiResponsesResponse {
  std::optional<std::vector<OpenAiResponsesItem>> output;  // absent or null: none
  std::optional<std::string> output_text;
};
inline const auto& json_schema(const OpenAiResponsesResponse*) {
  namespace j = kestro::json;
  static const auto schema = j::record<OpenAiResponsesResponse>(
      "OpenAiResponsesResponse", j::optional("output", &OpenAiResponsesResponse::output),
      j::optional("output_text", &OpenAiResponsesResponse::output_text));
  return schema;
}

// Anthropic messages.
struct AnthropicContentBlock {
  std::string type;
  std::optional<std::string> text;
};
inline const auto& json_schema(const AnthropicContentBlock*) {
  namespace j = kestro::json;
  static const auto schema =
      j::record<AnthropicContentBlock>("AnthropicContentBlock", j::required("type", &AnthropicContentBlock::type),
                                       j::optional("text", &AnthropicContentBlock::text));
  return schema;
}

struct AnthropicResponse {
  std::optional<std::vector<AnthropicContentBlock>> content;  // absent or null: none
};
inline const auto& json_schema(const AnthropicResponse*) {
  static const auto schema = kestro::json::record<AnthropicResponse>(
      "AnthropicResponse", kestro::json::optional("content", &AnthropicResponse::content));
  return schema;
}

// A message's content: a string unchanged; an array gives the string `text` of each of its objects
// joined by a blank line, none when that is blank; anything else gives none. Not trimmed.
std::optional<std::string> extract_openai_message_text(const nlohmann::json& content);

// The first choice's content, trimmed; later choices are never consulted.
std::optional<std::string> extract_openai_chat_text(const OpenAiChatResponse& reply);

// A non-blank `output_text`, trimmed; else the trimmed non-empty "output_text" parts of every item,
// joined by a blank line.
std::optional<std::string> extract_openai_responses_text(const OpenAiResponsesResponse& reply);

// The trimmed non-empty "text" blocks, joined by a blank line; other blocks are skipped.
std::optional<std::string> extract_anthropic_text(const AnthropicResponse& reply);

}  // namespace kestro::core
