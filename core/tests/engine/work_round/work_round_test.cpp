// The work round against the fake platform and a fake model: the order of one invitation's
// requests with its follow-up sync, repeated rounds, the follow-up sync rules, the round's record in
// the engine state, items whose model cannot be resolved, and a stop between rounds.
#include <gtest/gtest.h>

#include "../road_support/processing_fixture.hpp"
#include "engine/pending_sync.hpp"
#include "engine/work_round.hpp"

namespace kestro::core::testing {
namespace {

using namespace std::chrono_literals;

class WorkRoundTest : public ProcessingFixture {
 protected:
  WorkRoundTest() {
    auto catalog = ModelCatalog::from_configs({model_config()});
    if (!catalog) {
      ADD_FAILURE() << catalog.error();
      return;
    }
    EXPECT_TRUE(FileModelCatalogStore(paths).save(*catalog));
  }

  std::unique_ptr<EngineWorkRound> make_round(std::stop_token stop = {}) {
    AgentEngineCallbacks callbacks{[this](AgentEngineEvent event) { events.push_back(std::move(event)); }};
    return std::make_unique<EngineWorkRound>(
        paths, std::make_shared<EnginePlatformRequests>(session, platform.base_url()), callbacks,
        WorkRoundOptions{platform.base_url(), "desktop", stop, {}, &clock});
  }

  std::vector<std::string> log_of(EngineLogLevel level) const {
    std::vector<std::string> out;
    for (const auto& entry : log) {
      if (entry.level == level) out.push_back(entry.message);
    }
    return out;
  }

  std::size_t count_events(std::size_t index) const {
    std::size_t n = 0;
    for (const auto& event : events) n += event.index() == index ? 1 : 0;
    return n;
  }

