// The engine's authorised requests against the fake platform: the bearer token, the refresh before
// an expiring sign-in, the one forced refresh after a 401, and the per-attempt time-out.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../road_support/platform_fixture.hpp"

namespace kestro::core::testing {
namespace {

using namespace std::chrono_literals;

class EngineRequestsTest : public PlatformFixture {
 protected:
  std::vector<std::string> lines_with_tokens() const {
    std::vector<std::string> out;
    for (const auto& request : platform.requests()) {
      std::string line = request.method + " " + request.path;
      if (auto auth = request.header("Authorization")) line += " " + *auth;
      out.push_back(line);
    }
    return out;
  }
};

TEST_F(EngineRequestsTest, AGetCarriesTheStoredTokenAndAnyStatusIsTheCallersToRead) {
  platform.add_invitation({.id = "inv-1"});
  auto found = requests.get_authorized(url("/invitations/inv-1"));
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->status, 200);
  auto missing = requests.get_authorized(url("/invitations/none"));
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(lines_with_tokens(), (std::vector<std::string>{"GET /invitations/inv-1 Bearer " + tokens.access_token,
                                                           "GET /invitations/none Bearer " + tokens.access_token}));
}

TEST_F(EngineRequestsTest, ASignInThatExpiresWithinAMinuteIsRefreshedBeforeTheRequest) {
  sign_in(30);
  auto response = requests.get_authorized(url("/users/me/agents"));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  auto stored = stored_auth();
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->access_token, tokens.access_token);
  EXPECT_EQ(lines_with_tokens(),
            (std::vector<std::string>{"POST /token", "GET /users/me/agents Bearer " + stored->access_token}));
}

TEST_F(EngineRequestsTest, A401PostIsSentOnceMoreWithTheSameBodyAndTheNewToken) {
  platform.add_invitation({.id = "inv-1"});
  platform.revoke_access_token(tokens.access_token);
  nlohmann::json body = {{"device_id", "desktop-1"}, {"a", 1}};
  auto response = requests.post_authorized_json(url("/invitations/inv-1/claim"), body);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  auto seen = platform.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].path, "/token");
  EXPECT_EQ(seen[0].body, R"({"a":1,"device_id":"desktop-1"})");
  EXPECT_EQ(seen[2].body, seen[0].body);
  EXPECT_EQ(seen[2].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[2].header("Authorization"), "Bearer " + stored_auth()->access_token);
  EXPECT_EQ(platform.refresh_count(), 1u);
}

TEST_F(EngineRequestsTest, A401AfterTheRefreshIsReturnedAsAResponse) {
  platform.fault_next("GET", "/invitations", Fault::answer(Reply::json(401, R"({"success":false})")), 2);
  auto response = requests.get_authorized(url("/invitations?status=pending&limit=20"));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 401);
  EXPECT_EQ(platform.refresh_count(), 1u);
  EXPECT_EQ(platform.requests().size(), 3u);
}

TEST_F(EngineRequestsTest, AFailedForcedRefreshIsTheRefreshTextWithStatus401) {
  platform.revoke_access_token(tokens.access_token);
  platform.revoke_refresh_token(tokens.refresh_token);
  auto response = requests.get_authorized(url("/users/me/agents"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), (RequestError{"refresh token 无效", 401}));
}

TEST_F(EngineRequestsTest, WithoutASignInNothingIsSent) {
  ASSERT_TRUE(auth_store->clear_auth());
  auto response = requests.post_authorized_json(url("/agents/heartbeat"), {{"zedera", true}});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), (RequestError{"当前未登录", std::nullopt}));
  EXPECT_TRUE(platform.requests().empty());
}

TEST_F(EngineRequestsTest, EachAttemptEndsAtTheTimeOutWithoutAStatus) {
  EnginePlatformRequests quick{session, platform.base_url(), 300ms};
  auto slow = Reply::json(200, R"({"success":true})");
  slow.delay = 5s;
  platform.fault_next("GET", "/users/me/agents", Fault::answer(slow));
  auto started = std::chrono::steady_clock::now();
  auto response = quick.get_authorized(url("/users/me/agents"));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, http::kTimeoutError);
  EXPECT_EQ(response.error().status, std::nullopt);
  EXPECT_LT(took, 3s);
}

TEST_F(EngineRequestsTest, AReplyLostAfterProcessingIsATransportErrorWithoutStatus) {
  platform.add_invitation({.id = "inv-1"});
  platform.drop_next_reply("POST", "/invitations/*/claim");
  auto response = requests.post_authorized_json(url("/invitations/inv-1/claim"), {{"device_id", "desktop-1"}});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().status, std::nullopt);
  // The platform did its work all the same.
  EXPECT_EQ(platform.invitation("inv-1")->status, "processing");
  EXPECT_EQ(platform.invitation("inv-1")->claimed_by, "desktop-1");
}

}  // namespace
}  // namespace kestro::core::testing
