#pragma once
// One message of a draft's history as the prompt builders read it. The engine makes these from the
// platform's draft records (its runtime records define `from_api`); the type lives here so that the
// prompts need nothing of the engine.
#include <string>

namespace kestro::core {

struct ApiDraftMessage;

// One message of a draft's history; the platform's `kind` is not needed by the prompts.
struct RuntimeDraftMessage {
  std::string role;
  std::string content;

  static RuntimeDraftMessage from_api(ApiDraftMessage message);
  friend bool operator==(const RuntimeDraftMessage&, const RuntimeDraftMessage&) = default;
};

}  // namespace kestro::core
