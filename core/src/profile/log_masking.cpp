#include "profile/log_masking.hpp"

#include <array>
#include <optional>

#include "platform/text/trim.hpp"

namespace kestro::core {
namespace {

constexpr std::string_view kRedacted = "[REDACTED]";

// The byte length of the UTF-8 sequence that starts with `lead` (1 for stray bytes).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

bool whitespace_at(std::string_view text, std::size_t i) {
  std::string_view rest = text.substr(i);
  return text::trim_start(rest).size() != rest.size();
}

// Skips the whitespace characters starting at `i`.
std::size_t skip_whitespace(std::string_view text, std::size_t i) {
  std::string_view rest = text.substr(i);
  return i + (rest.size() - text::trim_start(rest).size());
}

// A value that opens with a quotation mark or an apostrophe runs to the matching closing mark
// (inclusive) or to the end of the text: the delimiters would otherwise end it right away.
std::optional<std::size_t> quoted_value_end(std::string_view text, std::size_t i) {
  if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) return std::nullopt;
  std::size_t close = text.find(text[i], i + 1);
  return close == std::string_view::npos ? text.size() : close + 1;
}

std::size_t token_value_end(std::string_view text, std::size_t i) {
  if (auto quoted = quoted_value_end(text, i)) return *quoted;
  constexpr std::string_view kDelimiters = "\"&',;";
  while (i < text.size()) {
    if (kDelimiters.find(text[i]) != std::string_view::npos || whitespace_at(text, i)) break;
    i += sequence_length(static_cast<unsigned char>(text[i]));
  }
  return i < text.size() ? i : text.size();
}

// Replaces every `marker` and the value after it (up to `value_end(text, end of marker)`) with
// `replacement`; the search goes on after the value.
template <class ValueEnd>
std::string mask_each(std::string_view text, std::string_view marker, std::string_view replacement,
                      ValueEnd value_end) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    std::size_t found = text.find(marker, pos);
    if (found == std::string_view::npos) break;
    out.append(text.substr(pos, found - pos)).append(replacement);
    pos = value_end(text, found + marker.size());
  }
  out.append(text.substr(pos));
  return out;
}

std::size_t authorization_value_end(std::string_view text, std::size_t i) {
  if (auto quoted = quoted_value_end(text, i)) return *quoted;
  // What a quoted value left behind ("Authorization: [REDACTED] tail") is masked already; reading
  // on to the end would make masking change its own output.
  if (text.substr(i).starts_with(kRedacted)) return i + kRedacted.size();
  static constexpr std::array<std::string_view, 7> kEnds = {
      " access_token=", " refresh_token=", " api_key=", ",", ";", "\n", "\r"};
  std::size_t end = text.size();
  for (std::string_view stop : kEnds) end = std::min(end, text.find(stop, i));
  return end;
}

}  // namespace

log::Level engine_log_level(std::string_view level) {
  if (level == "error") return log::Level::Error;
  if (level == "warn") return log::Level::Warn;
  if (level == "debug") return log::Level::Debug;
  if (level == "trace") return log::Level::Trace;
  return log::Level::Info;
}

std::string sanitize_log_text(std::string_view text) {
  std::string masked(text::trim(text));
  for (std::string_view marker : {"access_token=", "refresh_token=", "api_key="}) {
    masked = mask_each(masked, marker, std::string(marker) + std::string(kRedacted), token_value_end);
  }
  return mask_each(masked, "Authorization:", "Authorization: [REDACTED]", [](std::string_view text, std::size_t i) {
    return authorization_value_end(text, skip_whitespace(text, i));
  });
}

std::string build_auth_log_message(std::string_view message, const std::optional<std::string>& user_id,
                                   const std::optional<std::string>& username,
                                   const std::optional<std::string>& previous_user_id,
                                   const std::optional<std::string>& source, std::optional<bool> switched) {
  std::string line = sanitize_log_text(message);
  auto add = [&](std::string_view key, const std::optional<std::string>& value) {
    if (!value) return;
    std::string_view trimmed = text::trim(*value);
    if (trimmed.empty()) return;
    line.append(" | ").append(key).append("=").append(sanitize_log_text(trimmed));
  };
  add("user_id", user_id);
  add("username", username);
  add("previous_user_id", previous_user_id);
  add("source", source);
  if (switched) line.append(" | switched=").append(*switched ? "true" : "false");
  return line;
}

}  // namespace kestro::core
