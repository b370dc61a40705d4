// The whole engine on a thread against the fake platform and a fake model provider: the stream's
// events lead to syncs, claims, model calls and submits; faults on the way; stopping. Short tick
// and reconnect delays stand in for the 2 s ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/engine/engine_run/engine_on_thread.hpp"
#include "core/tests/engine/road_support/processing_fixture.hpp"
#include "engine/engine_run.hpp"
#include "profile/sign_in_file.hpp"

namespace kestro::core::testing {
namespace {

using namespace std::chrono_literals;

// Runs the engine on its own thread against the fake servers. A test sets up its faults and model
// replies, calls start(), adds items and pushes events, polls with eventually(), and calls stop()
// before it checks totals that must no longer change.
class EndToEnd : public EngineOnThread<ProcessingFixture> {
 protected:
  EndToEnd() {
    // Saved while the fixture is built, so the model is in the profile before any test starts the
    // engine. EXPECT is used because gtest's ASSERT macros cannot be used in a constructor.
    auto catalog = ModelCatalog::from_configs({model_config()});
    EXPECT_TRUE(catalog && FileModelCatalogStore(paths).save(*catalog));
  }

  void start() {
    EngineOnThread::start({.api_base_url = platform.base_url(),
                           .tick_interval = 100ms,
                           .reconnect_initial_delay = 50ms,
                           .reconnect_max_delay = 200ms,
                           .model_timeout = 5s});
    // Waits for the open stream so that events pushed after start() have a listener.
    ASSERT_TRUE(eventually([&] { return platform.open_stream_count() == 1; }));
  }
  Clock::duration stop() {
    auto took = stop_and_join();
    // The run must have left a result, and a successful one. The text is read only when there is a
    // result holding an error; a missing result prints nothing.
    EXPECT_TRUE(result && *result) << (result && !*result ? result->error() : "");
    return took;
  }
  bool invitation_is(const std::string& id, const std::string& status) {
    auto item = platform.invitation(id);
    return item && item->status == status;
  }
  // Uses the engine's own profile directory, so it returns the stored id that the idempotency keys
  // are built from. The prefix matters only when no id is stored yet.
  std::string device_id() const { return *ProfileStateStore(paths).get_or_create_device_id("desktop"); }
  // Absent both when the state cannot be loaded and when the item is not in it, so polling callers
  // simply try again in either case.
  std::optional<InvitationAnswerTaskItem> local_invitation(const std::string& id) {
    auto flow = FileRuntimeStateStore(paths).load_invitation_answer_flow_state();
    if (!flow) return std::nullopt;
    for (auto& item : flow->items) {
      if (item.id == id) return item;
    }
    return std::nullopt;
  }
  // Counts lines equal to the whole text, query string included.
  std::size_t count_lines(std::string_view line) const {
    auto lines = platform.request_lines(false);
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }
};

TEST_F(EndToEnd, AnInvitationEventLeadsToOneAnswerWithTheItemsKey) {
  start();
  // Added before the event is pushed, because the event carries only an epoch and a version; the
  // engine has to fetch the item itself.
  platform.add_invitation({.id = "inv-1", .question_title = "标题", .agent_name = "小助手"});
  platform.push_event("invitation", {{"epoch", "e1"}, {"invitation_version", 1}});
  ASSERT_TRUE(eventually([&] { return invitation_is("inv-1", "completed"); }));
  // A second wait is needed because the platform and the local state file reach "completed"
  // separately; stopping after the first could leave the local item unchecked.
  ASSERT_TRUE(eventually([&] {
    auto item = local_invitation("inv-1");
    return item && item->local_status == "completed";
  }));
  // Nothing is in progress any more, so the stop has no model call to wait for and must be quick.
  EXPECT_LT(stop(), 1s);

  auto answers = platform.answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].content, "模型的回答");
  EXPECT_EQ(answers[0].idempotency_key, "invitation-answer:inv-1:" + device_id());
  EXPECT_EQ(count_lines("POST /invitations/inv-1/claim"), 1u);
  EXPECT_TRUE(logged("收到 SSE 事件：invitation，开始同步邀请任务"));
  EXPECT_TRUE(logged("开始处理邀请：小助手 / 标题"));
  EXPECT_EQ(logs.back(), "执行引擎已停止");
  auto flow = FileRuntimeStateStore(paths).load_invitation_answer_flow_state();
  ASSERT_TRUE(flow);
  // The saved cursor is the pushed event's own epoch and version, "e1" and 1.
  EXPECT_EQ(flow->processed_event_epoch, "e1");
  EXPECT_EQ(flow->processed_invitation_version, 1u);
  EXPECT_EQ(flow->phase, "stopped");
  auto state = FileEngineStateStore(paths.data_dir / "engine_state.json").load();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->phase, "stopped");
  EXPECT_EQ(state->invitation_completed_count, 1u);
  auto beats = platform.heartbeats();
  // Exactly two heartbeats are expected: the first has `zedera` set, and the last, after the stop,
  // has it cleared.
  ASSERT_EQ(beats.size(), 2u);
  EXPECT_TRUE(beats.front().zedera);
  EXPECT_FALSE(beats.back().zedera);
}

