// Whole runs of the engine on a thread against the fake platform, with scripted work rounds and
// syncs: preconditions, the stop sequence, stream events, reconnection and stopping.
#include "engine/engine_run.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/engine/engine_run/engine_on_thread.hpp"
#include "core/tests/engine/road_support/platform_fixture.hpp"
#include "core/tests/models/model_catalog/sample_config.hpp"
#include "profile/json_state_file.hpp"

namespace kestro::core::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Records what the loop asked for; hooks change what a call does.
class ScriptedWork final : public EngineWork {
 public:
  tl::expected<void, std::string> process_until_idle_and_log(EngineState& state, const EngineLogSink&,
                                                             std::stop_token) override {
    record("round");
    ++state.invitation_completed_count;
    if (on_round) return on_round();
    return {};
  }
  tl::expected<void, std::string> sync_invitation_pending(std::string_view reason) override {
    record("sync invitations " + std::string(reason));
    return {};
  }
  tl::expected<void, std::string> sync_draft_pending(std::string_view reason) override {
    record("sync drafts " + std::string(reason));
    return {};
  }
  std::vector<std::string> calls() {
    std::lock_guard guard(mutex_);
    return calls_;
  }
  bool saw(const std::string& call) {
    auto all = calls();
    return std::find(all.begin(), all.end(), call) != all.end();
  }

  std::function<tl::expected<void, std::string>()> on_round;

