#pragma once
// The steps of a browser sign-in (OAuth 2.0 authorization code with PKCE, S256) that run on this
// device before and after the browser: a new pending sign-in, its code challenge, the sign-in
// page's address, and the check and reading of the callback the page redirects to.
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/time/time.hpp"
#include "profile/sign_in_records.hpp"

namespace kestro::core {

// What the callback carries back; used once, by the code exchange.
struct AuthCallbackPayload {
  std::string code;
  std::string state;
};

// A fresh state (a hyphenated UUID v4) and code verifier (two simple UUIDs v4: 64 hex digits,
// 244 random bits), created now.
PendingAuthSession new_pending_auth_session(std::string device_id, std::string redirect_uri,
                                            const time::TimeSource& clock = time::system_time());

// URL-safe Base64 (no padding) of the SHA-256 of the verifier.
std::string build_code_challenge(std::string_view code_verifier);

// "{base}/authorize?client_id=..&redirect_uri=..&response_type=code&state=..&code_challenge=..
// &code_challenge_method=S256", appended to a query the base may already have.
tl::expected<std::string, std::string> build_authorize_url(std::string_view base_url, std::string_view client_id,
                                                           const PendingAuthSession& session);

// The callback must carry no user info and no fragment, and match the expected redirect URI in
// scheme, host, port (defaults filled in) and path (empty counts as "/"); the query is not compared.
tl::expected<void, std::string> validate_callback_url(std::string_view callback_url,
                                                      std::string_view expected_redirect_uri);

// The code and state of the callback's query (the last of repeated names), or the platform's
// error text when it reported one.
tl::expected<AuthCallbackPayload, std::string> parse_auth_callback(std::string_view callback_url);

}  // namespace kestro::core
