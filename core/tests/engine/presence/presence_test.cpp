// Agent presence: the decision table, and heartbeats sent through a loopback platform.
#include "engine/presence.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/tests/platform_client/api/loopback_sender.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/temp_home.hpp"

namespace kestro::core {
namespace {

using namespace std::chrono_literals;
using kestro::testing::FakeClock;
using kestro::testing::FakeHttpServer;
using kestro::testing::Reply;

const time::TimePoint kT0 = time::from_unix_seconds(1'767'225'600);

TEST(NextAgentPresence, DecisionTable) {
  struct Case {
    const char* name;
    bool offline;
    AgentPresenceCursor cursor;
    time::TimePoint now;
    std::optional<bool> expected;
  };
  const Case cases[] = {
      {"offline after false", true, {false, kT0}, kT0 + 1h, std::nullopt},
      {"offline after true", true, {true, kT0}, kT0, false},
      {"offline with empty cursor", true, {}, kT0, false},
      {"online with empty cursor", false, {}, kT0, true},
      {"online after false", false, {false, kT0}, kT0, true},
      {"online after true without a time", false, {true, std::nullopt}, kT0, true},
      {"2 s after true", false, {true, kT0}, kT0 + 2s, std::nullopt},
      {"just under 30 s", false, {true, kT0}, kT0 + 30s - 1ns, std::nullopt},
      {"exactly 30 s", false, {true, kT0}, kT0 + 30s, true},
      {"clock set back a minute", false, {true, kT0}, kT0 - 60s, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(next_agent_presence(c.offline, c.cursor, c.now, kPresenceResendInterval), c.expected);
  }
}

class Presence : public ::testing::Test {
 protected:
  Presence() { server.on("POST", "/agents/heartbeat", Reply::json(200, R"({"success":true})")); }

  void refresh(bool stopping) {
    PresenceContext context{server.url(), send, store, clock,
                            [&](std::string message) { warnings.push_back(message); }};
    refresh_runtime_presence(presence, context, stopping);
  }
  // The `zedera` value of every heartbeat received, in order.
  std::vector<bool> sent() const {
    std::vector<bool> values;
    for (const auto& request : server.requests()) {
      if (request.path == "/agents/heartbeat") values.push_back(nlohmann::json::parse(request.body).at("zedera"));
    }
    return values;
  }
  void pause_automation() {
    InvitationAnswerFlowState state;
    state.automation_paused = true;
    ASSERT_TRUE(store.save_invitation_answer_flow_state(state));
  }

  kestro::testing::TempHome home;
  FileRuntimeStateStore store{home.path() / "engine_state.json"};
  FakeHttpServer server;
  testing::LoopbackSender send;
  FakeClock clock{kT0};
  AgentPresence presence;
  std::vector<std::string> warnings;
};

TEST_F(Presence, OnlineAtStartThenEveryThirtySecondsThenOfflineAtTheEnd) {
  refresh(false);
  EXPECT_EQ(presence.cursor(), (AgentPresenceCursor{true, kT0}));
  clock.advance(2s);
  refresh(false);  // a tick 2 s later sends nothing
  clock.advance(28s);
  refresh(false);
  refresh(true);
  refresh(true);  // false was the last accepted value
  EXPECT_EQ(sent(), (std::vector<bool>{true, true, false}));
  EXPECT_EQ(server.requests().front().body, R"({"zedera":true})");
  EXPECT_EQ(presence.cursor(), (AgentPresenceCursor{false, kT0 + 30s}));
  EXPECT_TRUE(warnings.empty());
}

TEST_F(Presence, ClockSetBackSendsNothingUntilThirtySecondsPastTheStoredTime) {
  refresh(false);
  clock.set(kT0 - 60s);
  refresh(false);
  clock.set(kT0 + 29s);
  refresh(false);
  clock.set(kT0 + 30s);
  refresh(false);
  EXPECT_EQ(sent(), (std::vector<bool>{true, true}));
}

TEST_F(Presence, PausedAutomationSendsOfflineOnceAndResumingSendsOnline) {
  pause_automation();
  refresh(false);
  refresh(false);
  refresh(true);
  ASSERT_TRUE(store.save_invitation_answer_flow_state(InvitationAnswerFlowState{}));
  refresh(false);
  EXPECT_EQ(sent(), (std::vector<bool>{false, true}));
}

TEST_F(Presence, UnreadableFlowStateCountsAsNotPaused) {
  kestro::testing::write_bytes(store.path(), "{not json");
  refresh(false);
  EXPECT_EQ(sent(), std::vector<bool>{true});
  EXPECT_TRUE(warnings.empty());
}

TEST_F(Presence, FailedHeartbeatWarnsKeepsTheCursorAndTheNextCallRetries) {
  server.on("POST", "/agents/heartbeat",
            {Reply::json(200, R"({"success":false,"message":"心跳被拒绝"})"), Reply::json(503, R"({"success":false})"),
             Reply::json(200, R"({"success":true})")});
  refresh(false);
  EXPECT_EQ(presence.cursor(), AgentPresenceCursor{});
  clock.advance(2s);
  refresh(false);
  clock.advance(2s);
  refresh(false);
  EXPECT_EQ(sent(), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(warnings, (std::vector<std::string>{"更新 Agent 在线状态失败：心跳被拒绝",
                                                "更新 Agent 在线状态失败：更新 Agent 在线状态失败"}));
  EXPECT_EQ(presence.cursor(), (AgentPresenceCursor{true, kT0 + 4s}));
}

TEST_F(Presence, RunEndAfterAFailedStartSendsOffline) {
  testing::FailingSender signed_out(RequestError{"当前未登录", std::nullopt});
  PresenceContext context{server.url(), signed_out, store, clock,
                          [&](std::string message) { warnings.push_back(message); }};
  refresh_runtime_presence(presence, context, false);
  EXPECT_EQ(warnings, std::vector<std::string>{"更新 Agent 在线状态失败：当前未登录"});
  refresh(true);
  EXPECT_EQ(sent(), std::vector<bool>{false});
}

}  // namespace
}  // namespace kestro::core
