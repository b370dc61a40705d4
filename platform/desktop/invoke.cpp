/*
 * Carries a page's command to its handler and sees to it that the reply sink is called at most
 * once. Invoke holds the arguments and owns a Responder, through which its resolve and reject
 * calls go. The sink is also the Responder's state: an empty one means answered or moved away, and
 * one still set at destruction gets an error answer.
 */
#include "platform/desktop/invoke.hpp"

#include "platform/log/secrets.hpp"

#include "platform/desktop/app.hpp"

namespace kestro::desktop {

Responder::Responder(ReplySink sink) : sink_(std::move(sink)) {}

// A moved-from std::function has an unspecified value, so the exchange empties it; otherwise both
// objects could answer.
Responder::Responder(Responder&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (sink_) answer(false, "command was dropped without an answer");
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  if (sink_) answer(false, "command was dropped without an answer");
}

void Responder::answer(bool ok, std::string payload) {
  if (!sink_) return;  // answered once already
  // The sink is taken out before the call, so neither a throw nor a nested answer can lead to a
  // second one.
  auto sink = std::exchange(sink_, nullptr);
  try {
    sink(ok, std::move(payload));
  } catch (...) {
    // The answer's transport failed; the call is over either way.
  }
}

void Responder::resolve_json(std::string json_text) { answer(true, std::move(json_text)); }

void Responder::resolve(const nlohmann::json& value) {
  // Invalid UTF-8 is replaced, where dump() would throw by default.
  answer(true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Every error text the window receives passes here: no secret the process knows goes with it.
void Responder::reject(std::string error) { answer(false, log::redact_secrets(error)); }

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string state_not_managed_text(std::string_view key, std::string_view command) {
  return fmt::format("state not managed for field `{}` on command `{}`; it must be registered before the command runs",
                     key, command);
}

Invoke::Invoke(App& app, std::string window_label, Origin origin, std::string name, nlohmann::json args,
               Responder responder)
    : app_(&app),
      window_label_(std::move(window_label)),
      origin_(origin),
      name_(std::move(name)),
      args_(std::move(args)),
      responder_(std::move(responder)) {}

Window Invoke::window() const { return Window(*app_, window_label_); }

// An explicit null gives a pointer to a null value, not nullptr. The pointer leads into args_ and
// is good only while this Invoke keeps them.
const nlohmann::json* Invoke::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  const auto found = args_.find(key);
  return found == args_.end() ? nullptr : &*found;
}

}  // namespace kestro::desktop