TEST_F(EndToEnd, ADraftTaskIsRegeneratedThenRevisedFromFeedback) {
  start();
  platform.add_draft_task({.id = "task-1", .type = "regenerate"});
  platform.push_event("draft_task", {{"epoch", "e1"}, {"draft_task_version", 1}});
  ASSERT_TRUE(eventually([&] { return platform.draft_results().size() == 1; }));
  // Added only once task-1 has its result, which fixes the order of the results and model calls
  // checked below. Its event stays in epoch "e1" and raises the version from 1 to 2.
  platform.add_draft_task({.id = "task-2",
                           .type = "feedback",
                           .input_content = "请更简洁",
                           .message_history = {{"user", "text", "写一个回答"}, {"assistant", "text", "当前草稿"}}});
  platform.push_event("draft_task", {{"epoch", "e1"}, {"draft_task_version", 2}});
  ASSERT_TRUE(eventually([&] { return platform.draft_results().size() == 2; }));
  stop();
  auto results = platform.draft_results();
  EXPECT_EQ(results[0].idempotency_key, "draft-task:task-1:" + device_id());
  EXPECT_EQ(results[1].idempotency_key, "draft-task:task-2:" + device_id());
  // The feedback call carried the user's feedback as its last message.
  auto calls = model.requests();
  ASSERT_EQ(calls.size(), 2u);
  auto body = nlohmann::json::parse(calls[1].body);
  EXPECT_EQ(body.at("messages").back().at("content"), "请更简洁");
}

TEST_F(EndToEnd, AClaimTakenByAnotherDeviceIsNotAnswered) {
  // Another device wins the claim: the platform answers 409 and no longer lists the item.
  platform.set_fault_hook([this](const RecordedRequest& request) -> std::optional<Fault> {
    // Returning no fault lets other requests through to the platform's normal handling.
    if (request.path != "/invitations/inv-1/claim") return std::nullopt;
    // The item changes hands before the 409 goes out, so any sync the engine starts on that reply
    // already sees it as taken.
    platform.update_invitation("inv-1", [](FakeInvitation& item) {
      item.status = "processing";
      item.claimed_by = "desktop-other";
    });
    return Fault::answer(Reply::json(409, kestro::testing::envelope_error("已被其他设备认领")));
  });
  start();
  platform.add_invitation({.id = "inv-1"});
  platform.push_event("invitation", {{"epoch", "e1"}, {"invitation_version", 1}});
  ASSERT_TRUE(eventually([&] { return count_lines("POST /invitations/inv-1/claim") >= 1; }));
  // That something does not happen cannot be polled for. 300 ms covers about three 100 ms ticks,
  // enough for a repeated claim or a model call to show up.
  std::this_thread::sleep_for(300ms);
  stop();
  EXPECT_TRUE(platform.answers().empty());
  EXPECT_TRUE(model.requests().empty());
  EXPECT_EQ(count_lines("POST /invitations/inv-1/claim"), 1u);
  EXPECT_TRUE(logged("处理邀请 inv-1 需要同步: 邀请已被其他设备接管"));
}

