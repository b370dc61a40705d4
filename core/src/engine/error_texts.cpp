/*
 * Shortens error texts and activity messages in place; the overloads of the local helper reach
 * into optionals and lists and all end in one masking and cutting step.
 */
#include "engine/error_texts.hpp"

#include <optional>
#include <vector>

#include "platform/log/secrets.hpp"
#include "platform/text/utf8.hpp"

namespace kestro::core {
namespace {

void bound(std::string& text) { text = stored_error_text(text); }

void bound(std::optional<std::string>& text) {
  if (text) bound(*text);
}

void bound(std::vector<EngineActivityEntry>& activities) {
  for (auto& activity : activities) bound(activity.message);
}

}  // namespace

std::string stored_error_text(std::string_view text) {
  // Masking must precede the cut: a secret split at the bound might no longer be recognised, and
  // its first part would be stored.
  const std::string masked = log::redact_secrets(text);
  return std::string(text::utf8_prefix(masked, kStoredErrorTextBytes));
}

void bound_error_texts(InvitationAnswerFlowState& state) {
  bound(state.last_error);
  bound(state.cooldown_reason);
  bound(state.activities);
  for (auto& item : state.items) bound(item.last_error);
}

void bound_error_texts(DraftRevisionFlowState& state) {
  bound(state.last_error);
  bound(state.activities);
  for (auto& item : state.items) bound(item.last_error);
}

void bound_error_texts(EngineState& state) { bound(state.last_error); }

}  // namespace kestro::core
