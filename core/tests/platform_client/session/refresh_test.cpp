/*
 * Checks when a stored sign-in is refreshed, what the refresh sends and stores, and how callers
 * share it. The rule tests call the pure expiry and merge functions; the others run a session over
 * a store and count the token requests that reach a fake server. A refresh reads the store, checks
 * for a sign-in and a usable refresh token, posts it, merges the answer with the stored user and
 * saves the result. One refresh runs at a time, and a restore that waited uses what the earlier
 * one stored.
 */
#include <latch>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include "tests/support/temp_home.hpp"

namespace kestro::core::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(RefreshRules, RefreshesWithSixtySecondsOrLessLeft) {
  const std::int64_t now = 1'767'225'600;
  // The limit is inclusive: 61 seconds left is fresh, 60 is not. The minimum value guards the
  // arithmetic, since subtracting now from it would overflow and could make a long expired sign-in
  // look fresh.
  const std::pair<std::int64_t, bool> cases[] = {
      {now + 61, false}, {now + 60, true}, {now, true}, {0, true}, {std::numeric_limits<std::int64_t>::min(), true},
      {kMax, false},
  };
  for (const auto& [expires_at, refresh] : cases) {
    EXPECT_EQ(auth_requires_refresh(signed_in(expires_at), now), refresh) << expires_at;
  }
  // Ten seconds are left, so this must refresh, yet now + 60 does not fit in 64 bits. The rule
  // therefore cannot be written as a plain addition to now.
  EXPECT_TRUE(auth_requires_refresh(signed_in(kMax), kMax - 10));
}

TEST(RefreshRules, ExpiryFromALifetimeSaturates) {
  EXPECT_EQ(expires_at_from_lifetime(1000, 3600), 4600);
  EXPECT_EQ(expires_at_from_lifetime(1000, 0), 1000);
  // Negative lifetimes count as zero, down to the smallest value, so an expiry never lies before
  // now.
  EXPECT_EQ(expires_at_from_lifetime(1000, -5), 1000);
  EXPECT_EQ(expires_at_from_lifetime(1000, std::numeric_limits<std::int64_t>::min()), 1000);
  EXPECT_EQ(expires_at_from_lifetime(1000, kMax), kMax);
  // 1000 + (max - 999) is one more than the type holds and is clamped to max; the next line, with
  // max - 1000, reaches max exactly without clamping.
  EXPECT_EQ(expires_at_from_lifetime(1000, kMax - 999), kMax);
  EXPECT_EQ(expires_at_from_lifetime(1000, kMax - 1000), kMax);
}

TEST(RefreshRules, MergeKeepsTheUserAndTakesTheTokensAsReceived) {
  const AuthData stored{"old-access", "old-refresh", 5, "7", "li"};
  // The expiry is 1000 + 120 = 1120. The empty refresh token replaces the old one instead of
  // falling back to it, while user id and name come from the stored sign-in.
  EXPECT_EQ(merge_refresh_auth(stored, RefreshTokens{"a2", "", 120}, 1000), (AuthData{"a2", "", 1120, "7", "li"}));
}

class RefreshTest : public ::testing::Test {
 protected:
  FakeClock clock;
  FakeHttpServer server;
  std::shared_ptr<MemoryAuthStore> store = std::make_shared<MemoryAuthStore>();
  std::shared_ptr<PlatformSession> session = make_session(store, clock);

  // Counts by path alone, so requests to other endpoints do not disturb the expected number of
  // refreshes.
  std::size_t token_posts() const {
    std::size_t count = 0;
    for (const auto& request : server.requests()) count += request.path == "/token" ? 1 : 0;
    return count;
  }
};

