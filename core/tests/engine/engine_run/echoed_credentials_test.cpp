// A platform and a model provider that echo the credentials they were sent: nothing of them reaches
// the engine's state file, the window or the failure reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tests/engine/engine_run/engine_with_rounds.hpp"
#include "platform/json/record.hpp"
#include "platform/url/url.hpp"

namespace kestro::core::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kKey = "sk-echoed key/+=7";
constexpr std::string_view kPassword = "pass-word-secret";
constexpr std::string_view kQueryValue = "query-secret-value";

using EchoedCredentials = EngineWithRounds;

std::string window_text_of(const AgentEngineEvent& event) {
  return std::visit([](const auto& changed) { return json::window_text(changed.state); }, event);
}

TEST_F(EchoedCredentials, ReachNeitherTheStateFileNorTheWindowNorTheReports) {
  auto config = model_config();
  config.api_key = std::string(kKey);
  const std::string host = model.base_url().substr(std::string_view("http://").size());
  const std::string base =
      "http://agent-user:" + std::string(kPassword) + "@" + host + "/v1?key=" + std::string(kQueryValue);
  config.base_url = base;
  save_model(config);
  // The provider echoes the address it was called at and the key it was sent, plainly and encoded.
  model.server().on_unrouted([base](const RecordedRequest& request) {
    const std::string key = request.header("Authorization").value_or("").substr(std::string_view("Bearer ").size());
    const std::string echo = "bad key " + key + " (" + url::form_encode(key) + ", " + url::component_encode(key) +
                             ") at " + base + " " + request.target;
    return Reply::json(401, kestro::testing::model_error_body(ModelApi::ChatCompletions, 401, echo));
  });
  // The platform echoes the bearer header: once refusing the stream, once failing the pending list.
  const std::string bearer = "Authorization: Bearer " + tokens.access_token;
  platform.refuse_streams(Reply::text(403, "refused " + bearer), 1);
  platform.fail_next("GET", "/invitations", 500, 1, "list failed for " + bearer);
  seed_invitation({.id = "inv-1"});

  start({.api_base_url = platform.base_url(),
         .tick_interval = 50ms,
         .reconnect_initial_delay = 20ms,
         .reconnect_max_delay = 40ms});
  ASSERT_TRUE(eventually([&] { return platform.failure_reports().size() == 1 && platform.open_stream_count() == 1; }));
  platform.push_event("invitation", {{"epoch", "e1"}, {"invitation_version", 2}});
  ASSERT_TRUE(platform.wait_for_stream_connections(3, 5s));  // the failed sync dropped the second
  ASSERT_TRUE(eventually([&] { return platform.open_stream_count() == 1; }));
  stop_and_join();
  ASSERT_TRUE(result && *result) << (result ? result->error() : "no result");

  std::vector<std::pair<std::string, std::string>> texts = {{"engine_state.json", state_file().dump()}};
  {
    std::lock_guard guard(mutex);
    for (const auto& event : events) texts.emplace_back("an emitted state", window_text_of(event));
  }
  for (const auto& report : platform.failure_reports()) texts.emplace_back("a failure report", report.error_message);
  const std::vector<std::string> secrets = {tokens.access_token,    std::string(kKey),
                                            url::form_encode(kKey), url::component_encode(kKey),
                                            std::string(kPassword), std::string(kQueryValue)};
  for (const auto& [where, text] : texts) {
    for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << where;
  }
  // The echoes themselves were kept and shown, masked.
  std::string all;
  for (const auto& [where, text] : texts) all += text + "\n";
  for (const auto* masked :
       {"refused Authorization: Bearer [REDACTED]", "list failed for Authorization: Bearer [REDACTED]",
        "bad key [REDACTED] ([REDACTED], [REDACTED]) at http://[REDACTED]:[REDACTED]@"}) {
    EXPECT_NE(all.find(masked), std::string::npos) << masked << "\n" << all;
  }
}

}  // namespace
}  // namespace kestro::core::testing
