#pragma once
// The input of one language-model call: the whole system prompt and the conversation, oldest
// first. Built from an invitation or a draft-revision task by the prompt builders (llm/prompts.hpp)
// and sent unchanged by the model call.
#include <string>
#include <vector>

namespace kestro::core {

struct GenerationMessage {
  std::string role;  // "user" or "assistant" in every request this system builds
  std::string content;

  friend bool operator==(const GenerationMessage&, const GenerationMessage&) = default;
};

struct GenerationRequest {
  std::string system_prompt;
  std::vector<GenerationMessage> messages;

  friend bool operator==(const GenerationRequest&, const GenerationRequest&) = default;
};

}  // namespace kestro::core
