/*
 * Runs the authorization-code exchange against a fake HTTP server and compares the returned
 * sign-in, the stored one, the requests sent and the records logged under agent.auth. A fixture
 * test registers a reply for POST /token, often seeds the store with an earlier sign-in, and then
 * calls complete(). The order the tests pin down is: exchange the code, read the previous sign-in,
 * log it out if the user differs, save the new one, log the save. When the exchange, the read or
 * the save fails, the earlier sign-in must still be in the store.
 */
#include <gtest/gtest.h>

#include "profile/device_identity.hpp"
#include "session_fixture.hpp"
#include "tests/support/log_capture.hpp"

namespace kestro::core::testing {
namespace {

using namespace std::chrono_literals;

// A discarded JSON value leaves the "user" key out of the payload, while nullptr sends
// "user":null. The refusal table needs both forms.
Reply exchange_reply(const nlohmann::json& user, std::int64_t expires_in = 3600) {
  nlohmann::json data = {{"access_token", "access-9"}, {"refresh_token", "refresh-9"}, {"expires_in", expires_in}};
  if (!user.is_discarded()) data["user"] = user;
  return Reply::json(200, nlohmann::json({{"success", true}, {"data", data}}).dump());
}

class ExchangeTest : public ::testing::Test {
 protected:
  // Declared before the session because make_session puts the clock's address in the session's
  // options. Members are destroyed in reverse order, so the clock outlives the session.
  FakeClock clock;
  FakeHttpServer server;
  kestro::testing::LogCapture logs;
  // Shared with the session, so a test can swap the sign-in or inject a failure after the session
  // has been built.
  std::shared_ptr<MemoryAuthStore> store = std::make_shared<MemoryAuthStore>();
  std::shared_ptr<PlatformSession> session = make_session(store, clock);

  // The base URL is passed with its trailing slash; the tests expect the path /token from it, not
  // //token.
  tl::expected<AuthData, std::string> complete() {
    return session->complete_auth_session(server.url("/"), "code-1", "kestro-assistant://auth", "verifier-1",
                                          "desktop-1");
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& request : server.requests()) out.push_back(request.method + " " + request.path);
    return out;
  }
  // Puts the level in front of each message, so one vector comparison checks level, text, order
  // and number of records.
  std::vector<std::string> auth_log() const {
    std::vector<std::string> out;
    for (const auto& record : logs.records_for("agent.auth")) {
      out.push_back(std::string(log::level_name(record.level)) + " " + record.message);
    }
    return out;
  }
};

TEST_F(ExchangeTest, SendsTheSevenMembersAndStoresTheTrimmedUser) {
  server.on("POST", "/token", exchange_reply({{"id", " 42 "}, {"username", "li"}}));
  auto auth = complete();
  ASSERT_TRUE(auth) << auth.error();
  // The id arrives as " 42 " and must come back as "42". The fake clock makes the expiry exact:
  // now plus the 3600 seconds of the reply.
  const AuthData expected{"access-9", "refresh-9", now_of(clock) + 3600, "42", "li"};
  EXPECT_EQ(*auth, expected);
  EXPECT_EQ(store->stored(), expected);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/token");
  // The body is compared as text, so the alphabetical key order matters as well as the values. The
  // device name depends on the machine, so it is computed here instead of written out.
  EXPECT_EQ(requests[0].body, R"({"client_id":"kestro-assistant","code":"code-1","code_verifier":"verifier-1",)"
                              R"("device_id":"desktop-1","device_name":")" +
                                  build_profile_device_name() +
                                  R"(","grant_type":"authorization_code","redirect_uri":"kestro-assistant://auth"})");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(requests[0].header("Authorization"));
  EXPECT_EQ(auth_log(), std::vector<std::string>{
                            "INFO auth.session.saved | user_id=42 | username=li | source=oauth | switched=false"});
}

