#pragma once
// Pure text functions every engine, window and sign-in log line passes through before it is written:
// the level of a level word, the masking of secrets, and the key=value sign-in log message.
#include <optional>
#include <string>
#include <string_view>

#include "platform/log/log.hpp"

namespace kestro::core {

// "error", "warn", "debug", "trace" (exactly); anything else is info.
log::Level engine_log_level(std::string_view level);

// Replaces the values after "access_token=", "refresh_token=", "api_key=" and "Authorization:" with
// "[REDACTED]", after trimming the text; a value that opens with a quotation mark or an apostrophe
// goes up to its closing mark, inclusive. Masking a masked text changes nothing.
std::string sanitize_log_text(std::string_view text);

// "message | user_id=… | username=… | previous_user_id=… | source=… | switched=…", each piece masked;
// absent or blank values are left out.
std::string build_auth_log_message(std::string_view message, const std::optional<std::string>& user_id,
                                   const std::optional<std::string>& username,
                                   const std::optional<std::string>& previous_user_id,
                                   const std::optional<std::string>& source, std::optional<bool> switched);

}  // namespace kestro::core
