#pragma once
// The signed-in session towards the platform: restoring the stored sign-in (refreshed when it is
// about to expire), refreshing it with one refresh at a time, the authorised request that every
// bearer-token call goes through (one forced refresh and one more attempt on status 401), and
// completing a browser sign-in with its authorization code.
//
// The session keeps nothing but its HTTP client: the sign-in lives in the store, which every
// operation reads afresh, and the refresh lock is the one of the store's sign-in file, shared by
// every session of the process over that file. Operations block the calling worker thread; a stop
// token ends a wait for the lock or a running request, but not a refresh request once it is sent:
// the platform may have rotated the tokens already, so its answer is waited for (within the
// request's own time-out) and stored. The lock is released on every path.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "platform/http/http.hpp"
#include "platform/json/record.hpp"
#include "platform/time/time.hpp"
#include "platform_client/refresh_lock.hpp"
#include "platform_client/request_error.hpp"
#include "profile/sign_in_file.hpp"
#include "profile/sign_in_interfaces.hpp"
#include "profile/sign_in_records.hpp"

namespace kestro::core {

inline constexpr std::string_view kPlatformClientId = "kestro-assistant";
// POST /token (refresh and code exchange) and POST /auth/logout: a server that never answers must
// not hold the refresh lock, and with it every later request, for good.
inline constexpr std::chrono::milliseconds kTokenRequestTimeout = std::chrono::seconds(30);
// A sign-in with this many seconds left, or fewer, is refreshed before use.
inline constexpr std::int64_t kRefreshMarginSeconds = 60;

// ---- Records of POST /token ---------------------------------------------------------------------
// Both answers come in the platform's envelope (`ApiEnvelope` of platform_api.hpp).

struct RefreshTokenPayload {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_in = 0;
};
inline const auto& json_schema(const RefreshTokenPayload*) {
  namespace j = kestro::json;
  using R = RefreshTokenPayload;
  static const auto schema =
      j::record<R>("RefreshTokenPayload", j::required("access_token", &R::access_token),
                   j::required("refresh_token", &R::refresh_token), j::required("expires_in", &R::expires_in));
  return schema;
}

struct ExchangeUserPayload {
  std::optional<std::string> id;
  std::optional<std::string> username;
};
inline const auto& json_schema(const ExchangeUserPayload*) {
  namespace j = kestro::json;
  using R = ExchangeUserPayload;
  static const auto schema = j::record<R>("ExchangeUserPayload", j::optional("id", &R::id).in_array(),
                                          j::optional("username", &R::username).in_array());
  return schema;
}

struct ExchangeTokenPayload {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_in = 0;
  std::optional<ExchangeUserPayload> user;
};
inline const auto& json_schema(const ExchangeTokenPayload*) {
  namespace j = kestro::json;
  using R = ExchangeTokenPayload;
  static const auto schema =
      j::record<R>("ExchangeTokenPayload", j::required("access_token", &R::access_token),
                   j::required("refresh_token", &R::refresh_token), j::required("expires_in", &R::expires_in),
                   j::optional("user", &R::user).in_array());
  return schema;
}

// ---- Pure rules ---------------------------------------------------------------------------------

// `expires_at <= now + 60`, without overflow at the ends of the range.
bool auth_requires_refresh(const AuthData& auth, std::int64_t now);
// now + lifetime; a negative lifetime counts as 0 and the sum stops at the largest i64.
std::int64_t expires_at_from_lifetime(std::int64_t now, std::int64_t lifetime);
// The received tokens as they are, the expiry from their lifetime, the stored user.
AuthData merge_refresh_auth(const AuthData& stored, const RefreshTokens& tokens, std::int64_t now);

// The seven members of the code exchange's body (all texts, possibly empty).
nlohmann::json build_exchange_token_payload(std::string_view client_id, std::string_view code,
                                            std::string_view redirect_uri, std::string_view code_verifier,
                                            std::string_view device_id, std::string_view device_name);
// The text trimmed of white space, or `error` when it is absent or blank.
tl::expected<std::string, std::string> require_non_empty(const std::optional<std::string>& value,
                                                         std::string_view error);
tl::expected<AuthData, std::string> build_auth_from_exchange_payload(std::string access_token,
                                                                     std::string refresh_token, std::int64_t expires_in,
                                                                     const std::optional<std::string>& user_id,
                                                                     const std::optional<std::string>& username,
                                                                     std::int64_t now);
// True exactly when a previous sign-in exists and its user id differs byte for byte.
bool should_revoke_previous_session(const std::optional<AuthData>& previous, const AuthData& next);

// ---- Request builders ---------------------------------------------------------------------------

// "Authorization: Bearer {token}", marked sensitive.
http::Header bearer_header(std::string_view access_token);
// A POST whose body is `body` written compact with its keys in ascending order, as application/json.
http::Request json_post_request(std::string url, const nlohmann::json& body);
// json_post_request for a body that carries secrets (POST /token, POST /auth/logout): it follows no
// redirect, since a 307 or 308 would hand the body to whatever host it names.
http::Request secret_post_request(std::string url, const nlohmann::json& body);
// POST {base}/auth/logout with the refresh token in the body and the access token as bearer.
http::Request build_logout_request(std::string_view api_base_url, std::string_view access_token,
                                   std::string_view refresh_token);

// ---- Refresh --------------------------------------------------------------------------------------

// POST {base}/token with the refresh token; the only RefreshExecutor.
class HttpRefreshExecutor final : public RefreshExecutor {
 public:
  explicit HttpRefreshExecutor(std::chrono::milliseconds timeout = kTokenRequestTimeout) : timeout_(timeout) {}

