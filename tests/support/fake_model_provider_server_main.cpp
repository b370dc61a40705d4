// The fake model provider as a process of its own, for whole-app tests. It prints its base URL on the
// first line of standard output, then reads one command per line on standard input and answers each
// with one line ("ok", a JSON value, or "error: ..."). End of input or "quit" stops it.
//
//   answer API "TEXT"    every call of API (chat_completions, responses, anthropic_messages) answers
//                        TEXT (a JSON string: any text on one line)
//   requests             -> [{"method":...,"path":...,"body":...}, ...]
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/fake_model_provider.hpp"
#include "tests/support/line_commands.hpp"

namespace {

using kestro::testing::FakeModelProvider;
using kestro::testing::ModelApi;
using nlohmann::json;

std::optional<ModelApi> api_named(const std::string& name) {
  if (name == "chat_completions") return ModelApi::ChatCompletions;
  if (name == "responses") return ModelApi::Responses;
  if (name == "anthropic_messages") return ModelApi::AnthropicMessages;
  return std::nullopt;
}

std::string run(FakeModelProvider& provider, const std::string& line) {
  std::istringstream words(line);
  std::string command;
  words >> command;
  if (command == "answer") {
    std::string name, text;
    words >> name;
    std::getline(words, text);
    auto api = api_named(name);
    if (!api) return "error: unknown interface";
    provider.answer(*api, json::parse(text).get<std::string>());
    return "ok";
  }
  if (command == "requests") {
    json out = json::array();
    for (const auto& request : provider.requests()) {
      out.push_back({{"method", request.method}, {"path", request.path}, {"body", request.body}});
    }
    return out.dump();
  }
  return "error: unknown command";
}

}  // namespace

int main() {
  FakeModelProvider provider;
  return kestro::testing::serve_line_commands(provider.base_url(),
                                              [&](const std::string& line) { return run(provider, line); });
}
