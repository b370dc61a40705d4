// The sign-in commands that reach the platform, through the dispatcher against the loopback fake
// platform: what each path stores and clears in profile.json and auth.json.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/tests/shell/support/command_harness.hpp"
#include "app/tests/shell/support/platform_sign_in.hpp"
#include "tests/support/fake_platform.hpp"

namespace kestro::shell {
namespace {

using namespace kestro::shell::testing;
using kestro::testing::FakePlatform;
using kestro::testing::Fault;
using kestro::testing::Reply;
using nlohmann::json;

// Runs the sign-in, restore, refresh and logout commands and checks the two stored files after
// each step. The tests prepare profile.json and auth.json themselves, call a command, then read
// the files back and compare the requests the fake platform recorded. Nothing is signed in at the
// start, so a test that needs tokens must call store_sign_in first, and a code must be registered
// with the fake before it can be exchanged. The recorded requests accumulate over a test, so
// several checks count from a saved position.
constexpr std::string_view kRedirect = "kestro-assistant://auth";

struct SignInTest : CommandTest {
  json base() const { return {{"apiBaseUrl", platform.base_url()}}; }
  json with_base(json args) const {
    args["apiBaseUrl"] = platform.base_url();
    return args;
  }
  // The state and device id here match the callback URLs and profiles written by the tests;
  // changing one of them alone turns the successful case into a mismatch.
  json pending() const {
    return {{"device_id", "desktop-d1"},
            {"state", "state-1"},
            {"redirect_uri", kRedirect},
            {"code_verifier", "verifier-1"},
            {"created_at", 1}};
  }
  // The default expiry is far enough ahead that restoring leaves the tokens alone; passing 1 makes
  // the sign-in expired.
  json store_sign_in(std::int64_t expires_at = 4'000'000'000LL) { return store_platform_sign_in(platform, expires_at); }
  // No value means that auth.json does not exist. A file without an "auth" member would still give
  // a value, a JSON null, so the checks for a cleared sign-in require the file to be gone.
  std::optional<json> stored_auth() const {
    if (!std::filesystem::exists(data_file("auth.json"))) return std::nullopt;
    return read_json("auth.json")["auth"];
  }
  std::vector<std::string> lines() const { return platform.request_lines(); }

  FakePlatform platform;
};

TEST_F(SignInTest, ACallbackIsCheckedAgainstThePendingSignInBeforeItsCodeIsExchanged) {
  platform.add_authorization_code("code-1", "user-1", "Ann");
  struct Case {
    std::string name;
    std::string callback;
    std::optional<std::string> error;  // none: the sign-in succeeds
    bool pending_kept;
    bool callback_kept;
  };
  const std::string ok_url = "kestro-assistant://auth?code=code-1&state=state-1";
  // What survives depends on the failure. A foreign host or a refused code keeps both the session
  // and the callback, a missing code or a reported error drops just the callback, and a wrong
  // state drops both, as success does. For a reported error the answer is its error_description.
  const Case cases[] = {
      {"another host", "kestro-assistant://other?code=code-1&state=state-1", "授权回调地址不匹配，请重新尝试", true,
       true},
      {"no code", "kestro-assistant://auth?state=state-1", "授权回调缺少 code 参数", true, false},
      {"an error", "kestro-assistant://auth?error=access_denied&error_description=denied", "denied", true, false},
      {"another state", "kestro-assistant://auth?code=code-1&state=state-2", "授权回调状态不匹配，请重新尝试", false,
       false},
      {"a refused code", "kestro-assistant://auth?code=wrong&state=state-1", "授权码无效", true, true},
      {"the right callback", ok_url, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a sign-in, whatever the one before it stored; removing a file that
    // is not there is no error.
    std::filesystem::remove(data_file("auth.json"));
    write_json(
        "profile.json",
        {{"device_id", "desktop-d1"}, {"pending_auth_session", pending()}, {"pending_auth_callback_url", c.callback}});
    auto answer = call("consume_pending_auth_callback", base());
    const auto profile = read_json("profile.json");
    EXPECT_EQ(profile.contains("pending_auth_session"), c.pending_kept);
    EXPECT_EQ(profile.contains("pending_auth_callback_url"), c.callback_kept);
    EXPECT_EQ(profile["device_id"], "desktop-d1");
    if (c.error) {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.payload, *c.error);
      EXPECT_FALSE(stored_auth());
    } else {
      ASSERT_TRUE(answer.ok) << answer.payload;
      const json auth = answer.value();
      EXPECT_EQ(auth["user_id"], "user-1");
      EXPECT_EQ(auth["username"], "Ann");
      // The command must answer exactly what it stored, and the file must be readable and writable
      // by its owner alone (0600).
      EXPECT_EQ(stored_auth(), auth);
      EXPECT_EQ(kestro::testing::file_mode(data_file("auth.json")), 0600);
    }
  }
  // The exchange was tried for the refused code and for the right one, nothing else reached the platform.
  EXPECT_EQ(lines(), (std::vector<std::string>{"POST /token", "POST /token"}));
}

TEST_F(SignInTest, ACallbackWithoutAPendingSignInAnswersTheStoredOneOrFails) {
  write_json("profile.json", {{"pending_auth_callback_url", "kestro-assistant://auth?code=c&state=s"}});
  // The callback is discarded along with the error, so the same command finds nothing to do the
  // next time and answers null.
  EXPECT_EQ(error("consume_pending_auth_callback", base()), "缺少待完成的授权会话，请重新尝试");
  EXPECT_FALSE(read_json("profile.json").contains("pending_auth_callback_url"));
  // Nothing stored: null, and nothing changes.
  EXPECT_EQ(ok("consume_pending_auth_callback", base()), nullptr);

  const json auth = store_sign_in();
  // With no session pending, the callback cannot be matched to anything, so the stored sign-in is
  // answered and the code is not exchanged.
  EXPECT_EQ(ok("consume_auth_callback", with_base({{"callbackUrl", "kestro-assistant://auth?code=c&state=s"}})), auth);
  EXPECT_FALSE(read_json("profile.json").contains("pending_auth_callback_url"));  // never stored by this command
  EXPECT_TRUE(lines().empty());
}

TEST_F(SignInTest, CompleteRestoreAndRefreshWorkOnTheStoredSignIn) {
  platform.add_authorization_code("code-9", "user-9", "Bo");
  write_json("profile.json", {{"pending_auth_session", pending()}});
  // The code, verifier and device come from the arguments: the verifier differs from the one in
  // the pending session, which is neither used up nor removed.
  const json done = ok(
      "complete_auth_session",
      with_base({{"code", "code-9"}, {"redirectUri", kRedirect}, {"codeVerifier", "v"}, {"deviceId", "desktop-d1"}}));
  EXPECT_EQ(done["user_id"], "user-9");
  EXPECT_EQ(stored_auth(), done);
  EXPECT_TRUE(read_json("profile.json").contains("pending_auth_session"));  // not this command's business

  std::filesystem::remove(data_file("auth.json"));
  EXPECT_EQ(ok("restore_auth_session", base()), nullptr);

  const json fresh = store_sign_in();
  EXPECT_EQ(ok("restore_auth_session", base()), fresh);  // far from its expiry: as stored
  // An explicit refresh goes to the platform even though the token is far from expiring, and it
  // must replace the stored sign-in as well as answer the new one.
  const json refreshed = ok("refresh_auth_session", base());
  EXPECT_NE(refreshed["access_token"], fresh["access_token"]);
  EXPECT_EQ(refreshed["user_id"], "user-1");
  EXPECT_EQ(stored_auth(), refreshed);

  store_sign_in(/*expires_at=*/1);  // expired: restoring refreshes it
  const json restored = ok("restore_auth_session", base());
  EXPECT_GT(restored["expires_at"].get<std::int64_t>(), 1);
  EXPECT_EQ(stored_auth(), restored);
  // One refresh was asked for and one came from restoring the expired sign-in. The code exchange
  // and the restore of the fresh sign-in add none.
  EXPECT_EQ(platform.refresh_count(), 2u);
}

TEST_F(SignInTest, LogoutClearsTheSignInOnceThePlatformAnsweredReadably) {
  const auto envelope = [](int status, std::string body) {
    return Fault::answer(Reply::json(status, std::move(body)));
  };
  struct Case {
    std::string name;
    std::vector<Fault> faults;         // for the logout requests, in turn
    std::optional<std::string> error;  // none: answered null
    bool cleared;
    std::size_t logout_requests;
  };
  // Clearing depends on whether the reply can be read as an envelope with a success member, not on
  // whether the platform agreed. A readable refusal clears the sign-in and still reports its
  // message; an empty message is passed on as it is, while an absent one gives the built-in text.
  // Two 401s in a row count as signed out.
  const Case cases[] = {
      {"accepted", {}, std::nullopt, true, 1},
      {"refused without a message", {envelope(500, R"({"success":false})")}, "注销失败", true, 1},
      {"refused with a message", {envelope(403, R"({"success":false,"message":"不可注销"})")}, "不可注销", true, 1},
      {"success false with 200", {envelope(200, R"({"success":false,"message":""})")}, "", true, 1},
      {"401 twice",
       {envelope(401, R"({"success":false})"), envelope(401, R"({"success":false})")},
       std::nullopt,
       true,
       2},
      {"an HTML page",
       {Fault::answer(Reply::text(500, "<html>oops</html>", "text/html"))},
       "解析注销结果失败: error decoding response body",
       false,
       1},
      {"no success member",
       {envelope(200, R"({"message":"ok"})")},
       "解析注销结果失败: error decoding response body",
       false,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json auth = store_sign_in();
    const auto before = platform.requests().size();
    for (const auto& fault : c.faults) platform.fault_next("POST", "/auth/logout", fault);
    // The trailing slash must not double in the request, because the loop below matches the target
    // exactly.
    auto answer = call("logout_session", {{"apiBaseUrl", platform.base_url() + "/"}});
    EXPECT_EQ(answer.ok, !c.error) << answer.payload;
    if (c.error) {
      EXPECT_EQ(answer.payload, *c.error);
    }
    EXPECT_EQ(stored_auth().has_value(), !c.cleared);
    std::vector<kestro::testing::RecordedRequest> logouts;
    // Looks at this case's requests alone and skips the token refresh between two logouts: logout,
    // token, logout counts as 2.
    for (std::size_t i = before; i < platform.requests().size(); ++i) {
      if (platform.requests()[i].target == "/auth/logout") logouts.push_back(platform.requests()[i]);
    }
    ASSERT_EQ(logouts.size(), c.logout_requests);
    // Each attempt carries the refresh token of the access token it sends.
    const auto body = json::parse(logouts.back().body);
    if (c.logout_requests == 1) {
      // The extra parentheses keep the comma inside the braces from splitting the macro's
      // arguments.
      EXPECT_EQ(body, (json{{"refresh_token", auth["refresh_token"]}}));
      EXPECT_EQ(logouts.back().header("Authorization"), "Bearer " + auth["access_token"].get<std::string>());
    } else {
      // After a 401 the tokens were refreshed, so the last attempt must carry the new refresh
      // token rather than the one stored at the start.
      EXPECT_NE(body["refresh_token"], auth["refresh_token"]);
    }
  }
}

TEST_F(SignInTest, ALogoutRefusalEchoingTheTokensIsMaskedAlthoughItForgetsThem) {
  const json auth = store_sign_in();
  const std::string echo =
      "不可注销: Bearer " + auth["access_token"].get<std::string>() + " / " + auth["refresh_token"].get<std::string>();
  platform.fault_next("POST", "/auth/logout",
                      Fault::answer(Reply::json(403, json{{"success", false}, {"message", echo}}.dump())));
  const auto answer = call("logout_session", base());
  EXPECT_FALSE(answer.ok);
  // Both tokens must be masked even though the sign-in is already gone from disk when the answer
  // is built; masking from the stored file at that point would find nothing to replace.
  EXPECT_EQ(answer.payload, "不可注销: Bearer [REDACTED] / [REDACTED]");
  EXPECT_FALSE(stored_auth());
}

TEST_F(SignInTest, LogoutWithoutAnAnswerOrWithoutASignInSendsOrKeepsAccordingly) {
  EXPECT_EQ(ok("logout_session", base()), nullptr);  // nothing stored: no request
  EXPECT_TRUE(lines().empty());

  store_sign_in();
  platform.drop_next_reply("POST", "/auth/logout");
  EXPECT_FALSE(call("logout_session", base()).ok);
  EXPECT_TRUE(stored_auth());  // a lost answer keeps the sign-in

  // A 401 whose refresh fails keeps the sign-in and sends no second request.
  const json auth = store_sign_in();
  // Makes the refresh after the queued 401 fail, so there is no new token to repeat the logout
  // with.
  platform.revoke_refresh_token(auth["refresh_token"]);
  platform.fault_next("POST", "/auth/logout", Fault::answer(Reply::json(401, R"({"success":false})")));
  const auto before = lines().size();
  EXPECT_FALSE(call("logout_session", base()).ok);
  EXPECT_EQ(stored_auth(), auth);
  const auto all = lines();
  // Compares just the requests of this call, as the earlier logout in this test was recorded too.
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
            (std::vector<std::string>{"POST /auth/logout", "POST /token"}));
}

}  // namespace
}  // namespace kestro::shell