  tl::expected<RefreshTokens, std::string> refresh(const std::shared_ptr<http::Client>& client,
                                                   std::string_view api_base_url, std::string_view refresh_token,
                                                   std::stop_token stop) override;

 private:
  std::chrono::milliseconds timeout_;
};

// ---- The session ----------------------------------------------------------------------------------

// What a session is built from besides its store and client id; the defaults are production's.
struct PlatformSessionOptions {
  std::shared_ptr<RefreshExecutor> refresh_executor;                       // default: an HttpRefreshExecutor
  std::shared_ptr<http::Client> client;                                    // default: build_platform_client()
  const time::TimeSource* clock = nullptr;                                 // default: the system clock
  std::chrono::milliseconds token_request_timeout = kTokenRequestTimeout;  // exchange and logout
};

class PlatformSession {
 public:
  // Builds the access token's request; called once per attempt, so it may be called twice.
  using RequestBuilder = std::function<http::Request(std::string_view access_token)>;

  // The engine's session over the profile's sign-in file.
  static std::shared_ptr<PlatformSession> new_desktop(FileAuthStore store);
  // The shell's session over its profile store.
  static std::shared_ptr<PlatformSession> new_with_client_id(std::shared_ptr<AuthStore> store, std::string client_id);

  PlatformSession(std::string client_id, std::shared_ptr<AuthStore> store, PlatformSessionOptions options = {});
  PlatformSession(const PlatformSession&) = delete;
  PlatformSession& operator=(const PlatformSession&) = delete;

  const std::string& client_id() const { return client_id_; }
  const std::shared_ptr<http::Client>& client() const { return client_; }

  // Straight to the store: no lock, no refresh, no request.
  tl::expected<std::optional<AuthData>, std::string> get_auth();
  tl::expected<void, std::string> clear_auth();

  // The stored sign-in, refreshed first when 60 seconds or less remain; absent when none is stored.
  tl::expected<std::optional<AuthData>, std::string> restore_auth_session(std::string_view api_base_url,
                                                                          std::stop_token stop = {});
  // Refreshes under the refresh lock. Unforced, a sign-in that another task refreshed meanwhile
  // is returned as it is; forced after a 401 (`rejected_access_token` is the token the platform
  // refused), so is a stored sign-in whose access token is no longer that one. Nothing is logged; a
  // failure never clears the stored sign-in. `stop` ends only the wait for the lock.
  tl::expected<AuthData, std::string> refresh_auth_inner(
      std::string_view api_base_url, bool force, std::stop_token stop = {},
      std::optional<std::string_view> rejected_access_token = std::nullopt);

  // Sends the built request with the restored access token; any answered status but 401 is the
  // result, unread. On 401: one forced refresh and one more attempt, whose answer (even a second
  // 401) is the result. Errors: "当前未登录", the restore's or the HTTP client's text (no status),
  // or the forced refresh's text with status 401.
  tl::expected<http::Response, RequestError> send_authorized_request(std::string_view api_base_url,
                                                                     const RequestBuilder& build,
                                                                     std::stop_token stop = {});
  // The same for a streaming request: a 401 head ends the first transfer unseen by `on_head`.
  tl::expected<http::Response, RequestError> stream_authorized_request(
      std::string_view api_base_url, const RequestBuilder& build,
      const std::function<bool(const http::Response& head)>& on_head,
      const std::function<bool(std::string_view chunk)>& on_chunk, std::stop_token stop = {});

  // Exchanges a browser sign-in's authorization code for tokens, ends a previous user's session
  // at the platform, stores the new sign-in and logs "auth.session.saved". Takes no lock.
  tl::expected<AuthData, std::string> complete_auth_session(std::string_view api_base_url, std::string_view code,
                                                            std::string_view redirect_uri,
                                                            std::string_view code_verifier, std::string_view device_id,
                                                            std::stop_token stop = {});
  // POST {base}/auth/logout with the previous tokens; a failure is only logged, the answer dropped.
  void revoke_session_best_effort(std::string_view api_base_url, const AuthData& previous, std::stop_token stop = {});

 private:
  std::int64_t now_seconds() const;
  // The lock of the store's sign-in file, or this session's own for a store that is no file.
  std::shared_ptr<RefreshLock> refresh_lock();

  std::string client_id_;
  std::shared_ptr<AuthStore> auth_store_;
  std::shared_ptr<RefreshExecutor> refresh_executor_;
  std::shared_ptr<http::Client> client_;
  const time::TimeSource* clock_;
  std::chrono::milliseconds token_request_timeout_;
  const std::shared_ptr<RefreshLock> own_refresh_lock_ = std::make_shared<RefreshLock>();
};

}  // namespace kestro::core
