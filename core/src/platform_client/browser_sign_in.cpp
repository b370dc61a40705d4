/*
 * Creates a pending sign-in, turns it into the address to open in the browser, and later checks
 * and reads the callback address. The session ties the first steps together: its verifier stays
 * out of the authorize address, which carries the verifier's hash instead. parse_auth_callback
 * does not call validate_callback_url, so a caller needs both, the check first. The state is
 * returned as received and is not compared here.
 */
#include "platform_client/browser_sign_in.hpp"

#include <map>
#include <utility>

#include <fmt/format.h>

#include "platform/ids/ids.hpp"
#include "platform/log/secrets.hpp"
#include "platform/url/url.hpp"
#include "platform_client/platform_api.hpp"
#include "profile/sign_in_file.hpp"

namespace kestro::core {
namespace {

constexpr std::string_view kCallbackMismatch = "授权回调地址不匹配，请重新尝试";

// A UUID is 36 characters long; without its 4 hyphens 32 hex digits remain.
std::string simple_uuid() {
  std::string uuid = ids::new_uuid_v4();
  std::erase(uuid, '-');
  return uuid;
}

tl::expected<url::Url, std::string> parse_callback(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) return tl::unexpected(fmt::format("授权回调地址无效: {}", parsed.error()));
  return parsed;
}

std::string path_or_root(const url::Url& url) {
  std::string path = url.path();
  return path.empty() ? "/" : path;
}

}  // namespace

PendingAuthSession new_pending_auth_session(std::string device_id, std::string redirect_uri,
                                            const time::TimeSource& clock) {
  PendingAuthSession session;
  session.device_id = std::move(device_id);
  session.state = ids::new_uuid_v4();
  session.redirect_uri = std::move(redirect_uri);
  // Two UUIDs give 64 characters, inside the 43 to 128 that PKCE allows; a single one, with 32,
  // would be too short.
  session.code_verifier = simple_uuid() + simple_uuid();
  session.created_at = time::unix_millis(clock.now());
  // Registered before the session is returned, so the log has the secret before any caller can use
  // it.
  log::set_secret(kPendingSignInSecretSlot, session.code_verifier);
  return session;
}

// The digest's 32 bytes become 43 characters. The code exchange later sends the verifier itself,
// from which the server can recompute this value.
std::string build_code_challenge(std::string_view code_verifier) { return ids::base64url(ids::sha256(code_verifier)); }

tl::expected<std::string, std::string> build_authorize_url(std::string_view base_url, std::string_view client_id,
                                                           const PendingAuthSession& session) {
  auto url = url::parse(fmt::format("{}/authorize", trim_base_url(base_url)));
  if (!url) return tl::unexpected(fmt::format("授权地址无效: {}", url.error()));
  url->append_query_pairs({
      {"client_id", std::string(client_id)},
      {"redirect_uri", session.redirect_uri},
      {"response_type", "code"},
      {"state", session.state},
      {"code_challenge", build_code_challenge(session.code_verifier)},
      {"code_challenge_method", "S256"},
  });
  return url->href();
}

tl::expected<void, std::string> validate_callback_url(std::string_view callback_url,
                                                      std::string_view expected_redirect_uri) {
  auto callback = parse_callback(callback_url);
  if (!callback) return tl::unexpected(std::move(callback.error()));
  auto expected = parse_callback(expected_redirect_uri);
  if (!expected) return tl::unexpected(std::move(expected.error()));
  // Compared part by part and not as text: an http callback with port 80 and an empty path matches
  // an expected address with no port and the path "/". The query stays out because code and state
  // arrive in it.
  const bool matches = callback->username().empty() && callback->password().empty() && !callback->fragment() &&
                       callback->scheme() == expected->scheme() && callback->host() == expected->host() &&
                       callback->port_or_default() == expected->port_or_default() &&
                       path_or_root(*callback) == path_or_root(*expected);
  if (!matches) return tl::unexpected(std::string(kCallbackMismatch));
  return {};
}

tl::expected<AuthCallbackPayload, std::string> parse_auth_callback(std::string_view callback_url) {
  auto callback = parse_callback(callback_url);
  if (!callback) return tl::unexpected(std::move(callback.error()));
  std::map<std::string, std::string> query;
  // Assignment overwrites, where insert would keep the first value: code=a&code=b ends as b.
  for (auto& [name, value] : url::form_parse(callback->query().value_or(""))) query[std::move(name)] = std::move(value);
  // Tested before the code, so a callback carrying both reports the error. With
  // error=access_denied and no description the text is "access_denied".
  if (query.contains("error")) {
    const auto description = query.find("error_description");
    return tl::unexpected(description != query.end() ? description->second : query["error"]);
  }
  const auto code = query.find("code");
  if (code == query.end()) return tl::unexpected(std::string("授权回调缺少 code 参数"));
  const auto state = query.find("state");
  if (state == query.end()) return tl::unexpected(std::string("授权回调缺少 state 参数"));
  log::set_secret(kSignInCodeSecretSlot, code->second);
  return AuthCallbackPayload{code->second, state->second};
}

}  // namespace kestro::core
