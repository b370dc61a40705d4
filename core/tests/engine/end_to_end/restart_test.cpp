// The whole engine killed mid-item and started again on the same profile: the next run finishes
// what the killed one left in flight, from the platform's state, and nothing is submitted twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/tests/engine/engine_run/engine_on_thread.hpp"
#include "core/tests/engine/road_support/processing_fixture.hpp"
#include "engine/engine_run.hpp"
#include "profile/sign_in_file.hpp"

namespace kestro::core::testing {
namespace {

using namespace std::chrono_literals;

class Restart : public EngineOnThread<ProcessingFixture> {
 protected:
  Restart() {
    auto catalog = ModelCatalog::from_configs({model_config()});
    EXPECT_TRUE(catalog && FileModelCatalogStore(paths).save(*catalog));
    engine_clock = &clock;
  }
  ~Restart() override {
    if (engine) stop();
  }

  // A fresh engine and session over the same profile, as a restarted app has.
  void start() {
    shutdown = EngineShutdown();
    session = std::make_shared<PlatformSession>(std::string(kPlatformClientId), auth_store);
    EngineOnThread::start({.api_base_url = platform.base_url(),
                           .tick_interval = 50ms,
                           .reconnect_initial_delay = 50ms,
                           .reconnect_max_delay = 200ms,
                           .model_timeout = 5s});
    ++stream_connections_;  // streams refused to a killed run are not counted
    ASSERT_TRUE(platform.wait_for_stream_connections(stream_connections_, 10s));
  }
  void stop() {
    stop_and_join();
    if (result && !*result) ADD_FAILURE() << result->error();
    engine.reset();
  }

  // From the request to `path` on the run is as good as killed: the profile's state file is what it
  // was at that moment (the run waits for this reply, so it writes nothing meanwhile), the request
  // meets `fault`, and the platform changes nothing for any later request of the run.
  void kill_at(std::string path, Fault fault) {
    killed_ = false;
    platform.set_fault_hook([this, path, fault](const RecordedRequest& request) -> std::optional<Fault> {
      if (killed_) return Fault::answer(Reply::json(503, kestro::testing::envelope_error("进程已结束")));
      if (request.path != path) return std::nullopt;
      std::ifstream file(state_path(), std::ios::binary);
      left_behind_.assign(std::istreambuf_iterator<char>(file), {});
      killed_ = true;
      return fault;
    });
  }
  // Stops the killed run and puts back the state file as the kill left it.
  void bury_killed_run() {
    ASSERT_TRUE(eventually([&] { return killed_.load(); }));
    stop();
    platform.set_fault_hook(nullptr);
    std::ofstream(state_path(), std::ios::binary | std::ios::trunc) << left_behind_;
  }

  std::filesystem::path state_path() const { return paths.data_dir / "engine_state.json"; }
  std::optional<std::pair<std::string, std::optional<std::string>>> local(bool draft, const std::string& id) const {
    auto find = [&](const auto& items) -> std::optional<std::pair<std::string, std::optional<std::string>>> {
      for (const auto& item : items) {
        if (item.id == id) return std::pair{item.local_status, item.next_retry_at};
      }
      return std::nullopt;
    };
    if (draft) {
      auto flow = store.load_draft_revision_flow_state();
      return flow ? find(flow->items) : std::nullopt;
    }
    auto flow = store.load_invitation_answer_flow_state();
    return flow ? find(flow->items) : std::nullopt;
  }
  std::size_t lines(const std::string& line) const {
    auto all = platform.request_lines(false);
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
  }
  std::uint64_t completed_count() const {
    auto state = FileEngineStateStore(state_path()).load();
    return state->invitation_completed_count + state->draft_task_completed_count;
  }

  std::size_t stream_connections_ = 0;
  std::atomic<bool> killed_ = false;
  std::string left_behind_;
};

TEST_F(Restart, WhatAKilledRunLeftInFlightIsFinishedOnceByTheNext) {
  struct Case {
    const char* id;
    bool draft;
    const char* killed_at;  // the request during which the run dies
    Fault fault;            // what that request meets
    const char* left_as;
    bool claim_held;  // the platform still shows the dead run's claim
  };
  const Case cases[] = {
      // The answer reached the platform; only its reply was lost.
      {"inv-sent", false, "answer", Fault::drop(), "submitting", false},
      // Killed while loading the detail for the model call: the claim stays until it runs out.
      {"inv-held", false, "", Fault::answer(Reply::dropped()), "generating", true},
      {"task-sent", true, "submit", Fault::drop(), "submitting", false},
      {"task-held", true, "claim", Fault::drop(), "claiming", true},
  };
  std::int64_t version = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string id = c.id;
    const std::string base = c.draft ? "/draft-tasks/" : "/invitations/";
    const std::string submit_line = "POST " + base + id + (c.draft ? "/submit" : "/answer");
    const auto counted_before = completed_count();
    const auto expiry = clock.now() + 60s;
    platform.set_claim_expiry(time::format_rfc3339(expiry));
    if (c.draft) {
      platform.add_draft_task({.id = id, .draft_id = "draft-" + id});
    } else {
      platform.add_invitation({.id = id});
    }

    start();
    kill_at(base + id + (std::string(c.killed_at).empty() ? "" : "/" + std::string(c.killed_at)), c.fault);
    ++version;
    if (c.draft) {
      platform.push_event("draft_task", {{"epoch", "e1"}, {"draft_task_version", version}});
    } else {
      platform.push_event("invitation", {{"epoch", "e1"}, {"invitation_version", version}});
    }
    bury_killed_run();
    ASSERT_EQ(local(c.draft, id).value().first, c.left_as);

    // The next run: nothing new on the platform, so no event and no sync.
    start();
    if (c.claim_held) {
      ASSERT_TRUE(eventually([&] { return local(c.draft, id)->first == "failed"; }));
      EXPECT_EQ(local(c.draft, id)->second, time::format_rfc3339(expiry));
      std::this_thread::sleep_for(200ms);  // a few ticks: the claim still holds
      EXPECT_EQ(lines(submit_line), 0u);
      platform.lapse_claims();
      clock.advance(61s);
    }
    ASSERT_TRUE(eventually([&] {
      auto item = c.draft ? platform.draft_task(id)->status : platform.invitation(id)->status;
      auto mine = local(c.draft, id);
      return item == "completed" && (!mine || mine->first == "completed");
    }));
    ASSERT_TRUE(eventually([&] { return completed_count() == counted_before + 1; }));
    stop();

    auto submissions = c.draft ? platform.draft_results() : platform.answers();
    EXPECT_EQ(std::count_if(submissions.begin(), submissions.end(), [&](const auto& s) { return s.item_id == id; }), 1);
    EXPECT_EQ(lines(submit_line), 1u);
    EXPECT_TRUE(platform.failure_reports().empty());
  }
}

}  // namespace
}  // namespace kestro::core::testing