TEST_F(RefreshTest, ConcurrentRestoresOfAnExpiringSignInShareOneRefresh) {
  kestro::testing::TempHome home;
  auto paths = ProfilePaths::desktop();
  ASSERT_TRUE(paths) << paths.error();
  auto file_store = std::make_shared<FileAuthStore>(*paths);
  // Thirty seconds left is inside the 60-second window, so every thread finds a sign-in that needs
  // refreshing.
  ASSERT_TRUE(file_store->save_auth(signed_in(now_of(clock) + 30)));
  auto file_session = make_session(file_store, clock);
  Reply slow = token_reply("access-2", "refresh-2", 3600);
  // Keeps the first refresh in flight long enough for the other threads to arrive while it is
  // still running.
  slow.delay = 200ms;
  server.on("POST", "/token", slow);

  constexpr int kThreads = 8;
  // Releases all eight threads together; without it the first could finish its refresh before the
  // last was created.
  std::latch start(kThreads);
  // Sized up front, so each thread writes only its own element and the vector needs no lock.
  std::vector<tl::expected<std::optional<AuthData>, std::string>> results(kThreads);
  {
    // The inner block ends the lifetime of the threads, and a jthread joins when destroyed. All
    // results are therefore written before they are read below.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        results[i] = file_session->restore_auth_session(server.url());
      });
    }
  }
  const AuthData expected{"access-2", "refresh-2", now_of(clock) + 3600, "7", "li"};
  for (const auto& result : results) {
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(*result);
    EXPECT_EQ(**result, expected);
  }
  EXPECT_EQ(token_posts(), 1u);
  EXPECT_EQ(file_store->get_auth().value(), expected);
}

TEST_F(RefreshTest, PostsTheRefreshTokenToTheTokenEndpoint) {
  // Exactly 60 seconds left is the last value that still refreshes. The spaces around the token
  // show whether it is changed on the way out.
  store->set(signed_in(now_of(clock) + 60, " refresh-1 "));
  server.on("POST", "/token", token_reply("access-2", "refresh-2", -5));

  auto restored = session->restore_auth_session(server.url("/"));
  ASSERT_TRUE(restored) << restored.error();
  // A negative lifetime stores an expiry of now, which the next use refreshes again.
  EXPECT_EQ(**restored, (AuthData{"access-2", "refresh-2", now_of(clock), "7", "li"}));
  EXPECT_EQ(store->stored(), **restored);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/token");
  // Sent as stored, not trimmed.
  EXPECT_EQ(requests[0].body, R"({"grant_type":"refresh_token","refresh_token":" refresh-1 "})");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("User-Agent"), "kestro-assistant/1.0.0");
  EXPECT_FALSE(requests[0].header("Authorization"));

  // The stored expiry equals now, so this restore finds the sign-in due again and sends a second
  // request.
  ASSERT_TRUE(session->restore_auth_session(server.url()));
  EXPECT_EQ(token_posts(), 2u);
}

TEST_F(RefreshTest, AFreshSignInIsUsedAsStoredUnlessForced) {
  store->set(signed_in(now_of(clock) + 61));
  server.on("POST", "/token", token_reply("access-2", "refresh-2", 3600));
  auto restored = session->restore_auth_session(server.url());
  ASSERT_TRUE(restored);
  EXPECT_EQ(**restored, signed_in(now_of(clock) + 61));
  EXPECT_EQ(token_posts(), 0u);

  // Force skips the expiry check: the same sign-in that was just returned unchanged, with 61
  // seconds left, is now refreshed.
  auto forced = session->refresh_auth_inner(server.url(), true);
  ASSERT_TRUE(forced) << forced.error();
  EXPECT_EQ(*forced, (AuthData{"access-2", "refresh-2", now_of(clock) + 3600, "7", "li"}));
  EXPECT_EQ(store->stored(), *forced);
  EXPECT_EQ(token_posts(), 1u);
}

