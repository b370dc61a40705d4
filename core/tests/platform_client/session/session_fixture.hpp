/*
 * Lets a test keep hold of the store and the clock while the session works on them, so state can
 * be changed and inspected between calls. The helpers share defaults, user 7 named li with
 * access-1 and refresh-1, which the tests' expected values repeat.
 */
#pragma once
// What the session tests share: an in-memory sign-in store that can be told to fail, a session
// over it on a fake clock, and the platform's answers to POST /token.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform_client/session.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/fake_http_server.hpp"

namespace kestro::core::testing {

using kestro::testing::FakeClock;
using kestro::testing::FakeHttpServer;
using kestro::testing::Reply;

// Nothing listens here (a test that expects no request uses it instead of a server).
inline constexpr std::string_view kNoServer = "http://127.0.0.1:1";

// The mutex guards the sign-in, since sessions and server handlers may reach it from different
// threads.
class MemoryAuthStore final : public AuthStore {
 public:
  explicit MemoryAuthStore(std::optional<AuthData> auth = std::nullopt) : auth_(std::move(auth)) {}

  tl::expected<std::optional<AuthData>, std::string> get_auth() override {
    std::lock_guard guard(mutex_);
    if (read_error) return tl::unexpected(*read_error);
    return auth_;
  }
  tl::expected<void, std::string> save_auth(const AuthData& auth) override {
    std::lock_guard guard(mutex_);
    // Fails before the sign-in is touched, so a refused save leaves the old value and the count as
    // they were.
    if (write_error) return tl::unexpected(*write_error);
    auth_ = auth;
    ++saves;
    return {};
  }
  tl::expected<void, std::string> clear_auth() override {
    std::lock_guard guard(mutex_);
    auth_.reset();
    return {};
  }
  // Bypasses write_error and the save count, so seeding a test does not look like a save by the
  // session.
  void set(std::optional<AuthData> auth) {
    std::lock_guard guard(mutex_);
    auth_ = std::move(auth);
  }
  // Ignores read_error, so a test can look inside while the session's reads fail.
  std::optional<AuthData> stored() const {
    std::lock_guard guard(mutex_);
    return auth_;
  }

  std::optional<std::string> read_error;
  std::optional<std::string> write_error;
  int saves = 0;

 private:
  mutable std::mutex mutex_;
  std::optional<AuthData> auth_;
};

inline AuthData signed_in(std::int64_t expires_at, std::string refresh_token = "refresh-1", std::string user_id = "7") {
  return AuthData{"access-1", std::move(refresh_token), expires_at, std::move(user_id), "li"};
}

inline Reply token_reply(std::string access, std::string refresh, std::int64_t expires_in) {
  nlohmann::json body = {{"success", true},
                         {"data", {{"access_token", access}, {"refresh_token", refresh}, {"expires_in", expires_in}}}};
  return Reply::json(200, body.dump());
}

inline std::int64_t now_of(const FakeClock& clock) { return time::unix_seconds(clock.now()); }

inline std::shared_ptr<PlatformSession> make_session(std::shared_ptr<AuthStore> store, const FakeClock& clock,
                                                     PlatformSessionOptions options = {}) {
  // Overwrites any clock in the given options and keeps only a pointer, so the clock must outlive
  // the session.
  options.clock = &clock;
  return std::make_shared<PlatformSession>(std::string(kPlatformClientId), std::move(store), std::move(options));
}

}  // namespace kestro::core::testing
