/*
 * Translates between bridge messages and C++ values, without state or sending anything itself.
 * parse_call checks an incoming message field by field, while reply_script and callback_script
 * build the JavaScript that carries an answer back, both quoting through js_string. event_envelope
 * produces JSON text, not a script, in the form callback_script takes as its payload.
 */
#include "platform/desktop/bridge.hpp"

#include <fmt/format.h>

#include "platform/json/record.hpp"

namespace kestro::desktop::bridge {

std::string js_string(std::string_view text) {
  // Invalid UTF-8 becomes U+FFFD instead of throwing. Non-ASCII text stays raw, which is why the
  // loop below looks for three-byte sequences.
  std::string quoted = nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // U+2028 and U+2029 end a line in older JavaScript string literals; "</" could end an inline script.
  std::string out;
  out.reserve(quoted.size());
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    if (quoted.compare(i, 3, "\xE2\x80\xA8") == 0) {
      out += "\\u2028";
      i += 2;
    } else if (quoted.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += "\\u2029";
      i += 2;
    } else if (quoted[i] == '<') {
      out += "\\u003c";
    } else {
      out.push_back(quoted[i]);
    }
  }
  return out;
}

tl::expected<PageCall, BadCall> parse_call(std::string_view text) {
  auto value = json::parse_value(text);
  if (!value) return tl::unexpected(BadCall{value.error(), std::nullopt});
  if (!value->is_object()) return tl::unexpected(BadCall{"a bridge message must be an object", std::nullopt});
  const auto id = value->find("id");
  // Negative and fractional ids such as -1 or 1.5 are refused here. From this point on the id is
  // known, so later errors carry it.
  if (id == value->end() || !id->is_number_unsigned()) {
    return tl::unexpected(BadCall{"a bridge message needs a numeric id", std::nullopt});
  }
  PageCall call;
  call.id = id->get<std::uint64_t>();
  const auto cmd = value->find("cmd");
  if (cmd == value->end() || !cmd->is_string())
    return tl::unexpected(BadCall{"a bridge message needs a command name", call.id});
  call.cmd = cmd->get<std::string>();
  // Missing args leave call.args null, and a value of any JSON type is accepted.
  if (const auto args = value->find("args"); args != value->end()) call.args = std::move(*args);
  return call;
}

std::string reply_script(std::uint64_t id, bool ok, std::string_view payload) {
  if (ok) return fmt::format("__KESTRO_BRIDGE__.__reply({}, true, JSON.parse({}))", id, js_string(payload));
  // An error is plain text, so it is passed as a string and not parsed; a successful payload must
  // already be JSON text.
  return fmt::format("__KESTRO_BRIDGE__.__reply({}, false, {})", id, js_string(payload));
}

std::string callback_script(std::uint64_t callback_id, std::string_view payload_json) {
  return fmt::format("__KESTRO_BRIDGE__.__callback({}, JSON.parse({}))", callback_id, js_string(payload_json));
}

std::string event_envelope(std::string_view event, std::uint64_t event_id, std::string_view payload_json) {
  std::string out = R"({"event":)";
  out += nlohmann::json(std::string(event)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out += fmt::format(R"(,"id":{},"payload":)", event_id);
  // Inserted as is, so it must be one complete JSON value: "x", 3 and "null" give
  // {"event":"x","id":3,"payload":null}.
  out += payload_json;
  out += '}';
  return out;
}

}  // namespace kestro::desktop::bridge