TEST_F(RefreshTest, RefreshFailuresKeepTheStoredSignIn) {
  struct Case {
    Reply reply;
    std::string error;
  };
  // The platform's message wins over the generic text even when it is empty, and an error status
  // refuses a body that claims success. Decoding is strict: a lifetime of 1.0 is not an integer, a
  // null token is not a string, and a fourth element in the envelope array is refused.
  const Case cases[] = {
      {Reply::json(200, R"({"success":true})"), "刷新结果缺少令牌数据"},
      {Reply::json(200, R"({"success":true,"data":null,"message":null})"), "刷新结果缺少令牌数据"},
      {Reply::json(400, R"({"success":false,"message":"refresh token 已失效"})"), "refresh token 已失效"},
      {Reply::json(200, R"({"success":false,"message":""})"), ""},
      {Reply::json(401, R"({"success":false})"), "刷新会话失败"},
      {Reply::json(500, R"({"success":true,"data":{"access_token":"a","refresh_token":"r","expires_in":1}})"),
       "刷新会话失败"},
      {Reply::text(502, "<html>Bad Gateway</html>", "text/html"), "解析刷新结果失败: error decoding response body"},
      {Reply::json(200, R"({"success":true,"data":{"access_token":"a","refresh_token":"r","expires_in":1.0}})"),
       "解析刷新结果失败: error decoding response body"},
      {Reply::json(200, R"({"success":true,"data":{"access_token":null,"refresh_token":"r","expires_in":1}})"),
       "解析刷新结果失败: error decoding response body"},
      {Reply::json(200, R"([true,["a","r",3600],null,"extra"])"), "解析刷新结果失败: error decoding response body"},
  };
  // Expires now, so the unforced calls below do reach the server instead of returning the stored
  // sign-in.
  const AuthData before = signed_in(now_of(clock));
  for (const auto& c : cases) {
    store->set(before);
    server.on("POST", "/token", c.reply);
    auto refreshed = session->refresh_auth_inner(server.url(), false);
    ASSERT_FALSE(refreshed) << c.reply.body;
    EXPECT_EQ(refreshed.error(), c.error) << c.reply.body;
    EXPECT_EQ(store->stored(), before);
  }

  // The array form of the envelope and of the payload reads.
  store->set(before);
  server.on("POST", "/token", Reply::json(200, R"([true,["a2","r2",3600],null])"));
  auto refreshed = session->refresh_auth_inner(server.url(), false);
  ASSERT_TRUE(refreshed) << refreshed.error();
  EXPECT_EQ(refreshed->access_token, "a2");
}

// No server here: a request to this address would fail with a different text.
TEST(RefreshWithoutSignIn, FailsBeforeAnyRequest) {
  FakeClock clock;
  auto store = std::make_shared<MemoryAuthStore>();
  auto session = make_session(store, clock);
  // Even a forced refresh needs a stored sign-in, and the text shows that this is checked before
  // anything is sent.
  auto nothing = session->refresh_auth_inner(kNoServer, true);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "当前未登录，请重新授权");
  // Being signed out is a normal result for a restore, which returns an empty optional, but an
  // error for a refresh.
  auto restored = session->restore_auth_session(kNoServer);
  ASSERT_TRUE(restored);
  EXPECT_FALSE(*restored);

  // A token of spaces only counts as missing. The sign-in has also expired, so the unforced call
  // cannot return early as fresh and has to meet the same check.
  store->set(signed_in(now_of(clock), "   "));
  for (const bool force : {false, true}) {
    auto blank = session->refresh_auth_inner(kNoServer, force);
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "缺少 refresh token，请重新授权");
  }

  store->read_error = "Permission denied (os error 13)";
  auto unreadable = session->restore_auth_session(kNoServer);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "Permission denied (os error 13)");
}

TEST_F(RefreshTest, StorageAndSendFailuresArePassedOn) {
  store->set(signed_in(now_of(clock)));
  server.on("POST", "/token", token_reply("access-2", "", 3600));
  store->write_error = "No space left on device (os error 28)";
  auto unsaved = session->refresh_auth_inner(server.url(), false);
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error(), "No space left on device (os error 28)");
  // The platform's answer had arrived, but the save failed, so the caller gets the store's error
  // and the old sign-in remains.
  EXPECT_EQ(store->stored(), signed_in(now_of(clock)));

  // An empty refresh token is stored as received; the next refresh then has none to send.
  store->write_error.reset();
  ASSERT_TRUE(session->refresh_auth_inner(server.url(), false));
  EXPECT_EQ(store->stored()->refresh_token, "");
  // Forced, because the sign-in saved just before is good for 3600 seconds and would otherwise be
  // returned without looking at its refresh token.
  auto next = session->refresh_auth_inner(server.url(), true);
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error(), "缺少 refresh token，请重新授权");

  // Taken while the server still runs, so the request goes to an address that was valid and no
  // longer answers.
  const std::string gone = server.url();
  server.stop();
  store->set(signed_in(now_of(clock)));
  auto unsent = session->refresh_auth_inner(gone, false);
  ASSERT_FALSE(unsent);
  EXPECT_TRUE(unsent.error().starts_with("刷新会话失败: ")) << unsent.error();
  EXPECT_GT(unsent.error().size(), std::string("刷新会话失败: ").size());
}