  std::vector<AgentEngineEvent> events;
  std::vector<EngineLogEntry> log;
  EngineLogSink sink = [this](EngineLogEntry entry) { log.push_back(std::move(entry)); };
  EngineState engine_state;
};

TEST_F(WorkRoundTest, OneInvitationFromTheListToItsFollowUpSync) {
  platform.add_invitation({.id = "inv-1", .question_title = "标题", .agent_name = "小助手"});
  auto round = make_round();
  ASSERT_TRUE(round->sync_invitation_pending("sse:invitation"));
  ASSERT_TRUE(round->process_until_idle_and_log(engine_state, sink));

  EXPECT_EQ(platform_lines(),
            (std::vector<std::string>{"GET /invitations?status=pending&limit=20", "POST /invitations/inv-1/claim",
                                      "GET /invitations/inv-1", "POST /invitations/inv-1/answer",
                                      "GET /invitations?status=pending&limit=20"}));
  EXPECT_EQ(model.requests().size(), 1u);
  EXPECT_EQ(engine_state.invitation_completed_count, 1u);
  EXPECT_EQ(engine_state.last_tick_at, time::format_rfc3339(clock.now()));
  auto saved = FileEngineStateStore(paths).load();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->invitation_completed_count, 1u);
  auto info = log_of(EngineLogLevel::Info);
  EXPECT_EQ(info.front(), "开始处理邀请：小助手 / 标题");
  EXPECT_EQ(info.back(), "本轮处理完成：邀请 1，草稿任务 0");
  auto state = *store.load_invitation_answer_flow_state();
  EXPECT_EQ(state.connection_state, "connected");
  EXPECT_EQ(state.last_sync_reason, "submit-success");
  EXPECT_EQ(local_invitation("inv-1").local_status, "completed");
}

TEST_F(WorkRoundTest, ThreeDueInvitationsTakeThreeProductiveRoundsAndOneEmptyOne) {
  for (auto id : {"inv-1", "inv-2", "inv-3"}) platform.add_invitation({.id = id});
  auto round = make_round();
  ASSERT_TRUE(round->sync_invitation_pending("startup"));
  ASSERT_TRUE(round->process_until_idle_and_log(engine_state, sink));
  EXPECT_EQ(platform.answers().size(), 3u);
  EXPECT_EQ(engine_state.invitation_completed_count, 3u);
  EXPECT_EQ(log_of(EngineLogLevel::Info).size(), 3u * 10u);  // nine lines per invitation and the round's
  EXPECT_EQ(count_events(0), 4u);                            // the engine state once per round
}

TEST_F(WorkRoundTest, NothingDueIsOneRoundThatStillRecordsItself) {
  engine_state.last_error = "旧错误";
  auto round = make_round();
  ASSERT_TRUE(round->process_until_idle_and_log(engine_state, sink));
  EXPECT_EQ(count_events(0), 1u);
  EXPECT_EQ(count_events(1), 1u);
  EXPECT_EQ(count_events(2), 1u);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(engine_state.last_error, std::nullopt);
  EXPECT_TRUE(platform_lines().empty());
}

TEST_F(WorkRoundTest, AnAcceptedFailureReportSyncsOnlyWhenTheFlowIsNotConnected) {
  for (const auto* connection : {"connected", "reconnecting"}) {
    ASSERT_TRUE(store.save_invitation_answer_flow_state({}));
    auto id = std::string("inv-") + connection;
    seed_invitation({.id = id});
    auto state = *store.load_invitation_answer_flow_state();
    state.connection_state = connection;
    ASSERT_TRUE(store.save_invitation_answer_flow_state(state));
    model.reply(ModelApi::ChatCompletions, kestro::testing::Reply::json(500, kestro::testing::model_error_body(
                                                                                 ModelApi::ChatCompletions, 500, "x")));
    auto before = platform_lines().size();
    auto round = make_round();
    ASSERT_TRUE(round->process_once(engine_state, sink));
    auto lines = platform_lines();
    std::vector<std::string> added(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
    bool synced = std::find(added.begin(), added.end(), "GET /invitations?status=pending&limit=20") != added.end();
    EXPECT_EQ(synced, std::string(connection) != "connected") << connection;
    EXPECT_EQ(log_of(EngineLogLevel::Error).back().rfind("处理邀请 " + id + " 失败: 生成回答失败: ", 0), 0u);
  }
}

TEST_F(WorkRoundTest, AReconciledInvitationSyncsAndWarns) {
  seed_invitation({.id = "inv-1"});
  platform.update_invitation("inv-1", [](FakeInvitation& item) {
    item.status = "processing";
    item.claimed_by = "other";
  });
  auto round = make_round();
  ASSERT_TRUE(round->process_until_idle_and_log(engine_state, sink));
  EXPECT_EQ(log_of(EngineLogLevel::Warn), std::vector<std::string>{"处理邀请 inv-1 需要同步: 邀请已被其他设备接管"});
  EXPECT_EQ(platform_lines().at(1), "GET /invitations?status=pending&limit=20");
  EXPECT_EQ(store.load_invitation_answer_flow_state()->last_sync_reason, "claim-conflict");
  EXPECT_EQ(engine_state.invitation_completed_count, 0u);
}

TEST_F(WorkRoundTest, AnItemWithoutAModelIsMarkedFailedAndTheRoundFails) {
  ASSERT_TRUE(FileModelCatalogStore(paths).save(*ModelCatalog::from_configs({})));
  seed_invitation({.id = "inv-1", .agent_id = "agent-7"});
  seed_draft_task({.id = "task-1"});
  auto round = make_round();
  auto result = round->process_until_idle_and_log(engine_state, sink);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "缺少默认模型配置，无法处理 Agent agent-7 的任务");
  // Taken up again once its retry time has come, not left "claiming" for good.
  auto item = local_invitation("inv-1");
  EXPECT_EQ(item.local_status, "failed");
  EXPECT_EQ(item.attempt_count, 1);
  EXPECT_EQ(item.next_retry_at, time::format_rfc3339(clock.now() + 15s));
  EXPECT_TRUE(platform_lines().empty());
  EXPECT_EQ(local_draft_task("task-1").local_status, "queued");  // the draft side did not run
  EXPECT_EQ(FileEngineStateStore(paths).load()->last_tick_at, std::nullopt);
}

TEST_F(WorkRoundTest, DraftOutcomesSyncWithTheirReasons) {
  seed_draft_task({.id = "task-1"});
  seed_draft_task({.id = "task-2", .draft_id = "draft-2"});
  platform.fail_next("POST", "/draft-tasks/task-1/claim", 409);
  auto round = make_round();
  // The conflict completes nothing, so the rounds end with it, after its sync.
  ASSERT_TRUE(round->process_until_idle_and_log(engine_state, sink));
  EXPECT_EQ(log_of(EngineLogLevel::Error),
            std::vector<std::string>{"处理草稿任务 task-1 失败: 草稿任务已被其他设备接管"});
  EXPECT_EQ(platform_lines(),
            (std::vector<std::string>{"POST /draft-tasks/task-1/claim", "GET /draft-tasks?status=pending&limit=20"}));
  EXPECT_EQ(store.load_draft_revision_flow_state()->last_sync_reason, "claim-conflict");
  EXPECT_EQ(engine_state.draft_task_completed_count, 0u);

  ASSERT_TRUE(round->process_until_idle_and_log(engine_state, sink));
  EXPECT_EQ(engine_state.draft_task_completed_count, 2u);
  EXPECT_EQ(store.load_draft_revision_flow_state()->last_sync_reason, "submit-success");
  EXPECT_EQ(log_of(EngineLogLevel::Info).back(), "本轮处理完成：邀请 0，草稿任务 1");
}

TEST_F(WorkRoundTest, AStopBetweenRoundsEndsThem) {
  for (auto id : {"inv-1", "inv-2"}) seed_invitation({.id = id});
  std::stop_source stop;
  auto round = make_round(stop.get_token());
  // Stopped during the first round: that round finishes its item, the next does not start.
  platform.set_fault_hook([&](const RecordedRequest& request) -> std::optional<Fault> {
    if (request.path == "/invitations/inv-1/claim") stop.request_stop();
    return std::nullopt;
  });
  ASSERT_TRUE(round->process_until_idle_and_log(engine_state, sink));
  EXPECT_EQ(platform.answers().size(), 1u);
  EXPECT_EQ(local_invitation("inv-1").local_status, "completed");
  EXPECT_EQ(local_invitation("inv-2").local_status, "queued");
}

TEST_F(WorkRoundTest, TheFirstSyncOfARunPutsItemsLeftInFlightBackInLine) {
  seed_invitation({.id = "inv-1"}, "submitting");
  auto round = make_round();
  ASSERT_TRUE(round->sync_invitation_pending("sse:invitation"));
  EXPECT_EQ(local_invitation("inv-1").local_status, "queued");
}

// What was done is counted before the follow-up sync, whose failure ends the round.
TEST_F(WorkRoundTest, ACompletionCountsEvenWhenItsFollowUpSyncFails) {
  for (bool draft : {false, true}) {
    engine_state = {};
    if (draft) {
      seed_draft_task({.id = "task-1"});
      platform.fail_next("GET", "/draft-tasks", 500, 1, "维护中");
    } else {
      seed_invitation({.id = "inv-1"});
      platform.fail_next("GET", "/invitations", 500, 1, "维护中");
    }
    auto round = make_round();
    auto result = round->process_once(engine_state, sink);
    ASSERT_FALSE(result) << draft;
    EXPECT_EQ(result.error(), "维护中");
    EXPECT_EQ(engine_state.invitation_completed_count, draft ? 0u : 1u);
    EXPECT_EQ(engine_state.draft_task_completed_count, draft ? 1u : 0u);
  }
}

// After an accepted failure report the follow-up sync lists the task as pending again; it is taken
// up when its retry time has come, not at the next tick.
TEST_F(WorkRoundTest, AFailedDraftTaskWaitsForItsRetryTimeAfterTheFollowUpSync) {
  seed_draft_task({.id = "task-1"});
  model.reply(ModelApi::ChatCompletions, kestro::testing::Reply::json(500, kestro::testing::model_error_body(
                                                                               ModelApi::ChatCompletions, 500, "x")));
  auto round = make_round();
  ASSERT_TRUE(round->process_once(engine_state, sink));
  EXPECT_EQ(store.load_draft_revision_flow_state()->last_sync_reason, "fail-requeue");
  EXPECT_EQ(local_draft_task("task-1").local_status, "failed");
  ASSERT_EQ(model.requests().size(), 1u);

  clock.advance(9s);
  ASSERT_TRUE(round->process_once(engine_state, sink));
  EXPECT_EQ(model.requests().size(), 1u);
  EXPECT_EQ(platform.draft_task("task-1")->attempt_count, 1);

  clock.advance(1s);
  model.answer(ModelApi::ChatCompletions, "改好了");
  ASSERT_TRUE(round->process_once(engine_state, sink));
  EXPECT_EQ(model.requests().size(), 2u);
  EXPECT_EQ(platform.draft_task("task-1")->status, "completed");
}

// A failure report the platform refuses with 409 has the item's detail read: completed after a
// submit whose reply was lost, the item is completed and counted; completed when nothing was sent
// in this attempt, the platform's state is taken over and nothing is counted.
TEST_F(WorkRoundTest, ARefusedFailureReportLetsTheDetailDecide) {
  struct Case {
    bool draft;
    bool submit_sent;
  };
  const Case cases[] = {{false, true}, {true, true}, {false, false}, {true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.draft ? "draft" : "invitation") + (c.submit_sent ? " lost reply" : " no submit"));
    ASSERT_TRUE(store.save_invitation_answer_flow_state({}));
    ASSERT_TRUE(store.save_draft_revision_flow_state({}));
    engine_state = {};
    const std::string id = std::string(c.draft ? "task-" : "inv-") + (c.submit_sent ? "sent" : "unsent");
    const std::string base = c.draft ? "/draft-tasks/" : "/invitations/";
    if (c.draft) {
      seed_draft_task({.id = id});
    } else {
      seed_invitation({.id = id});
    }
    int detail_reads = 0;
    platform.set_fault_hook([&, id, base](const RecordedRequest& request) -> std::optional<Fault> {
      if (request.path == base + id + (c.draft ? "/submit" : "/answer")) return Fault::drop();
      // The read that would confirm the lost reply fails too; the report is refused, and the
      // read after the refusal goes through.
      if (c.submit_sent && request.method == "GET" && request.path == base + id && ++detail_reads == 2) {
        return Fault::answer(Reply::json(502, kestro::testing::envelope_error("网关错误")));
      }
      if (request.path == base + id + "/fail" && !c.submit_sent) {
        auto complete = [](auto& item) { item.status = "completed"; };
        if (c.draft) {
          platform.update_draft_task(id, complete);
        } else {
          platform.update_invitation(id, complete);
        }
      }
      return std::nullopt;
    });
    model.answer(ModelApi::ChatCompletions, "模型的回答");
    if (!c.submit_sent) {
      model.reply(
          ModelApi::ChatCompletions,
          kestro::testing::Reply::json(500, kestro::testing::model_error_body(ModelApi::ChatCompletions, 500, "x")));
    }
    const auto results_before = c.draft ? platform.draft_results().size() : platform.answers().size();
    auto round = make_round();
    auto done = round->process_once(engine_state, sink);
    ASSERT_TRUE(done) << done.error();
    platform.set_fault_hook(nullptr);

    EXPECT_TRUE(platform.failure_reports().empty());
    const auto results = c.draft ? platform.draft_results().size() : platform.answers().size();
    EXPECT_EQ(results - results_before, c.submit_sent ? 1u : 0u);
    const std::uint64_t counted = c.submit_sent ? 1u : 0u;
    if (c.draft) {
      EXPECT_EQ(engine_state.draft_task_completed_count, counted);
      EXPECT_EQ(store.load_draft_revision_flow_state()->metrics.completed_count, counted);
    } else {
      EXPECT_EQ(engine_state.invitation_completed_count, counted);
      auto flow = *store.load_invitation_answer_flow_state();
      EXPECT_EQ(flow.metrics.completed_count, counted);
      EXPECT_EQ(flow.metrics.reconcile_count, 1u - counted);
      EXPECT_EQ(local_invitation(id).local_status, c.submit_sent ? "completed" : "failed");
      EXPECT_EQ(local_invitation(id).status, "completed");
    }
  }
}