TEST_F(ExchangeTest, RefusesIncompleteOrFailedAnswers) {
  struct Case {
    Reply reply;
    std::string error;
  };
  // A numeric id fails decoding, while a null or blank one decodes and is refused by the later
  // user check. A message from the platform is passed on even when it is empty; the generic text
  // appears only when there is none. The 500 row shows that "success":true does not outweigh an
  // error status, and the last row that an array with one element too many is refused.
  const Case cases[] = {
      {exchange_reply({{"id", 42}, {"username", "li"}}), "解析授权结果失败: error decoding response body"},
      {exchange_reply({{"id", "  "}, {"username", "li"}}), "授权结果缺少有效的用户 ID"},
      {exchange_reply({{"id", nullptr}, {"username", "li"}}), "授权结果缺少有效的用户 ID"},
      {exchange_reply({{"id", "42"}}), "授权结果缺少有效的用户名"},
      {exchange_reply(nlohmann::json(nlohmann::json::value_t::discarded)), "授权结果缺少用户信息"},
      {exchange_reply(nullptr), "授权结果缺少用户信息"},
      {Reply::json(200, R"({"success":true})"), "授权结果缺少令牌数据"},
      {Reply::json(400, R"({"success":false})"), "授权码换取令牌失败"},
      {Reply::json(400, R"({"success":false,"message":"授权码已过期"})"), "授权码已过期"},
      {Reply::json(200, R"({"success":false,"message":""})"), ""},
      {Reply::json(500, R"({"success":true,"data":{"access_token":"a","refresh_token":"r","expires_in":1}})"),
       "授权码换取令牌失败"},
      {Reply::text(502, "<html>Bad Gateway</html>", "text/html"), "解析授权结果失败: error decoding response body"},
      {Reply::json(200, R"({"success":true,"data":["a","r",1,["42","li"],"extra"],"message":null})"),
       "解析授权结果失败: error decoding response body"},
  };
  // Seeded with user 7, whereas the rows that carry an id use 42, so a refused answer that still
  // went on to the user switch would show up as a logout request or a changed store.
  store->set(signed_in(5));
  for (const auto& c : cases) {
    server.on("POST", "/token", c.reply);
    auto auth = complete();
    ASSERT_FALSE(auth) << c.reply.body;
    EXPECT_EQ(auth.error(), c.error) << c.reply.body;
  }
  EXPECT_EQ(store->stored(), signed_in(5));
  // Only a successful save_auth raises this count, and set() does not, so zero means that no
  // refused answer was saved, not even briefly.
  EXPECT_EQ(store->saves, 0);
  for (const auto& path : paths()) EXPECT_EQ(path, "POST /token");
  EXPECT_TRUE(auth_log().empty());

  // The array forms read, and a negative lifetime stores an expiry of now.
  server.on("POST", "/token", Reply::json(200, R"([true,["a","r",-1,["42","li"]],null])"));
  // The store still holds user 7 and this answer names user 42, so this call goes through the user
  // switch too. Only the returned sign-in is checked here.
  auto auth = complete();
  ASSERT_TRUE(auth) << auth.error();
  EXPECT_EQ(*auth, (AuthData{"a", "r", now_of(clock), "42", "li"}));
}

TEST_F(ExchangeTest, AnotherUserEndsThePreviousSessionFirst) {
  store->set(signed_in(now_of(clock) + 3600, "refresh-1", "7"));
  server.on("POST", "/token", exchange_reply({{"id", "9"}, {"username", "li"}}));
  // Runs while complete() is still waiting for the logout answer, which is what makes the order of
  // logout and save observable.
  server.on("POST", "/auth/logout", [&](const kestro::testing::RecordedRequest&) {
    // The new sign-in is stored only after the previous session has ended.
    EXPECT_EQ(store->stored()->user_id, "7");
    return Reply::json(500, "");
  });
  auto auth = complete();
  ASSERT_TRUE(auth) << auth.error();
  EXPECT_EQ(store->stored()->user_id, "9");

  EXPECT_EQ(paths(), (std::vector<std::string>{"POST /token", "POST /auth/logout"}));
  const auto logout = server.requests()[1];
  // The logout must carry the previous session's tokens, access-1 and refresh-1, not the access-9
  // pair that was just received.
  EXPECT_EQ(logout.header("Authorization"), "Bearer access-1");
  EXPECT_EQ(logout.body, R"({"refresh_token":"refresh-1"})");
  EXPECT_EQ(logout.header("Content-Type"), "application/json");
  // A logout answered with an error leaves no record of its own.
  EXPECT_EQ(auth_log(), std::vector<std::string>{"INFO auth.session.saved | user_id=9 | username=li | "
                                                 "previous_user_id=7 | source=oauth | switched=true"});
}

TEST_F(ExchangeTest, TheSameUserAgainSendsNoLogout) {
  store->set(signed_in(now_of(clock) + 3600, "refresh-1", "7"));
  server.on("POST", "/token", exchange_reply({{"id", "7"}, {"username", "li"}}));
  auto auth = complete();
  ASSERT_TRUE(auth) << auth.error();
  // Skipping the logout does not skip the save: the new tokens replace the old ones for the same
  // user. The record still names previous_user_id, and only switched tells whether the ids
  // differed.
  EXPECT_EQ(store->stored()->access_token, "access-9");
  EXPECT_EQ(paths(), std::vector<std::string>{"POST /token"});
  EXPECT_EQ(auth_log(), std::vector<std::string>{"INFO auth.session.saved | user_id=7 | username=li | "
                                                 "previous_user_id=7 | source=oauth | switched=false"});
}

