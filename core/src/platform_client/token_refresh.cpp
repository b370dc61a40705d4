// The expiry rules, the merge of refreshed tokens and the HTTP refresh at POST /token.
#include <limits>

#include <fmt/format.h>

#include "platform/json/write.hpp"
#include "platform_client/session.hpp"
#include "platform_client/token_endpoint.hpp"

namespace kestro::core {

bool auth_requires_refresh(const AuthData& auth, std::int64_t now) {
  if (now > std::numeric_limits<std::int64_t>::max() - kRefreshMarginSeconds) return true;
  return auth.expires_at <= now + kRefreshMarginSeconds;
}

std::int64_t expires_at_from_lifetime(std::int64_t now, std::int64_t lifetime) {
  if (lifetime <= 0) return now;
  if (now > std::numeric_limits<std::int64_t>::max() - lifetime) return std::numeric_limits<std::int64_t>::max();
  return now + lifetime;
}

AuthData merge_refresh_auth(const AuthData& stored, const RefreshTokens& tokens, std::int64_t now) {
  AuthData next;
  next.access_token = tokens.access_token;
  next.refresh_token = tokens.refresh_token;
  next.expires_at = expires_at_from_lifetime(now, tokens.expires_in);
  next.user_id = stored.user_id;
  next.username = stored.username;
  return next;
}

http::Header bearer_header(std::string_view access_token) {
  return {"Authorization", fmt::format("Bearer {}", access_token), true};
}

http::Request json_post_request(std::string url, const nlohmann::json& body) {
  http::Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = json::compact_text(body);
  return request;
}

http::Request secret_post_request(std::string url, const nlohmann::json& body) {
  http::Request request = json_post_request(std::move(url), body);
  request.follow_redirects = false;
  return request;
}

http::Request build_logout_request(std::string_view api_base_url, std::string_view access_token,
                                   std::string_view refresh_token) {
  http::Request request = secret_post_request(fmt::format("{}/auth/logout", trim_base_url(api_base_url)),
                                              {{"refresh_token", refresh_token}});
  request.headers.push_back(bearer_header(access_token));
  return request;
}

tl::expected<RefreshTokens, std::string> HttpRefreshExecutor::refresh(const std::shared_ptr<http::Client>& client,
                                                                      std::string_view api_base_url,
                                                                      std::string_view refresh_token,
                                                                      std::stop_token stop) {
  auto payload = token_endpoint::post<RefreshTokenPayload>(
      *client, api_base_url, {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}}, timeout_,
      std::move(stop), {"刷新会话失败", "解析刷新结果失败", "刷新结果缺少令牌数据"});
  if (!payload) return tl::unexpected(std::move(payload.error()));
  return RefreshTokens{std::move(payload->access_token), std::move(payload->refresh_token), payload->expires_in};
}

}  // namespace kestro::core
