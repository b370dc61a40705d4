#pragma once
// The two interfaces a platform session reaches its stored sign-in and its token refresh through,
// and what a refresh returns. Kept apart from the session so that stores can be built before it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "profile/sign_in_records.hpp"

namespace kestro::http {
class Client;
}

namespace kestro::core {

// The result of a token refresh, as received (the refresh token may be empty, the lifetime zero or
// negative); the session merges it into a new AuthData.
struct RefreshTokens {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_in = 0;  // seconds
};

// Sign-in storage. Callable from any thread; storage errors come back as texts, never as an absent
// sign-in. Sessions hold their store by shared ownership and never cache what it returns.
class AuthStore {
 public:
  virtual ~AuthStore() = default;
  virtual tl::expected<std::optional<AuthData>, std::string> get_auth() = 0;
  virtual tl::expected<void, std::string> save_auth(const AuthData& auth) = 0;
  virtual tl::expected<void, std::string> clear_auth() = 0;
  // The file the sign-in is kept in, when it is one: sessions over the same file share their
  // refresh lock. Absent for a store of another kind, and when the file cannot be named now.
  virtual std::optional<std::filesystem::path> sign_in_file() { return std::nullopt; }
};

// Turns a refresh token into new tokens. Blocks the calling worker thread; `stop` cancels it.
class RefreshExecutor {
 public:
  virtual ~RefreshExecutor() = default;
  virtual tl::expected<RefreshTokens, std::string> refresh(const std::shared_ptr<http::Client>& client,
                                                           std::string_view api_base_url,
                                                           std::string_view refresh_token, std::stop_token stop) = 0;
};

}  // namespace kestro::core