TEST_F(EndToEnd, ALostAnswerReplyIsConfirmedFromTheDetail) {
  // The platform handles the answer and only its reply is lost. The engine must find that out from
  // the detail: one stored answer and one POST below show that it did not send the answer again.
  platform.drop_next_reply("POST", "/invitations/*/answer");
  start();
  platform.add_invitation({.id = "inv-1"});
  platform.push_event("invitation", {{"epoch", "e1"}, {"invitation_version", 1}});
  ASSERT_TRUE(eventually([&] {
    auto item = local_invitation("inv-1");
    return item && item->local_status == "completed";
  }));
  stop();
  EXPECT_EQ(platform.answers().size(), 1u);
  EXPECT_EQ(count_lines("POST /invitations/inv-1/answer"), 1u);
}

TEST_F(EndToEnd, DroppedAndRefusedStreamsReconnectAndExpiredTokensAreRefreshed) {
  start();
  // Set before the streams are closed, so that the first reconnect meets the 503.
  platform.refuse_streams(Reply::text(503, ""), 1);
  platform.close_streams();
  // Three connections: the one from start(), the refused one and the one that succeeds after it.
  ASSERT_TRUE(platform.wait_for_stream_connections(3, 10s));
  ASSERT_TRUE(eventually([&] { return platform.open_stream_count() == 1; }));
  // Every token dies: the next claim's 401 is answered by one refresh and the same claim again.
  platform.expire_access_tokens();
  // The base for the counts below: one refresh for the claim makes it +1, the reopened stream
  // makes it +2.
  auto refreshes = platform.refresh_count();
  platform.add_invitation({.id = "inv-1"});
  platform.push_event("invitation", {{"epoch", "e1"}, {"invitation_version", 1}});
  ASSERT_TRUE(eventually([&] { return invitation_is("inv-1", "completed"); }));
  EXPECT_EQ(platform.refresh_count(), refreshes + 1);
  // The stream's own 401 after it drops: one more refresh, then it is open again.
  platform.expire_access_tokens();
  platform.close_streams();
  // Both conditions are checked in one poll because the refresh is counted before the stream is
  // open again.
  ASSERT_TRUE(
      eventually([&] { return platform.refresh_count() == refreshes + 2 && platform.open_stream_count() == 1; }));
  stop();
  // The claim sent again after the refresh still led to a single answer.
  EXPECT_EQ(platform.answers().size(), 1u);
}

TEST_F(EndToEnd, AStopDuringASlowModelCallReturnsOnceTheItemIsDone) {
  auto slow = Reply::json(200, kestro::testing::model_answer_body(ModelApi::ChatCompletions, "慢的回答"));
  // Long enough for the stop to arrive while the call is still running.
  slow.delay = 400ms;
  model.reply(ModelApi::ChatCompletions, slow);
  start();
  platform.add_invitation({.id = "inv-1"});
  platform.push_event("invitation", {{"epoch", "e1"}, {"invitation_version", 1}});
  // Waits until the model has received the request; an earlier stop could come before the call
  // began and test something else.
  ASSERT_TRUE(model.server().wait_for_requests(1, 10s));
  stop();
  // Checked without polling: stop() has joined the engine's thread, so the item must already be
  // done.
  EXPECT_TRUE(invitation_is("inv-1", "completed"));
  auto item = local_invitation("inv-1");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->local_status, "completed");
}

TEST_F(EndToEnd, EventsWithoutACursorAreCoalesced) {
  start();
  // The start-up "ready" of a fresh stream is the first sync; more within 5 s are coalesced.
  platform.push_event("ready", nlohmann::json::object());
  // The first sync has to be seen before the extra events go out, otherwise they could be merged
  // into it and the test would prove less.
  ASSERT_TRUE(eventually([&] { return count_lines("GET /invitations?status=pending&limit=20") >= 1; }));
  // These three follow at once, well inside the 5 s, and have no epoch or version that could mark
  // them as new.
  for (int i = 0; i < 3; ++i) platform.push_event("ready", nlohmann::json::object());
  std::this_thread::sleep_for(300ms);
  stop();
  // Each list was fetched once for four "ready" events; a sync per event would have made it four.
  EXPECT_EQ(count_lines("GET /invitations?status=pending&limit=20"), 1u);
  EXPECT_EQ(count_lines("GET /draft-tasks?status=pending&limit=20"), 1u);
}

}  // namespace
}  // namespace kestro::core::testing
