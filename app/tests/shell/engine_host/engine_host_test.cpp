// The engine host through the flow commands, over an engine of the test's own that runs until it is
// stopped and can hold its last round open.
#include <future>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/shell/desktop_engine_runtime.hpp"
#include "app/shell/engine_event_sink.hpp"
#include "app/tests/shell/support/command_harness.hpp"
#include "app/tests/shell/support/fake_engine.hpp"
#include "tests/support/log_capture.hpp"

namespace kestro::shell {
namespace {

using namespace kestro::shell::testing;
using nlohmann::json;
using std::chrono::milliseconds;
using ::testing::ElementsAre;

constexpr std::string_view kNotSignedIn = "当前未登录，请先执行 kestro config <name> 完成登录";

struct EngineHostTest : CommandTest {
  void SetUp() override {
    ASSERT_TRUE(shell.build());
    runtime = std::make_shared<DesktopAgentEngineRuntime>(fake_engine_runner(engine));
    shell.app->manage(runtime);  // the set-up keeps the first host registered
    ASSERT_TRUE(shell.app->start_app());
  }
  void TearDown() override {
    engine->release_round();
    EXPECT_TRUE(runtime->shut_down(kWait));
  }

  void start(const std::string& flow = "start_invitation_answer_flow", const std::string& url = "http://127.0.0.1:9") {
    EXPECT_EQ(ok(flow, {{"request", {{"api_base_url", url}}}}), nullptr);
  }
  std::vector<std::string> engine_host_lines(std::string_view action) const {
    std::vector<std::string> out;
    for (const auto& record : logs.records_for(kEngineTarget)) {
      if (record.message.starts_with(action)) out.push_back(record.message);
    }
    return out;
  }
  std::future<desktop::headless::Answer> stop_async(const std::string& flow = "stop_invitation_answer_flow") {
    return shell.app->invoke(flow);
  }

  kestro::testing::LogCapture logs;
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  std::shared_ptr<DesktopAgentEngineRuntime> runtime;
};

bool answered_within(std::future<desktop::headless::Answer>& answer, milliseconds wait) {
  return answer.wait_for(wait) == std::future_status::ready;
}

TEST_F(EngineHostTest, EitherStartStartsTheOneEngineOnce) {
  write_json("auth.json", {{"auth",
                            {{"access_token", "a"},
                             {"refresh_token", "r"},
                             {"expires_at", 4'000'000'000LL},
                             {"user_id", "user-1"},
                             {"username", "Ann"}}}});
  start("start_invitation_answer_flow", "http://127.0.0.1:9/api/v1");
  ASSERT_TRUE(engine->wait_running(1));
  start("start_draft_revision_flow", "http://127.0.0.1:10/other");
  EXPECT_EQ(engine->starts(), 1);
  EXPECT_THAT(engine->api_base_urls, ElementsAre("http://127.0.0.1:9/api/v1"));  // the first URL stays
  EXPECT_THAT(engine_host_lines("engine.start"), ElementsAre("engine.start | user_id=user-1 | source=generation=1"));
}

TEST_F(EngineHostTest, AStopDuringASlowRoundAnswersAfterTheRoundAndMarksItsFlowLast) {
  engine->hold_round = true;
  start();
  ASSERT_TRUE(engine->wait_running(1));
  auto stopped = stop_async("stop_draft_revision_flow");
  EXPECT_FALSE(answered_within(stopped, milliseconds(300)));
  // A start while the engine is stopping starts nothing.
  start();
  EXPECT_EQ(engine->starts(), 1);

  engine->release_round();
  ASSERT_TRUE(answered_within(stopped, kWait));
  {
    std::scoped_lock lock(engine->mutex);
    EXPECT_TRUE(engine->round_done);
    EXPECT_EQ(engine->running, 0);
  }
  const auto answer = stopped.get();
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.value()["phase"], "stopped");
  EXPECT_EQ(read_json("engine_state.json")["draft_revision_flow_state"]["snapshot"]["phase"], "stopped");
  EXPECT_THAT(engine_host_lines("engine.stop"), ElementsAre("engine.stop | source=generation=1"));

  // Idle again: the next start takes the next generation.
  start();
  ASSERT_TRUE(engine->wait_running(1));
  EXPECT_THAT(engine_host_lines("engine.start"),
              ElementsAre("engine.start | source=generation=1", "engine.start | source=generation=2"));
}

TEST_F(EngineHostTest, TwoStopsTogetherBothWaitForTheSameEnd) {
  engine->hold_round = true;
  start();
  ASSERT_TRUE(engine->wait_running(1));
  auto first = stop_async("stop_invitation_answer_flow");
  auto second = stop_async("stop_draft_revision_flow");
  EXPECT_FALSE(answered_within(first, milliseconds(200)));
  EXPECT_FALSE(answered_within(second, milliseconds(0)));
  engine->release_round();
  ASSERT_TRUE(answered_within(first, kWait));
  ASSERT_TRUE(answered_within(second, kWait));
  EXPECT_TRUE(first.get().ok);
  EXPECT_TRUE(second.get().ok);
  EXPECT_EQ(engine_host_lines("engine.stop").size(), 2u);
  // With nothing running a stop answers at once and logs nothing.
  EXPECT_EQ(ok("stop_invitation_answer_flow")["phase"], "stopped");
  EXPECT_EQ(engine_host_lines("engine.stop").size(), 2u);
}

TEST_F(EngineHostTest, ALateEndOfAnOlderGenerationChangesNothing) {
  start();
  ASSERT_TRUE(engine->wait_running(1));
  ASSERT_TRUE(runtime->stop());
  engine->hold_round = true;
  start();  // generation 2
  ASSERT_TRUE(engine->wait_running(1));
  auto stopped = stop_async();
  runtime->mark_stopped_after_task(1);
  EXPECT_FALSE(answered_within(stopped, milliseconds(300)));  // nobody was woken
  start();                                                    // the engine still counts as running
  EXPECT_EQ(engine->starts(), 2);
  engine->release_round();
  ASSERT_TRUE(answered_within(stopped, kWait));
  EXPECT_EQ(engine_host_lines("engine.start").size(), 2u);
}

// Starts as fast as they come while a stop waits, so that one lands between the engine's end and
// the stop's wake-up: the stop still returns, and the engine that start began runs on.
TEST_F(EngineHostTest, AStopReturnsOnceItsEngineEndedThoughAStartFollowsAtOnce) {
  const StartAgentEngineRequest request{"http://127.0.0.1:9"};
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(runtime->start(*shell.app, request));
    ASSERT_TRUE(engine->wait_running(1));
    auto stopped = std::async(std::launch::async, [&] { return runtime->stop(); });
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (stopped.wait_for(milliseconds(0)) != std::future_status::ready && std::chrono::steady_clock::now() < until) {
      ASSERT_TRUE(runtime->start(*shell.app, request));
    }
    const bool returned = stopped.wait_for(milliseconds(0)) == std::future_status::ready;
    // Stops the engine a start began after that end (and so a stop still waiting for it).
    ASSERT_TRUE(runtime->stop());
    ASSERT_TRUE(returned) << "the stop waited for an engine started after its own ended";
    ASSERT_TRUE(stopped.get());
    EXPECT_TRUE(engine->wait_running(0));
  }
}

TEST_F(EngineHostTest, AnEngineThatEndsByItselfIsLoggedAndTheHostIsIdleAgain) {
  engine->fail_with = std::string(kNotSignedIn);
  start();
  // The failed run's end returns the host to idle; the stop finds nothing or waits only for that end.
  ASSERT_TRUE(runtime->stop());
  engine->fail_with.reset();
  start();
  ASSERT_TRUE(engine->wait_running(1));
  EXPECT_EQ(engine->starts(), 2);
  auto errors = logs.records_for(kEngineTarget);
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const log::Record& r) {
    return r.level == log::Level::Error && r.message == fmt::format("桌面执行引擎退出失败: {}", kNotSignedIn);
  }));
}

