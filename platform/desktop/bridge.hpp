#pragma once
// The native side of the bridge protocol (the page side is the bridge script the context carries):
//   page -> shell: JSON text {"id": n, "cmd": name, "args": {...}}
//   shell -> page: __KESTRO_BRIDGE__.__reply(id, ok, value)  (value: the result, or the error text)
//                  __KESTRO_BRIDGE__.__callback(id, value)   (a registered callback: events, channels)
//   event envelope passed to a listener's callback: {"event": name, "id": event id, "payload": value}
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace kestro::desktop::bridge {

struct PageCall {
  std::uint64_t id = 0;
  std::string cmd;
  nlohmann::json args;
};

struct BadCall {
  std::string reason;
  std::optional<std::uint64_t> id;  // present when the message still named its call
};

tl::expected<PageCall, BadCall> parse_call(std::string_view text);

// Values travel as JSON text inside JSON.parse("..."): an object literal would give "__proto__" members
// a meaning they do not have in the data.
std::string reply_script(std::uint64_t id, bool ok, std::string_view payload);
std::string callback_script(std::uint64_t callback_id, std::string_view payload_json);
std::string event_envelope(std::string_view event, std::uint64_t event_id, std::string_view payload_json);

// A JSON string literal of text that is also a safe JavaScript string literal.
std::string js_string(std::string_view text);

}  // namespace kestro::desktop::bridge