 private:
  void record(std::string call) {
    std::lock_guard guard(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class EngineRun : public EngineOnThread<PlatformFixture> {
 protected:
  EngineRun() {
    auto catalog = ModelCatalog::from_configs({kestro::testing::sample_config("m1", true)});
    EXPECT_TRUE(catalog && FileModelCatalogStore(paths).save(*catalog));
  }

  AgentEngineConfig config() const {
    return {.api_base_url = platform.base_url(),
            .tick_interval = 80ms,
            .reconnect_initial_delay = 40ms,
            .reconnect_max_delay = 160ms};
  }
  std::unique_ptr<AgentEngine> make_engine() { return EngineOnThread::make_engine(config(), work); }
  void start() { EngineOnThread::start(config(), work); }

  std::shared_ptr<ScriptedWork> work = std::make_shared<ScriptedWork>();
};

TEST_F(EngineRun, MissingSignInOrDefaultModelEndsTheRunBeforeAnyRequest) {
  ASSERT_TRUE(auth_store->clear_auth());
  auto engine = make_engine();
  EXPECT_EQ(engine->run_until_stopped(shutdown, sink()), tl::unexpected(std::string(kNotSignedInForRun)));
  EXPECT_FALSE(std::filesystem::exists(paths.data_dir / "engine_state.json"));
  EXPECT_TRUE(events.empty());

  sign_in(3600);
  ASSERT_TRUE(FileModelCatalogStore(paths).save(*ModelCatalog::from_configs({})));
  EXPECT_EQ(engine->run_until_stopped(shutdown, sink()), tl::unexpected(std::string(kMissingDefaultModelForRun)));
  // Both flows were bound and shown; the engine state was not touched.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<InvitationFlowChanged>(events[0]).state.owner_user_id, "user-1");
  EXPECT_EQ(std::get<DraftFlowChanged>(events[1]).state.owner_user_id, "user-1");
  EXPECT_FALSE(state_file().contains("state"));
  EXPECT_TRUE(platform.requests().empty());
  EXPECT_TRUE(logs.empty());
}

TEST_F(EngineRun, StartTicksEventsAndTheStopSequence) {
  start();
  ASSERT_TRUE(eventually([&] { return platform.open_stream_count() == 1 && work->saw("round"); }));
  platform.push_event("invitation", {{"epoch", "e1"}, {"invitation_version", 3}});
  ASSERT_TRUE(eventually([&] { return work->saw("sync invitations sse:invitation"); }));
  ASSERT_TRUE(eventually([&] {
    auto flow = FileRuntimeStateStore(paths).load_invitation_answer_flow_state();
    return flow && flow->processed_invitation_version == 3u;
  }));
  EXPECT_LT(stop_and_join(), 1s);
  ASSERT_TRUE(result && *result) << (result ? result->error() : "no result");

  auto calls = work->calls();
  auto sync = std::find(calls.begin(), calls.end(), "sync invitations sse:invitation");
  ASSERT_NE(sync, calls.end());
  EXPECT_EQ(*(sync + 1), "round");  // a sync is followed by the rounds

  auto state = state_file().at("state");
  EXPECT_EQ(state.at("phase"), "stopped");
  EXPECT_TRUE(state.contains("started_at") && state.contains("stopped_at"));
  EXPECT_GE(state.at("invitation_completed_count").get<int>(), 2);
  auto flows = FileRuntimeStateStore(paths);
  auto invitation = flows.load_invitation_answer_flow_state();
  auto draft = flows.load_draft_revision_flow_state();
  ASSERT_TRUE(invitation && draft);
  EXPECT_EQ(invitation->phase, "stopped");
  EXPECT_EQ(invitation->connection_state, "disconnected");
  EXPECT_EQ(draft->phase, "stopped");
  EXPECT_EQ(heartbeats(), (std::vector<bool>{true, false}));
  EXPECT_TRUE(logged("执行引擎已启动 | user_id=user-1"));
  EXPECT_TRUE(logged("SSE 连接已建立"));
  EXPECT_TRUE(logged("收到 SSE 事件：invitation，开始同步邀请任务"));
  EXPECT_EQ(logs.back(), "执行引擎已停止");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(std::get<DraftFlowChanged>(events.back()).state.phase, "stopped");
}

TEST_F(EngineRun, RefusedDroppedAndUnauthorisedStreamsReconnect) {
  platform.refuse_streams(Reply::text(503, ""), 1);
  start();
  ASSERT_TRUE(platform.wait_for_stream_connections(2, 5s));
  ASSERT_TRUE(eventually([&] { return platform.open_stream_count() == 1; }));
  platform.close_streams();
  ASSERT_TRUE(platform.wait_for_stream_connections(3, 5s));
  ASSERT_TRUE(eventually([&] { return platform.open_stream_count() == 1; }));
  // An expired token: the stream's 401 is answered by one refresh and the same GET again.
  auto refreshes = platform.refresh_count();
  platform.expire_access_tokens();
  platform.close_streams();
  ASSERT_TRUE(
      eventually([&] { return platform.refresh_count() == refreshes + 1 && platform.open_stream_count() == 1; }));
  EXPECT_TRUE(eventually([&] { return log_count("SSE 连接已建立") == 3; }));
  stop_and_join();
  ASSERT_TRUE(result && *result);
  // One heartbeat at the start, none while reconnecting, one at the end.
  EXPECT_EQ(heartbeats(), (std::vector<bool>{true, false}));
}

TEST_F(EngineRun, StopDuringAHungConnectReturnsWithinASecond) {
  auto hung = Reply::json(200, "{}");
  hung.delay = 1h;
  platform.refuse_streams(hung, 1);
  start();
  ASSERT_TRUE(platform.wait_for_stream_connections(1, 5s));
  std::this_thread::sleep_for(50ms);
  EXPECT_LT(stop_and_join(), 1s);
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(heartbeats(), (std::vector<bool>{true, false}));
}

TEST_F(EngineRun, StopDuringSlowWorkReturnsOnceTheWorkEnded) {
  std::atomic<bool> working{false};
  Clock::time_point work_ended;
  work->on_round = [&]() -> tl::expected<void, std::string> {
    working = true;
    std::this_thread::sleep_for(300ms);
    work_ended = Clock::now();
    return {};
  };
  start();
  ASSERT_TRUE(eventually([&] { return working.load(); }));
  stop_and_join();
  ASSERT_TRUE(result && *result);
  EXPECT_GE(ended_at, work_ended);
  EXPECT_EQ(work->calls(), std::vector<std::string>{"round"});  // no round after the stop
}

// The platform has rotated the pair when the stop comes, and its answer is still on its way: the
// refresh runs to its answer and the new pair is stored before the run returns.
TEST_F(EngineRun, AStopDuringATokenRefreshKeepsTheNewPair) {
  struct Case {
    const char* name;
    std::int64_t lifetime;     // of the stored sign-in
    bool refuse_first_stream;  // with 401: the stream's own forced refresh
    bool stopped_before_start;
  };
  const Case cases[] = {
      {"the run's first restore", 30, false, false},
      {"the stream's refresh after a 401", 3600, true, false},
      {"a run stopped before it started still restores", 30, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = platform.refresh_count();
    sign_in(c.lifetime);
    if (c.refuse_first_stream) platform.fail_next("GET", "/agents/events/stream", 401);
    platform.delay_token_replies(400ms);
    shutdown = EngineShutdown();
    if (c.stopped_before_start) shutdown.stop();
    result.reset();
    start();
    ASSERT_TRUE(eventually([&] { return platform.refresh_count() == before + 1; }));
    stop_and_join();  // the platform has rotated the pair; its answer has not arrived yet

    ASSERT_TRUE(result);
    EXPECT_TRUE(*result) << result->error();
    EXPECT_EQ(state_file()["state"]["phase"], "stopped");
    const auto stored = stored_auth();
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->refresh_token, tokens.refresh_token);
    platform.delay_token_replies(0ms);
    auto forced = session->refresh_auth_inner(platform.base_url(), true);
    EXPECT_TRUE(forced) << forced.error();
  }
}

TEST_F(EngineRun, AStorageErrorInTheStopSequenceStillReportsTheAgentsOffline) {
  work->on_round = [&]() -> tl::expected<void, std::string> {
    kestro::testing::write_bytes(paths.data_dir / "engine_state.json", "{broken");
    shutdown.stop();
    return {};
  };
  start();
  runner.join();
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  EXPECT_EQ(heartbeats(), (std::vector<bool>{true, false}));
  EXPECT_FALSE(logged("执行引擎已停止"));
}

// "phase/connection last error" of each invitation flow state the window was shown.
std::vector<std::string> shown_loop_states(const std::vector<InvitationAnswerFlowState>& states) {
  std::vector<std::string> lines;
  for (const auto& state : states) {
    lines.push_back(state.phase + "/" + state.connection_state + (state.last_error ? " " + *state.last_error : ""));
  }
  return lines;
}

TEST_F(EngineRun, TheWindowSeesAnOutageAndARefusedRefresh) {
  platform.refuse_streams(Reply::text(503, ""), 2);
  start();
  auto shown = [&] { return shown_loop_states(shown_states<InvitationFlowChanged>()); };
  ASSERT_TRUE(eventually([&] { return !shown().empty() && shown().back() == "running/connected"; })) << shown().size();
  auto outage = shown();
  // After the bound state every mark of the loop but its very first.
  EXPECT_EQ(std::vector<std::string>(outage.begin() + 1, outage.end()),
            (std::vector<std::string>{
                "starting/connecting", "reconnecting/reconnecting 连接 SSE 失败: 503 Service Unavailable",
                "starting/reconnecting", "reconnecting/reconnecting 连接 SSE 失败: 503 Service Unavailable",
                "starting/reconnecting", "running/connected"}));

  // A rotated pair whose reply was lost: neither token the engine holds is taken any more.
  platform.expire_access_tokens();
  platform.revoke_refresh_token(tokens.refresh_token);
  platform.close_streams();
  ASSERT_TRUE(eventually([&] { return shown().size() >= outage.size() + 3; }));
  auto refused = shown();
  EXPECT_EQ(refused[outage.size()].rfind("reconnecting/reconnecting ", 0), 0u);  // the stream's end
  EXPECT_EQ(refused[outage.size() + 1], "starting/reconnecting");
  EXPECT_EQ(refused[outage.size() + 2].rfind("reconnecting/reconnecting 连接 SSE 失败: ", 0), 0u)
      << refused[outage.size() + 2];
  stop_and_join();
  ASSERT_TRUE(result && *result);
}

TEST_F(EngineRun, AHandledEventsCursorIsShownAtOnce) {
  start();
  ASSERT_TRUE(eventually([&] { return platform.open_stream_count() == 1; }));
  platform.push_event("invitation", {{"epoch", "e1"}, {"invitation_version", 3}});
  EXPECT_TRUE(eventually([&] {
    auto states = shown_states<InvitationFlowChanged>();
    return std::any_of(states.begin(), states.end(),
                       [](const auto& state) { return state.processed_invitation_version == 3u; });
  }));
  platform.push_event("draft_task", {{"epoch", "e1"}, {"draft_task_version", 4}});
  EXPECT_TRUE(eventually([&] {
    auto states = shown_states<DraftFlowChanged>();
    return std::any_of(states.begin(), states.end(),
                       [](const auto& state) { return state.processed_draft_task_version == 4u; });
  }));
  // Both before the stop, whose own states carry the stored cursors anyway.
  stop_and_join();
}

TEST_F(EngineRun, AFailedLoopIsRecordedAsTheEnginesErrorAndTheRunStillStops) {
  const auto file = paths.data_dir / "engine_state.json";
  bool broken = false;
  // The invitation flow turns unreadable during a round, so the loop's next mark fails...
  work->on_round = [&]() -> tl::expected<void, std::string> {
    if (broken) return {};
    broken = true;
    auto stored = state_file();
    stored["invitation_answer_flow_state"] = 5;
    kestro::testing::write_bytes(file, stored.dump());
    return tl::unexpected(std::string("本轮失败"));
  };
  // ...and is readable again once the run has saved its stopped state.
  on_event = [&](const AgentEngineEvent& event) {
    const auto* changed = std::get_if<EngineStateChanged>(&event);
    if (!changed || changed->state.phase != "stopped") return;
    auto stored = state_file();
    stored["invitation_answer_flow_state"] = nlohmann::json::object();
    kestro::testing::write_bytes(file, stored.dump());
  };
  start();
  runner.join();  // the failed loop ends the run by itself
  ASSERT_TRUE(result && *result) << (result ? result->error() : "no result");

  auto state = state_file().at("state");
  EXPECT_EQ(state.at("failure_count"), 1);
  ASSERT_TRUE(state.contains("last_error"));
  const std::string error = state.at("last_error");
  EXPECT_NE(error, "本轮失败");  // the failed mark's text, not the round's
  EXPECT_TRUE(logged(error)) << error;
  EXPECT_EQ(FileRuntimeStateStore(paths).load_invitation_answer_flow_state()->phase, "stopped");
  EXPECT_EQ(heartbeats(), (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace kestro::core::testing