TEST_F(EngineHostTest, FlowStatesReachThePageBeforeTheirNotification) {
  start();
  ASSERT_TRUE(engine->wait_running(1));
  core::DraftRevisionFlowState state;
  engine->callbacks.emit_engine_state(core::EngineState{});  // never reaches the page
  engine->callbacks.emit_draft_flow_state(state);
  state.metrics.completed_count = 1;
  core::EngineActivityEntry submitted;
  submitted.kind = "submit-succeeded";
  submitted.question_title = "<b>标题</b>";
  state.activities.push_back(submitted);
  shell.app->clear_timeline();
  engine->callbacks.emit_draft_flow_state(state);
  shell.app->pump();
  EXPECT_THAT(shell.app->timeline(), ElementsAre("emit draft-revision-flow-updated " + kestro::json::window_text(state),
                                                 "notify 草稿回答已提交 | 《<b>标题</b>》已生成新的回答"));
  // A new engine starts with empty cursors: its first state only fills them.
  ASSERT_TRUE(runtime->stop());
  start();
  ASSERT_TRUE(engine->wait_running(1));
  shell.app->clear_timeline();
  engine->callbacks.emit_draft_flow_state(state);
  EXPECT_THAT(shell.app->timeline(),
              ElementsAre("emit draft-revision-flow-updated " + kestro::json::window_text(state)));
}

TEST_F(EngineHostTest, TheEnginesLogEntriesBecomeEngineLogLines) {
  start();
  ASSERT_TRUE(engine->wait_running(1));
  core::emit_log(engine->log, core::EngineLogLevel::Warn, "  刷新失败 access_token=abc123 ok  ");
  const auto text = kestro::testing::read_bytes(desktop_paths().log_dir / "engine.log");
  EXPECT_THAT(text, ::testing::MatchesRegex(
                        R"(20[0-9-]{8}T[0-9:]{8}(\.[0-9]+)?\+00:00 \[WARN\] 刷新失败 access_token=\[REDACTED\] ok
)"));
}

TEST_F(EngineHostTest, AtExitAnEngineThatDoesNotEndIsLeftBehindWithoutTheWindow) {
  engine->hold_round = true;
  start();
  ASSERT_TRUE(engine->wait_running(1));
  EXPECT_FALSE(runtime->shut_down(milliseconds(100)));
  shell.app->clear_timeline();
  engine->callbacks.emit_invitation_flow_state({});
  EXPECT_TRUE(shell.app->timeline().empty());
  start();  // no start after the exit began
  EXPECT_EQ(engine->starts(), 1);
  engine->release_round();
  EXPECT_TRUE(engine->wait_running(0));
}

}  // namespace
}  // namespace kestro::shell
