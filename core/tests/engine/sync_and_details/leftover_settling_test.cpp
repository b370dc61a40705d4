// Items an earlier run left in flight, settled from their details against the fake platform: what
// each platform status leads to in both flows, what is counted, and a detail that cannot be read
// yet, tried again at the next tick.
#include <gtest/gtest.h>

#include "../road_support/processing_fixture.hpp"
#include "engine/leftover_settling.hpp"

namespace kestro::core::testing {
namespace {

using namespace std::chrono_literals;

class LeftoverSettlingTest : public ProcessingFixture {
 protected:
  LeftoverSettling settling() {
    return LeftoverSettling({store, engine_state_store, callbacks, clock, requests, platform.base_url()});
  }

  FileEngineStateStore engine_state_store{paths};
  AgentEngineCallbacks callbacks;
  EngineState engine_state;
  std::vector<EngineLogEntry> log;
  EngineLogSink sink = [this](EngineLogEntry entry) { log.push_back(std::move(entry)); };
};

TEST_F(LeftoverSettlingTest, ThePlatformsStatusDecides) {
  struct Case {
    const char* left_as;
    const char* platform;
    std::optional<std::chrono::seconds> claim_left;  // of a "processing" item
    const char* local_after;
    const char* status_after;
    std::optional<std::chrono::seconds> retry_in;
    bool counted;
  };
  const Case cases[] = {
      {"submitting", "completed", {}, "completed", "completed", {}, true},
      {"generating", "completed", {}, "failed", "completed", {}, false},
      {"claiming", "expired", {}, "failed", "expired", {}, false},
      {"submitting", "failed", {}, "failed", "failed", {}, false},
      {"generating", "cancelled", {}, "failed", "cancelled", {}, false},
      {"claiming", "pending", {}, "queued", "pending", {}, false},
      {"generating", "processing", 40s, "failed", "pending", 40s, false},
      {"submitting", "processing", {}, "failed", "pending", 15s, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    for (bool draft : {false, true}) {
      const auto id = std::string(draft ? "task-" : "inv-") + std::to_string(++n);
      SCOPED_TRACE(id + " " + c.left_as + "/" + c.platform);
      ASSERT_TRUE(store.save_invitation_answer_flow_state({}));
      ASSERT_TRUE(store.save_draft_revision_flow_state({}));
      engine_state = {};
      std::optional<std::string> claim_expires_at;
      if (c.claim_left) claim_expires_at = time::format_rfc3339(clock.now() + *c.claim_left);
      if (draft) {
        seed_draft_task({.id = id, .draft_id = "d-" + id}, c.left_as);
        platform.update_draft_task(id, [&](FakeDraftTask& task) {
          task.status = c.platform;
          task.claim_expires_at = claim_expires_at;
        });
      } else {
        seed_invitation({.id = id}, c.left_as);
        platform.update_invitation(id, [&](FakeInvitation& item) {
          item.status = c.platform;
          item.claim_expires_at = claim_expires_at;
        });
      }

      auto settle = settling();
      settle.at_connection(engine_state, sink);

      const auto item = draft ? local_draft_task(id).local_status : local_invitation(id).local_status;
      const auto status = draft ? local_draft_task(id).status : local_invitation(id).status;
      const auto retry = draft ? local_draft_task(id).next_retry_at : local_invitation(id).next_retry_at;
      EXPECT_EQ(item, c.local_after);
      EXPECT_EQ(status, c.status_after);
      EXPECT_EQ(retry, c.retry_in ? std::optional(time::format_rfc3339(clock.now() + *c.retry_in)) : std::nullopt);
      EXPECT_EQ(draft ? engine_state.draft_task_completed_count : engine_state.invitation_completed_count,
                c.counted ? 1u : 0u);
      if (c.counted) {  // saved at once
        auto saved = *FileEngineStateStore(paths).load();
        EXPECT_EQ(draft ? saved.draft_task_completed_count : saved.invitation_completed_count, 1u);
      }
      // Only a processable item can be taken up, and only once its time has come.
      const bool processable_later = draft ? draft_is_processable_item(local_draft_task(id), clock.now() + 60s)
                                           : invitation_is_processable_item(local_invitation(id), clock.now() + 60s);
      EXPECT_EQ(processable_later, std::string(c.status_after) == "pending");
    }
  }
  EXPECT_TRUE(platform.failure_reports().empty());
  for (const auto& line : platform_lines()) EXPECT_TRUE(line.starts_with("GET ")) << line;
}

TEST_F(LeftoverSettlingTest, ADetailThatCannotBeReadIsTriedAgainAtEachTick) {
  seed_invitation({.id = "inv-1"}, "generating");
  seed_draft_task({.id = "task-1"}, "claiming");
  seed_invitation({.id = "inv-2"}, "queued");  // not a leftover: never read
  platform.fail_next("GET", "/invitations/inv-1", 502, 2);
  auto settle = settling();

  settle.at_tick(engine_state, sink);  // nothing before the first connection
  EXPECT_TRUE(platform_lines().empty());

  settle.at_connection(engine_state, sink);
  EXPECT_EQ(local_invitation("inv-1").local_status, "generating");
  EXPECT_EQ(local_draft_task("task-1").local_status, "queued");
  EXPECT_EQ(log.back().level, EngineLogLevel::Warn);
  EXPECT_EQ(log.back().message, "核对上次运行遗留的邀请 inv-1 失败: 服务暂时不可用");

  settle.at_tick(engine_state, sink);
  EXPECT_EQ(local_invitation("inv-1").local_status, "generating");
  settle.at_connection(engine_state, sink);  // a reconnection notes nothing new
  EXPECT_EQ(local_invitation("inv-1").local_status, "queued");

  const auto reads = platform_lines().size();
  settle.at_tick(engine_state, sink);
  EXPECT_EQ(platform_lines().size(), reads);
  EXPECT_EQ(platform_lines(), (std::vector<std::string>{"GET /invitations/inv-1", "GET /draft-tasks/task-1",
                                                        "GET /invitations/inv-1", "GET /invitations/inv-1"}));
}

}  // namespace
}  // namespace kestro::core::testing
