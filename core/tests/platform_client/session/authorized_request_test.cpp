/*
 * Checks how a session puts a bearer token on a request and when it refreshes the sign-in: ahead
 * of time if it is about to expire, or after a 401. A fake server answers from prepared replies
 * and records what arrives, so most tests compare the order of requests as well as the result. The
 * sign-in lives in a memory store shared by test and session, and a fake clock decides how long it
 * is still valid.
 */
#include <gtest/gtest.h>

#include "session_fixture.hpp"

namespace kestro::core::testing {
namespace {

using namespace std::chrono_literals;

// The session calls the builder once per attempt, so a repeated request carries the new token. The
// URL is captured by value because the returned function outlives this call.
PlatformSession::RequestBuilder get_builder(std::string url) {
  return [url](std::string_view token) {
    http::Request request;
    request.url = url;
    request.headers.push_back(bearer_header(token));
    request.timeout = 30s;
    return request;
  };
}

class AuthorizedRequestTest : public ::testing::Test {
 protected:
  FakeClock clock;
  FakeHttpServer server;
  // Members are initialized in the order of declaration: the store needs the clock, and the
  // session needs both, so they must stay in this order.
  std::shared_ptr<MemoryAuthStore> store = std::make_shared<MemoryAuthStore>(signed_in(now_of(clock) + 3600));
  std::shared_ptr<PlatformSession> session = make_session(store, clock);

  // "GET /me Bearer access-1", "POST /token", ... in arrival order.
  std::vector<std::string> seen() const {
    std::vector<std::string> out;
    for (const auto& request : server.requests()) {
      std::string line = request.method + " " + request.path;
      // A request without the header gives a bare line. "POST /token" in the expected lists
      // therefore also says that the refresh carried no Authorization header.
      if (auto auth = request.header("Authorization")) line += " " + *auth;
      out.push_back(line);
    }
    return out;
  }
};

TEST_F(AuthorizedRequestTest, SendsTheStoredBearerToken) {
  server.on("GET", "/me", Reply::json(500, R"({"success":false})"));
  auto response = session->send_authorized_request(server.url(), get_builder(server.url("/me")));
  ASSERT_TRUE(response) << response.error().message;
  // Any status but 401 is the caller's to read.
  EXPECT_EQ(response->status, 500);
  EXPECT_EQ(seen(), std::vector<std::string>{"GET /me Bearer access-1"});
}

TEST_F(AuthorizedRequestTest, RefreshesAnExpiringSignInBeforeTheRequest) {
  // The token has 10 seconds left and is still valid, yet that is close enough to the end to be
  // refreshed first. The old token does not reach the server.
  store->set(signed_in(now_of(clock) + 10));
  server.on("POST", "/token", token_reply("access-2", "refresh-2", 3600));
  server.on("GET", "/me", Reply::json(200, R"({"success":true})"));
  auto response = session->send_authorized_request(server.url(), get_builder(server.url("/me")));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(seen(), (std::vector<std::string>{"POST /token", "GET /me Bearer access-2"}));
}

// The stored sign-in is good for another 3600 seconds, so it is the 401 and not the clock that
// brings on the refresh.
TEST_F(AuthorizedRequestTest, A401IsAnsweredByOneRefreshAndOneMoreAttempt) {
  server.on("POST", "/token", token_reply("access-2", "refresh-2", 3600));
  // The replies are used in turn: 401 for the first attempt, 200 for the second.
  server.on("GET", "/me", {Reply::json(401, R"({"success":false})"), Reply::json(200, R"({"success":true})")});
  auto response = session->send_authorized_request(server.url(), get_builder(server.url("/me")));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, R"({"success":true})");
  EXPECT_EQ(seen(), (std::vector<std::string>{"GET /me Bearer access-1", "POST /token", "GET /me Bearer access-2"}));
  // The refreshed sign-in must be saved too, or the next request would start again with the old
  // token.
  EXPECT_EQ(store->stored()->access_token, "access-2");
}

// One refresh is the limit. The second 401 comes back as an ordinary response, not as an error,
// which keeps a server that refuses every token from causing an endless loop.
TEST_F(AuthorizedRequestTest, ASecond401IsReturnedWithoutAnotherRefresh) {
  server.on("POST", "/token", token_reply("access-2", "refresh-2", 3600));
  server.on("POST", "/claim", Reply::json(401, R"({"success":false,"message":"no"})"));
  auto post = [&](std::string_view token) {
    auto request = json_post_request(server.url("/claim"), {{"id", "i-1"}});
    request.headers.push_back(bearer_header(token));
    return request;
  };
  auto response = session->send_authorized_request(server.url(), post);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 401);
  EXPECT_EQ(seen(),
            (std::vector<std::string>{"POST /claim Bearer access-1", "POST /token", "POST /claim Bearer access-2"}));
  const auto requests = server.requests();
  EXPECT_EQ(requests[0].body, R"({"id":"i-1"})");
  // The body has to be sent again in full; a repeat with the new token but an empty body would go
  // wrong unnoticed by the list above.
  EXPECT_EQ(requests[2].body, requests[0].body);
}