TEST_F(RefreshTest, AStoppedWaiterLeavesAndTheHolderFinishes) {
  store->set(signed_in(now_of(clock)));
  Reply slow = token_reply("access-2", "refresh-2", 3600);
  slow.delay = 600ms;
  server.on("POST", "/token", slow);

  // Starts as an error, so a holder that never stored its result would fail the check at the end.
  // It is read only after the join.
  tl::expected<AuthData, std::string> holder_result = tl::unexpected(std::string());
  std::jthread holder([&] { holder_result = session->refresh_auth_inner(server.url(), true); });
  // Once the request has arrived, the holder is known to be inside its refresh, so the next call
  // really has to wait.
  ASSERT_TRUE(server.wait_for_requests(1, 2s));

  std::stop_source stop;
  const auto started = std::chrono::steady_clock::now();
  std::jthread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  auto waiter = session->refresh_auth_inner(server.url(), true, stop.get_token());
  ASSERT_FALSE(waiter);
  EXPECT_EQ(waiter.error(), "request cancelled");
  // The holder's answer takes 600ms, so returning in under 500ms shows that the waiter left at the
  // stop, not when the refresh ended.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);

  holder.join();
  ASSERT_TRUE(holder_result) << holder_result.error();
  // The waiter was forced too, yet only the holder's request is counted: a cancelled waiter sends
  // nothing.
  EXPECT_EQ(token_posts(), 1u);
}

TEST_F(RefreshTest, AStopWaitsForASentRefreshAndATimedOutOneReleasesTheLock) {
  store->set(signed_in(now_of(clock)));
  Reply late = token_reply("late", "late-refresh", 3600);
  late.delay = 400ms;
  server.on("POST", "/token", late);

  // The platform may have rotated the pair before the stop: its answer is waited for and stored.
  std::stop_source stop;
  std::jthread stopper([&] {
    // The stop has to come after the request was sent. Before that, the call could be cancelled,
    // which is the case of the previous test.
    ASSERT_TRUE(server.wait_for_requests(1, 2s));
    stop.request_stop();
  });
  auto stopped = session->refresh_auth_inner(server.url(), true, stop.get_token());
  stopper.join();
  ASSERT_TRUE(stop.stop_requested());
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->refresh_token, "late-refresh");
  EXPECT_EQ(store->stored(), *stopped);

  Reply hanging = token_reply("late", "late", 3600);
  hanging.delay = 3s;
  server.on("POST", "/token", hanging);
  // A token endpoint that never answers ends at the refresh's time-out, not never.
  PlatformSessionOptions short_timeout;
  // The time limit belongs to the executor here, so the second session gets its own 300ms while
  // sharing the store with the first.
  short_timeout.refresh_executor = std::make_shared<HttpRefreshExecutor>(300ms);
  auto bounded = make_session(store, clock, short_timeout);
  const auto started = std::chrono::steady_clock::now();
  auto timed_out = bounded->refresh_auth_inner(server.url(), true);
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().starts_with("刷新会话失败: ")) << timed_out.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

  server.on("POST", "/token", token_reply("access-2", "refresh-2", 3600));
  // Tried through both sessions: a lock still held by the timed-out refresh would keep one of
  // these calls waiting. Forced, so that each must send a request of its own.
  for (auto* each : {session.get(), bounded.get()}) {
    auto next = each->refresh_auth_inner(server.url(), true);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->access_token, "access-2");
  }
  EXPECT_EQ(store->stored()->refresh_token, "refresh-2");
}

}  // namespace
}  // namespace kestro::core::testing
