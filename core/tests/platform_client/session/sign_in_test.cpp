// A whole browser sign-in: the test plays the browser and the platform's sign-in page, and the
// shell's part (callback check, state comparison, code exchange) runs as the shell runs it.
#include <map>

#include <gtest/gtest.h>

#include "platform/ids/ids.hpp"
#include "platform/url/url.hpp"
#include "platform_client/browser_sign_in.hpp"
#include "profile/device_identity.hpp"
#include "session_fixture.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_home.hpp"

namespace kestro::core::testing {
namespace {

std::map<std::string, std::string> query_of(const url::Url& url) {
  std::map<std::string, std::string> out;
  for (auto& [name, value] : url::form_parse(url.query().value_or(""))) out[name] = value;
  return out;
}

TEST(BrowserSignIn, FromTheSignInPageToTheStoredSignIn) {
  kestro::testing::TempHome home;
  kestro::testing::LogCapture logs;
  FakeClock clock;
  FakeHttpServer platform;
  auto paths = ProfilePaths::desktop();
  ASSERT_TRUE(paths) << paths.error();
  auto device_id = ProfileStateStore(*paths).get_or_create_device_id("desktop");
  ASSERT_TRUE(device_id) << device_id.error();
  auto session = make_session(std::make_shared<FileAuthStore>(*paths), clock);

  // The shell begins the sign-in.
  const auto pending = new_pending_auth_session(*device_id, "kestro-assistant://auth", clock);
  const auto authorize = build_authorize_url(platform.url("/api/"), "kestro-assistant", pending);
  ASSERT_TRUE(authorize) << authorize.error();

  // The browser opens the sign-in page; the platform remembers the challenge for the code.
  const auto page = url::parse(*authorize);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->path(), "/api/authorize");
  auto query = query_of(*page);
  EXPECT_EQ(query["client_id"], "kestro-assistant");
  EXPECT_EQ(query["redirect_uri"], "kestro-assistant://auth");
  EXPECT_EQ(query["response_type"], "code");
  EXPECT_EQ(query["code_challenge_method"], "S256");
  EXPECT_EQ(query["state"], pending.state);
  const std::string challenge = query["code_challenge"];
  EXPECT_EQ(challenge, ids::base64url(ids::sha256(pending.code_verifier)));

  platform.on("POST", "/api/token", [&](const kestro::testing::RecordedRequest& request) {
    const auto body = nlohmann::json::parse(request.body);
    const bool verified = body.value("code", "") == "code-77" &&
                          ids::base64url(ids::sha256(body.value("code_verifier", ""))) == challenge &&
                          body.value("redirect_uri", "") == query["redirect_uri"];
    if (!verified) return Reply::json(400, R"({"success":false,"message":"invalid_grant"})");
    return Reply::json(200, R"({"success":true,"data":{"access_token":"at","refresh_token":"rt","expires_in":7200,)"
                            R"("user":{"id":"42","username":"demo"}}})");
  });

  // The page redirects to the application's scheme with the code and the echoed state.
  const std::string callback = "kestro-assistant://auth?code=code-77&state=" + url::form_encode(query["state"]);

  // The shell checks the callback against the pending sign-in, then exchanges the code.
  ASSERT_TRUE(validate_callback_url(callback, pending.redirect_uri));
  const auto payload = parse_auth_callback(callback);
  ASSERT_TRUE(payload) << payload.error();
  ASSERT_EQ(payload->state, pending.state);
  auto auth = session->complete_auth_session(platform.url("/api"), payload->code, pending.redirect_uri,
                                             pending.code_verifier, pending.device_id);
  ASSERT_TRUE(auth) << auth.error();
  EXPECT_EQ(*auth, (AuthData{"at", "rt", now_of(clock) + 7200, "42", "demo"}));

  const auto exchange = platform.requests().back();
  EXPECT_EQ(exchange.body, json::compact_text(build_exchange_token_payload(
                               "kestro-assistant", "code-77", "kestro-assistant://auth", pending.code_verifier,
                               *device_id, build_profile_device_name())));
  EXPECT_TRUE(exchange.body.starts_with(R"({"client_id":"kestro-assistant","code":"code-77","code_verifier":")"));

  const auto auth_file = paths->data_dir / "auth.json";
  EXPECT_EQ(kestro::testing::file_mode(auth_file), 0600);
  EXPECT_EQ(
      kestro::testing::read_bytes(auth_file),
      "{\n  \"auth\": {\n    \"access_token\": \"at\",\n    \"expires_at\": " + std::to_string(now_of(clock) + 7200) +
          ",\n    \"refresh_token\": \"rt\",\n    \"user_id\": \"42\",\n"
          "    \"username\": \"demo\"\n  }\n}");
  const auto records = logs.records_for("agent.auth");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::Info);
  EXPECT_EQ(records[0].message, "auth.session.saved | user_id=42 | username=demo | source=oauth | switched=false");

  // A callback whose state differs is caught by the comparison, not by the checks before it.
  const std::string forged = "kestro-assistant://auth?code=code-77&state=other";
  EXPECT_TRUE(validate_callback_url(forged, pending.redirect_uri));
  EXPECT_NE(parse_auth_callback(forged)->state, pending.state);
}

}  // namespace
}  // namespace kestro::core::testing