TEST_F(ExchangeTest, AnUnansweredLogoutIsLoggedAndTheSignInGoesOn) {
  PlatformSessionOptions options;
  // The same limit bounds the logout request. With 300ms allowed and a reply held back for 3s,
  // finishing within 2s proves that the sign-in did not wait for the answer.
  options.token_request_timeout = 300ms;
  session = make_session(store, clock, options);
  store->set(signed_in(now_of(clock) + 3600, "refresh-1", "7"));
  server.on("POST", "/token", exchange_reply({{"id", "9"}, {"username", "li"}}));
  Reply hanging = Reply::json(200, "{}");
  hanging.delay = 3s;
  server.on("POST", "/auth/logout", hanging);

  const auto started = std::chrono::steady_clock::now();
  auto auth = complete();
  ASSERT_TRUE(auth) << auth.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(store->stored()->user_id, "9");
  const auto records = logs.records_for("agent.auth");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, log::Level::Warn);
  EXPECT_TRUE(records[0].message.starts_with("撤销旧会话失败: ")) << records[0].message;
  EXPECT_TRUE(records[0].message.ends_with(" | previous_user_id=7")) << records[0].message;
  // The compared string is the prefix and suffix with nothing between them, so a longer message
  // proves that a cause was filled in.
  EXPECT_GT(records[0].message.size(), std::string("撤销旧会话失败:  | previous_user_id=7").size());
  EXPECT_EQ(records[1].level, log::Level::Info);
}

TEST_F(ExchangeTest, AnUnansweredExchangeEndsAtItsTimeOut) {
  PlatformSessionOptions options;
  options.token_request_timeout = 300ms;
  session = make_session(store, clock, options);
  store->set(signed_in(now_of(clock) + 3600, "refresh-1", "7"));
  // A complete answer for another user, only late. If it were used after the time-out, the store
  // would hold user 9 instead of 7.
  Reply hanging = exchange_reply({{"id", "9"}, {"username", "li"}});
  hanging.delay = 3s;
  server.on("POST", "/token", hanging);

  const auto started = std::chrono::steady_clock::now();
  auto auth = complete();
  ASSERT_FALSE(auth);
  EXPECT_EQ(auth.error(), "授权码换取令牌失败: " + std::string(http::kTimeoutError));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(store->stored(), signed_in(now_of(clock) + 3600, "refresh-1", "7"));
  EXPECT_EQ(paths(), std::vector<std::string>{"POST /token"});
  EXPECT_TRUE(auth_log().empty());
}

TEST_F(ExchangeTest, StoreFailuresEndTheExchangeWithTheirText) {
  server.on("POST", "/token", exchange_reply({{"id", "9"}, {"username", "li"}}));
  store->set(signed_in(now_of(clock) + 3600, "refresh-1", "7"));
  store->read_error = "EOF while parsing a value at line 1 column 0";
  auto unreadable = complete();
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "EOF while parsing a value at line 1 column 0");
  // The read error surfaces after the code has been exchanged but before any logout, so the token
  // request is the only one recorded.
  EXPECT_EQ(paths(), std::vector<std::string>{"POST /token"});

  // The read has to succeed again, or the exchange would end there and never reach the failing
  // save.
  store->read_error.reset();
  store->write_error = "Permission denied (os error 13)";
  server.on("POST", "/auth/logout", Reply::json(200, R"({"success":true})"));
  auto unsaved = complete();
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error(), "Permission denied (os error 13)");
  EXPECT_EQ(store->stored()->user_id, "7");
  // The saved record is written only after the store has accepted the sign-in, so a failed save
  // logs nothing.
  EXPECT_TRUE(auth_log().empty());
}

TEST(ExchangeWithoutServer, AnUnsentExchangeSaysSo) {
  FakeClock clock;
  auto session = make_session(std::make_shared<MemoryAuthStore>(), clock);
  auto auth = session->complete_auth_session(kNoServer, "c", "kestro-assistant://auth", "v", "d");
  ASSERT_FALSE(auth);
  // Only the prefix is compared, because the rest is the transport's own description of the failed
  // connection.
  EXPECT_TRUE(auth.error().starts_with("授权码换取令牌失败: ")) << auth.error();
}

TEST(ExchangeRules, RequireNonEmptyAndTheSwitchTest) {
  EXPECT_EQ(require_non_empty(std::string(" 42 "), "bad"), "42");
  // U+3000 is the ideographic space: trimming covers Unicode white space as well as ASCII, so this
  // value counts as empty.
  EXPECT_EQ(require_non_empty(std::string("\u3000"), "bad"), tl::unexpected(std::string("bad")));
  EXPECT_EQ(require_non_empty(std::nullopt, "bad"), tl::unexpected(std::string("bad")));

  const AuthData seven{"a", "r", 0, "7", "li"};
  EXPECT_FALSE(should_revoke_previous_session(std::nullopt, seven));
  EXPECT_FALSE(should_revoke_previous_session(seven, seven));
  // Ids are compared exactly, without trimming or case folding: "7 " against "7" and "Ab" against
  // "ab" both count as another user. With no previous sign-in there is nothing to revoke.
  EXPECT_TRUE(should_revoke_previous_session(AuthData{"a", "r", 0, "7 ", "li"}, seven));
  EXPECT_TRUE(should_revoke_previous_session(AuthData{"a", "r", 0, "Ab", "li"}, AuthData{"a", "r", 0, "ab", "li"}));
}

}  // namespace
}  // namespace kestro::core::testing
