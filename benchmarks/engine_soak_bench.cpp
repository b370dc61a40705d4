// Soak of the whole engine against the fake platform and a fake model on loopback, with faults on:
// 5 % of platform requests answered 500/503, 1 % of submit replies lost after the platform took
// them (at most two faults on the requests of one item), the stream dropped every 5 s, and 429
// bursts from the model of two calls each. The engine's clock runs 30 times faster than the wall
// clock, so retry times and cool-downs pass quickly. Claims that nobody used for 5 s expire, as the
// platform's do. Prints the counts; exits 1 when an item did not end completed, was submitted under
// two keys, or was submitted without this device's claim.
// Options: --invitations=N (1000), --drafts=N (100), --limit-seconds=N (170).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/soak_support.hpp"
#include "engine/engine_run.hpp"
#include "profile/sign_in_file.hpp"
#include "tests/support/fake_model_provider.hpp"
#include "tests/support/fake_platform.hpp"
#include "tests/support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
using namespace kestro::core;
using kestro::testing::Fault;
using kestro::testing::ModelApi;
using kestro::testing::RecordedRequest;
using kestro::testing::Reply;
using Clock = std::chrono::steady_clock;
using kestro::soak::is_submit;
using kestro::soak::option;

class FastClock final : public kestro::time::TimeSource {
 public:
  kestro::time::TimePoint now() const override {
    return start_ + std::chrono::duration_cast<std::chrono::nanoseconds>((Clock::now() - steady_start_) * 30);
  }

 private:
  kestro::time::TimePoint start_ = kestro::time::system_time().now();
  Clock::time_point steady_start_ = Clock::now();
};

}  // namespace