TEST_F(AuthorizedRequestTest, AFailedForcedRefreshIsAnErrorWithStatus401) {
  server.on("POST", "/token", Reply::json(400, R"({"success":false,"message":"登录已过期"})"));
  server.on("GET", "/me", Reply::json(401, ""));
  auto response = session->send_authorized_request(server.url(), get_builder(server.url("/me")));
  ASSERT_FALSE(response);
  // The message is taken from the refresh's reply, but the status is the 401 of the request
  // itself, not the 400 of the refresh.
  EXPECT_EQ(response.error(), (RequestError{"登录已过期", 401}));
  EXPECT_EQ(seen(), (std::vector<std::string>{"GET /me Bearer access-1", "POST /token"}));
  // A failed refresh leaves the stored sign-in as it was.
  EXPECT_EQ(store->stored(), signed_in(now_of(clock) + 3600));
}

TEST_F(AuthorizedRequestTest, AStreamAnswered401IsOpenedAgainUnseen) {
  server.on("POST", "/token", token_reply("access-2", "refresh-2", 3600));
  server.on("GET", "/events",
            {Reply::json(401, R"({"success":false})"), Reply::stream({{0ms, "data: 1\n\n"}}, Reply::End::complete)});
  // Would hold 401 and 200 if the first answer were passed on. The caller sees one head and none
  // of the refused answer's body.
  std::vector<int> heads;
  std::string body;
  auto head = session->stream_authorized_request(
      server.url(), get_builder(server.url("/events")),
      [&](const http::Response& response) {
        heads.push_back(response.status);
        return true;
      },
      [&](std::string_view chunk) {
        body += chunk;
        return true;
      });
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(heads, std::vector<int>{200});
  EXPECT_EQ(body, "data: 1\n\n");
  EXPECT_EQ(seen(),
            (std::vector<std::string>{"GET /events Bearer access-1", "POST /token", "GET /events Bearer access-2"}));
}

// Without an HTTP answer there is no status, which sets these failures apart from a 401. One
// session serves all three steps, so it has to notice each change made to the store in between.
TEST(AuthorizedRequestWithoutServer, FailsWithoutStatusWhenNotSentOrNotSignedIn) {
  FakeClock clock;
  auto store = std::make_shared<MemoryAuthStore>();
  auto session = make_session(store, clock);
  auto nobody = session->send_authorized_request(kNoServer, get_builder(std::string(kNoServer) + "/me"));
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error(), (RequestError{"当前未登录", std::nullopt}));

  store->set(signed_in(now_of(clock) + 3600));
  auto unsent = session->send_authorized_request(kNoServer, get_builder(std::string(kNoServer) + "/me"));
  ASSERT_FALSE(unsent);
  // The wording of a connection error is left open; it just must not be empty.
  EXPECT_FALSE(unsent.error().message.empty());
  EXPECT_EQ(unsent.error().status, std::nullopt);

  // The store still holds a sign-in, but the read error comes first and its text is passed on
  // unchanged.
  store->read_error = "EOF while parsing a value at line 1 column 0";
  auto unreadable = session->send_authorized_request(kNoServer, get_builder(std::string(kNoServer) + "/me"));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), (RequestError{"EOF while parsing a value at line 1 column 0", std::nullopt}));
}

}  // namespace
}  // namespace kestro::core::testing
