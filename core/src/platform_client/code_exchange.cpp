// Completing a browser sign-in: the code exchange at POST /token and the end of a previous
// user's session at POST /auth/logout.
#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "platform/log/secrets.hpp"
#include "platform/text/trim.hpp"
#include "platform_client/platform_api.hpp"
#include "platform_client/session.hpp"
#include "platform_client/token_endpoint.hpp"
#include "profile/device_identity.hpp"
#include "profile/log_masking.hpp"

namespace kestro::core {
namespace {

constexpr std::string_view kAuthLogTarget = "agent.auth";

}  // namespace

// Each inner pair starts with a string, which makes nlohmann build an object from the list and not
// an array. PKCE needs the verifier behind the challenge sent earlier, and OAuth the same redirect
// URI as in the authorize address.
nlohmann::json build_exchange_token_payload(std::string_view client_id, std::string_view code,
                                            std::string_view redirect_uri, std::string_view code_verifier,
                                            std::string_view device_id, std::string_view device_name) {
  return {
      {"client_id", client_id},         {"code", code},
      {"code_verifier", code_verifier}, {"device_id", device_id},
      {"device_name", device_name},     {"grant_type", "authorization_code"},
      {"redirect_uri", redirect_uri},
  };
}

// Absent, empty and blank values all give the caller's error text. Otherwise the result is an
// owned, trimmed copy: " u1 " becomes "u1".
tl::expected<std::string, std::string> require_non_empty(const std::optional<std::string>& value,
                                                         std::string_view error) {
  if (!value) return tl::unexpected(std::string(error));
  const std::string_view trimmed = text::trim(*value);
  if (trimmed.empty()) return tl::unexpected(std::string(error));
  return std::string(trimmed);
}

tl::expected<AuthData, std::string> build_auth_from_exchange_payload(std::string access_token,
                                                                     std::string refresh_token, std::int64_t expires_in,
                                                                     const std::optional<std::string>& user_id,
                                                                     const std::optional<std::string>& username,
                                                                     std::int64_t now) {
  // The id is tested before the name, so with both missing the id error is the one reported.
  auto id = require_non_empty(user_id, "授权结果缺少有效的用户 ID");
  if (!id) return tl::unexpected(std::move(id.error()));
  auto name = require_non_empty(username, "授权结果缺少有效的用户名");
  if (!name) return tl::unexpected(std::move(name.error()));
  return AuthData{std::move(access_token), std::move(refresh_token), expires_at_from_lifetime(now, expires_in),
                  std::move(*id), std::move(*name)};
}

bool should_revoke_previous_session(const std::optional<AuthData>& previous, const AuthData& next) {
  // No stored sign-in gives false, and so does the same user signing in again; u1 followed by u2
  // gives true. Names are not compared, so a renamed user does not count as a switch.
  return previous && previous->user_id != next.user_id;
}

// The order is: exchange the code, check the identity, load the stored sign-in, end it if the user
// changed, save the new one. Each step but the ending returns at once on failure, so a failed
// exchange leaves the stored sign-in as it was.
tl::expected<AuthData, std::string> PlatformSession::complete_auth_session(
    std::string_view api_base_url, std::string_view code, std::string_view redirect_uri, std::string_view code_verifier,
    std::string_view device_id, std::stop_token stop) {
  // Also when the pending sign-in was read back from its file by another path than ours.
  log::set_secret(kSignInCodeSecretSlot, std::string(code));
  log::set_secret(kPendingSignInSecretSlot, std::string(code_verifier));
  const std::string device_name = build_profile_device_name();
  // stop is copied into this call because the revoke below still needs it; that later call is its
  // last use and may move it.
  auto payload = token_endpoint::post<ExchangeTokenPayload>(
      *client_, api_base_url,
      build_exchange_token_payload(client_id_, code, redirect_uri, code_verifier, device_id, device_name),
      token_request_timeout_, stop, {"授权码换取令牌失败", "解析授权结果失败", "授权结果缺少令牌数据"});
  if (!payload) return tl::unexpected(std::move(payload.error()));
  ExchangeTokenPayload& data = *payload;
  if (!data.user) return tl::unexpected(std::string("授权结果缺少用户信息"));
  auto next = build_auth_from_exchange_payload(std::move(data.access_token), std::move(data.refresh_token),
                                               data.expires_in, data.user->id, data.user->username, now_seconds());
  if (!next) return tl::unexpected(std::move(next.error()));

  // Two layers: the outer expected says whether the store could be read, the inner optional
  // whether a sign-in was stored. Having none is not an error.
  auto previous = auth_store_->get_auth();
  if (!previous) return tl::unexpected(std::move(previous.error()));
  const bool switched = should_revoke_previous_session(*previous, *next);
  // The double dereference is valid because switched can be true only when the optional holds a
  // value.
  if (switched) revoke_session_best_effort(api_base_url, **previous, std::move(stop));
  // next is passed without a move, since the log line and the return value still read it.
  if (auto saved = auth_store_->save_auth(*next); !saved) return tl::unexpected(std::move(saved.error()));

  std::optional<std::string> previous_user_id;
  // Filled in for the same user too; in the log, switched tells a repeated sign-in from a change
  // of user.
  if (*previous) previous_user_id = (*previous)->user_id;
  log::info(kAuthLogTarget, build_auth_log_message("auth.session.saved", next->user_id, next->username,
                                                   previous_user_id, "oauth", switched));
  return std::move(*next);
}

// Returns nothing, so its outcome cannot fail the sign-in, but the caller still waits for it
// before saving.
void PlatformSession::revoke_session_best_effort(std::string_view api_base_url, const AuthData& previous,
                                                 std::stop_token stop) {
  auto request = build_logout_request(api_base_url, previous.access_token, previous.refresh_token);
  request.timeout = token_request_timeout_;
  // Whatever the platform answers, the new sign-in goes on; only a request that got no answer is noted.
  auto response = client_->send(request, std::move(stop));
  // An answer such as HTTP 500 is still a response, so it leaves no log entry.
  if (!response) {
    log::warn(kAuthLogTarget,
              fmt::format("撤销旧会话失败: {} | previous_user_id={}", response.error(), previous.user_id));
  }
}

}  // namespace kestro::core