int main(int argc, char** argv) {
  const long invitations = option(argc, argv, "invitations", 1000);
  const long drafts = option(argc, argv, "drafts", 100);
  const auto limit = std::chrono::seconds(option(argc, argv, "limit-seconds", 170));

  kestro::testing::TempHome home;
  auto paths = *ProfilePaths::desktop();
  kestro::testing::FakePlatform platform;
  kestro::testing::FakeModelProvider model;
  kestro::soak::seed_profile(paths, platform, kestro::time::system_time().now(), 3600, model.base_url());
  auto auth_store = std::make_shared<FileAuthStore>(paths);

  // Model: bursts of two 429s now and then, otherwise an answer.
  const auto answer = Reply::json(200, kestro::testing::model_answer_body(ModelApi::ChatCompletions, "回答"));
  const auto limited =
      Reply::json(429, kestro::testing::model_error_body(ModelApi::ChatCompletions, 429, "rate limited"));
  std::vector<Reply> replies;
  for (long i = 0; i < invitations + drafts + 50; ++i) replies.push_back(i % 250 < 2 ? limited : answer);
  replies.push_back(answer);
  model.reply(ModelApi::ChatCompletions, replies);

  for (long i = 0; i < invitations; ++i) platform.add_invitation({.id = "inv-" + std::to_string(i)});
  for (long i = 0; i < drafts; ++i) platform.add_draft_task({.id = "task-" + std::to_string(i), .type = "regenerate"});

  auto faults = std::make_shared<kestro::soak::RandomPlatformFaults>(20261231, 0.05, 0.01);
  platform.set_fault_hook([faults](const RecordedRequest& request) { return (*faults)(request); });

  FastClock clock;
  AgentEngineConfig engine_config{.api_base_url = platform.base_url(),
                                  .tick_interval = 100ms,
                                  .reconnect_initial_delay = 100ms,
                                  .reconnect_max_delay = 1s,
                                  .model_timeout = 10s};
  auto session = std::make_shared<PlatformSession>(std::string(kPlatformClientId), auth_store);
  AgentEngine engine(paths, session, engine_config, {}, nullptr, clock);
  EngineShutdown shutdown;
  std::mutex log_mutex;
  std::map<std::string, int> log_levels;
  std::jthread runner([&] {
    auto result = engine.run_until_stopped(shutdown, [&](EngineLogEntry entry) {
      std::lock_guard guard(log_mutex);
      ++log_levels[std::string(engine_log_level_word(entry.level))];
    });
    if (!result) std::fprintf(stderr, "run failed: %s\n", result.error().c_str());
  });

  auto finished = [&] {
    for (long i = 0; i < invitations; ++i) {
      auto item = platform.invitation("inv-" + std::to_string(i));
      if (!item || item->status != "completed") return false;
    }
    for (long i = 0; i < drafts; ++i) {
      auto item = platform.draft_task("task-" + std::to_string(i));
      if (!item || item->status != "completed") return false;
    }
    return true;
  };
  // The platform returns an item whose claim nobody used to the pending list once the claim
  // expires (a failure report lost to a fault leaves the item claimed). The fake keeps claims for
  // good, so this loop expires those that saw no request for 5 s.
  kestro::soak::IdleItems idle_items;
  int expired = 0;
  auto expire_idle_claims = [&] {
    idle_items.look(platform);
    auto expire = [](auto& it) {
      it.status = "pending";
      it.claimed_by.reset();
    };
    for (long i = 0; i < invitations; ++i) {
      auto id = "inv-" + std::to_string(i);
      if (platform.invitation(id)->status != "processing" || !idle_items.idle("/invitations/" + id)) continue;
      platform.update_invitation(id, expire);
      ++expired;
    }
    for (long i = 0; i < drafts; ++i) {
      auto id = "task-" + std::to_string(i);
      if (platform.draft_task(id)->status != "processing" || !idle_items.idle("/draft-tasks/" + id)) continue;
      platform.update_draft_task(id, expire);
      ++expired;
    }
  };

  auto started = Clock::now();
  auto next_drop = started + 5s;
  int drops = 0;
  while (!finished() && Clock::now() - started < limit) {
    std::this_thread::sleep_for(200ms);
    // What the platform says on a fresh stream and now and then; the engine syncs on it.
    platform.push_event("ready", nlohmann::json::object());
    if (Clock::now() >= next_drop) {
      platform.close_streams();
      ++drops;
      expire_idle_claims();
      next_drop += 5s;
    }
  }
  double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  shutdown.stop();
  runner.join();

  // The checks.
  int failures = 0;
  long completed_invitations = 0, completed_drafts = 0;
  for (long i = 0; i < invitations; ++i) {
    auto item = platform.invitation("inv-" + std::to_string(i));
    completed_invitations += item && item->status == "completed";
  }
  for (long i = 0; i < drafts; ++i) {
    auto item = platform.draft_task("task-" + std::to_string(i));
    completed_drafts += item && item->status == "completed";
  }
  std::map<std::string, int> unfinished;  // platform status of items not completed
  for (long i = 0; i < invitations; ++i) {
    auto item = platform.invitation("inv-" + std::to_string(i));
    if (item && item->status != "completed") ++unfinished["invitation " + item->status];
  }
  for (long i = 0; i < drafts; ++i) {
    auto item = platform.draft_task("task-" + std::to_string(i));
    if (item && item->status != "completed") ++unfinished["draft task " + item->status];
  }
  std::map<std::string, std::set<std::string>> keys;  // item -> keys of accepted submits
  for (auto& answer_seen : platform.answers()) keys[answer_seen.item_id].insert(answer_seen.idempotency_key);
  for (auto& result : platform.draft_results()) keys[result.item_id].insert(result.idempotency_key);
  long two_keys = 0;
  long accepted = 0;
  for (auto& [item, item_keys] : keys) {
    two_keys += item_keys.size() > 1;
    accepted += 1;
  }
  // Every submit was preceded by a claim of the same item.
  std::set<std::string> claimed;
  long without_claim = 0, submits = 0;
  for (auto& request : platform.requests()) {
    auto path = request.path;
    if (request.method == "POST" && path.ends_with("/claim")) claimed.insert(path.substr(0, path.size() - 6));
    if (is_submit(request)) {
      ++submits;
      auto item = path.substr(0, path.rfind('/'));
      without_claim += !claimed.contains(item);
    }
  }
  failures += completed_invitations != invitations || completed_drafts != drafts || two_keys != 0 || without_claim != 0;

  std::printf("== engine soak (%.1f s wall, engine clock x30)\n", elapsed);
  std::printf("invitations completed on the platform: %ld / %ld\n", completed_invitations, invitations);
  std::printf("draft tasks completed on the platform: %ld / %ld\n", completed_drafts, drafts);
  std::printf("items with an accepted submit: %ld; under two keys: %ld\n", accepted, two_keys);
  std::printf("submit requests: %ld; without a claim before them: %ld\n", submits, without_claim);
  std::printf("platform requests: %zu; model calls: %zu; stream drops: %d; idle claims expired: %d\n",
              platform.requests().size(), model.requests().size(), drops, expired);
  for (auto& [status, count] : unfinished) std::printf("not completed, %s: %d\n", status.c_str(), count);
  for (auto& [kind, count] : faults->injected()) std::printf("injected %s: %d\n", kind.c_str(), count);
  for (auto& [level, count] : log_levels) std::printf("log lines %s: %d\n", level.c_str(), count);
  std::printf("%s\n", failures == 0 ? "soak passed" : "soak FAILED");
  return failures == 0 ? 0 : 1;
}
