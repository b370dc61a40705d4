// Token requests carry the refresh token, the code and the verifier in their bodies: a redirect
// must never take them to another host.
#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include "tests/support/log_capture.hpp"

namespace kestro::core::testing {
namespace {

TEST(TokenRedirect, RefreshExchangeAndLogoutFollowNoRedirect) {
  FakeClock clock;
  FakeHttpServer platform;
  FakeHttpServer elsewhere;
  kestro::testing::LogCapture logs;
  // The second host would answer with success, so a client that followed a redirect would show up
  // here as a working refresh or exchange.
  elsewhere.on("POST", "/token", token_reply("access-x", "refresh-x", 3600));
  elsewhere.on("POST", "/auth/logout", Reply::json(200, R"({"success":true})"));

  // A client that follows 307 or 308 repeats the POST with its body, so these statuses would carry
  // the tokens along.
  for (int status : {307, 308}) {
    SCOPED_TRACE(status);
    platform.on("POST", "/token", Reply::redirect(status, elsewhere.url("/token")));
    auto store = std::make_shared<MemoryAuthStore>(signed_in(now_of(clock) + 3600));
    auto session = make_session(store, clock);

    auto refreshed = session->refresh_auth_inner(platform.url(), true);
    ASSERT_FALSE(refreshed);
    // The redirect reply itself is taken as the answer, and its body does not decode as tokens.
    EXPECT_EQ(refreshed.error(), "解析刷新结果失败: error decoding response body");

    auto exchanged =
        session->complete_auth_session(platform.url(), "code-1", "kestro-assistant://auth", "verifier-1", "desktop-1");
    ASSERT_FALSE(exchanged);
    EXPECT_EQ(exchanged.error(), "解析授权结果失败: error decoding response body");

    platform.on("POST", "/auth/logout", Reply::redirect(status, elsewhere.url("/auth/logout")));
    session->revoke_session_best_effort(platform.url(), signed_in(0));
    // Neither the failed refresh and exchange nor the logout changes the stored sign-in.
    EXPECT_EQ(store->stored(), signed_in(now_of(clock) + 3600));
  }
  // Two statuses times three calls make 6, so no call is repeated.
  EXPECT_EQ(platform.request_count(), 6u);
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

}  // namespace
}  // namespace kestro::core::testing