TEST_F(WorkRoundTest, AFailedListLeavesTheFlowAsItWas) {
  seed_invitation({.id = "inv-1"});
  auto before = *store.load_invitation_answer_flow_state();
  platform.fault_next("GET", "/invitations", Fault::answer(Reply::text(200, "<html>")));
  auto round = make_round();
  auto synced = round->sync_invitation_pending("sse:invitation");
  ASSERT_FALSE(synced);
  EXPECT_EQ(synced.error(), "同步邀请失败: error decoding response body");
  EXPECT_EQ(*store.load_invitation_answer_flow_state(), before);
  platform.fail_next("GET", "/draft-tasks", 500, 1, "维护中");
  EXPECT_EQ(round->sync_draft_pending("x").error(), "维护中");
}

TEST_F(WorkRoundTest, ARunningCooldownHoldsInvitationsBackUntilItEndsButNotDrafts) {
  seed_invitation({.id = "inv-1"});
  seed_invitation({.id = "inv-2"});
  seed_draft_task({.id = "task-1"});
  using kestro::testing::model_answer_body;
  using kestro::testing::model_error_body;
  model.reply(ModelApi::ChatCompletions,
              std::vector<Reply>{Reply::json(429, model_error_body(ModelApi::ChatCompletions, 429, "Rate limit")),
                                 Reply::json(200, model_answer_body(ModelApi::ChatCompletions, "回答"))});
  auto claims = [&] {
    std::vector<std::string> out;
    for (const auto& line : platform_lines()) {
      if (line.ends_with("/claim") && line.find("/invitations/") != std::string::npos) out.push_back(line);
    }
    return out;
  };
  auto round = make_round();
  // inv-1 meets the rate limit (15 s of cool-down); the draft task is still worked on.
  ASSERT_TRUE(round->process_until_idle_and_log(engine_state, sink));
  EXPECT_EQ(claims(), std::vector<std::string>{"POST /invitations/inv-1/claim"});
  EXPECT_EQ(model.requests().size(), 2u);
  EXPECT_EQ(engine_state.draft_task_completed_count, 1u);
  EXPECT_EQ(local_invitation("inv-2").local_status, "queued");
  ASSERT_TRUE(store.load_invitation_answer_flow_state()->cooldown_until);

  clock.advance(14s);
  ASSERT_TRUE(round->process_until_idle_and_log(engine_state, sink));
  EXPECT_EQ(claims().size(), 1u);  // no claim, no detail, no model call
  EXPECT_EQ(model.requests().size(), 2u);

  clock.advance(2s);  // past the end: work resumes by itself
  ASSERT_TRUE(round->process_until_idle_and_log(engine_state, sink));
  EXPECT_EQ(platform.answers().size(), 2u);
  EXPECT_EQ(local_invitation("inv-1").local_status, "completed");
  EXPECT_EQ(local_invitation("inv-2").local_status, "completed");
  EXPECT_EQ(store.load_invitation_answer_flow_state()->cooldown_until, std::nullopt);
}

}  // namespace
}  // namespace kestro::core::testing
