// The real agent engine under the host, through the flow commands, against the loopback fake
// platform and model provider.
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/shell/desktop_engine_runtime.hpp"
#include "app/shell/engine_event_sink.hpp"
#include "app/tests/shell/support/command_harness.hpp"
#include "app/tests/shell/support/platform_sign_in.hpp"
#include "tests/support/fake_model_provider.hpp"
#include "tests/support/fake_platform.hpp"
#include "tests/support/log_capture.hpp"

namespace kestro::shell {
namespace {

using namespace kestro::shell::testing;
using namespace std::chrono_literals;
using kestro::testing::FakeModelProvider;
using kestro::testing::FakePlatform;
using kestro::testing::ModelApi;
using kestro::testing::Reply;
using nlohmann::json;
using ::testing::HasSubstr;

// Calls pred about every 10 ms until it holds or the limit has passed. pred is tested before the
// clock, so it runs at least once and still counts if it turns true during the last sleep. It may
// run many times, so its side effects must bear repeating.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

struct DesktopEngineTest : CommandTest {
  json start_args() const { return {{"request", {{"api_base_url", platform.base_url()}}}}; }
  // The message must match in full, and only records of the engine's target are searched, so the
  // same text from elsewhere does not count.
  bool logged(log::Level level, const std::string& message) const {
    for (const auto& record : logs.records_for(kEngineTarget)) {
      if (record.level == level && record.message == message) return true;
    }
    return false;
  }

  kestro::testing::LogCapture logs;
  FakePlatform platform;
  FakeModelProvider model;
};

// No sign-in is stored, so the engine ends without any stop command. The start itself still
// answers ok, and the failure shows up only in the log.
TEST_F(DesktopEngineTest, AnEngineWithoutASignInEndsByItselfAndTheNextStartRunsAnother) {
  EXPECT_EQ(ok("start_invitation_answer_flow", start_args()), nullptr);
  const std::string failed = fmt::format("桌面执行引擎退出失败: {}", core::kNotSignedInForRun);
  ASSERT_TRUE(eventually([&] { return logged(log::Level::Error, failed); }));
  // The start is repeated inside the wait, so the test does not depend on a single call coming
  // after the first run has fully ended. The generation number in the log tells the second run
  // from the first.
  ASSERT_TRUE(eventually([&] {
    EXPECT_EQ(ok("start_draft_revision_flow", start_args()), nullptr);
    return logged(log::Level::Info, "engine.start | source=generation=2");
  }));
  EXPECT_TRUE(logged(log::Level::Info, "engine.start | source=generation=1"));
  // The missing sign-in was noticed before any request was sent.
  EXPECT_TRUE(platform.requests().empty());
}

// A stop that comes while the model is still answering: the item is submitted and the stop sequence
// done before the command answers, and the submitted draft raises its notification after its event.
TEST_F(DesktopEngineTest, AStopDuringGenerationAnswersAfterTheSubmissionAndTheStopSequence) {
  // Without this the run would end by itself, as in the test above.
  store_platform_sign_in(platform);
  Reply slow = Reply::json(200, kestro::testing::model_answer_body(ModelApi::ChatCompletions, "模型的回答"));
  // The delay holds the model's answer back, leaving time for the stop to arrive while the item is
  // still being generated.
  slow.delay = 800ms;
  model.reply(ModelApi::ChatCompletions, slow);
  ASSERT_TRUE(call("save_model_config", {{"config",
                                          {{"name", "测试模型"},
                                           {"provider", "custom"},
                                           {"api_type", "openai_completions"},
                                           {"base_url", model.base_url()},
                                           {"api_key", "sk-test-1"},
                                           {"model", "m-1"},
                                           {"is_default", true}}}})
                  .ok);
  platform.add_invitation({.id = "inv-1", .question_title = "  <i>标题</i> ", .review_mode = true});

  EXPECT_EQ(ok("start_invitation_answer_flow", start_args()), nullptr);
  // The event is pushed only once the engine's stream is connected, so that there is a listener to
  // receive it.
  ASSERT_TRUE(platform.wait_for_stream_connections(1, 10s));
  platform.push_event("invitation", {{"epoch", "e1"}, {"invitation_version", 1}});
  // The model now has the request and is waiting out its delay; stopping earlier could end the run
  // before any generation began.
  ASSERT_TRUE(model.server().wait_for_requests(1, 10s));

  // invoke returns a future, so the wait can be bounded and a stop that hangs fails the test
  // instead of blocking it.
  auto stopped = shell.app->invoke("stop_invitation_answer_flow");
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  const auto answer = stopped.get();
  ASSERT_TRUE(answer.ok) << answer.payload;
  const json state = answer.value();
  EXPECT_EQ(state["phase"], "stopped");
  EXPECT_EQ(state["connection_state"], "disconnected");
  // The item in progress is counted, so the stop waited for the submission rather than dropping
  // it.
  EXPECT_EQ(state["metrics"]["completed_count"], 1);
  ASSERT_EQ(platform.answers().size(), 1u);
  EXPECT_EQ(platform.answers()[0].content, "模型的回答");
  ASSERT_FALSE(platform.heartbeats().empty());
  EXPECT_FALSE(platform.heartbeats().back().zedera);  // the agents were reported offline first

  const auto timeline = shell.app->timeline();
  // The title loses its outer spaces but keeps its tags as plain text: "  <i>标题</i> " becomes
  // "<i>标题</i>".
  const std::string notice = "notify 草稿回答已提交 | 《<i>标题</i>》已生成新的回答";
  const auto at = std::find(timeline.begin(), timeline.end(), notice);
  ASSERT_NE(at, timeline.end());
  EXPECT_EQ(std::count(timeline.begin(), timeline.end(), notice), 1);
  // Needed before at - 1 is read below, as there must be an entry in front of the notification.
  ASSERT_NE(at, timeline.begin());
  EXPECT_THAT(*(at - 1), HasSubstr("emit invitation-answer-flow-updated "));
  EXPECT_THAT(*(at - 1), HasSubstr("\"submit-succeeded\""));

  const auto engine_log = kestro::testing::read_bytes(desktop_paths().log_dir / "engine.log");
  EXPECT_THAT(engine_log, HasSubstr(" [INFO] 执行引擎已启动 | user_id=user-1\n"));
  EXPECT_THAT(engine_log, HasSubstr(" [INFO] 执行引擎已停止\n"));
  // The model's key was in use during the run, but it must not appear in the engine's log file.
  EXPECT_EQ(engine_log.find("sk-test-1"), std::string::npos);
}

}  // namespace
}  // namespace kestro::shell
