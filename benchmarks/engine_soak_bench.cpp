// Soak of the whole engine against the fake platform and a fake model on loopback, with faults on:
// 5 % of platform requests answered 500/503, 1 % of submit replies lost after the platform took
// them (at most two faults on the requests of one item), the stream dropped every 5 s, and 429 bursts from the model of
// two calls each. The engine's clock runs 30 times faster than the wall clock, so retry times and cool-downs pass
// quickly. Prints the counts; exits 1 when an item did not end completed, was submitted under two keys, or was
// submitted without this device's claim. Options: --invitations=N (1000), --drafts=N (100),
// --limit-seconds=N (170).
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

class FastClock final : public kestro::time::TimeSource {
 public:
  kestro::time::TimePoint now() const override {
    return start_ + std::chrono::duration_cast<std::chrono::nanoseconds>((Clock::now() - steady_start_) * 30);
  }

 private:
  kestro::time::TimePoint start_ = kestro::time::system_time().now();
  Clock::time_point steady_start_ = Clock::now();
};

long option(int argc, char** argv, const std::string& name, long fallback) {
  const std::string prefix = "--" + name + "=";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.starts_with(prefix)) return std::stol(arg.substr(prefix.size()));
  }
  return fallback;
}

// "/invitations/inv-1/claim" -> "/invitations/inv-1"; empty for requests about no one item.
std::string item_of(const std::string& path) {
  if (!path.starts_with("/invitations/") && !path.starts_with("/draft-tasks/")) return {};
  auto second = path.find('/', 1);
  if (second == std::string::npos) return {};
  auto third = path.find('/', second + 1);
  return third == std::string::npos ? path : path.substr(0, third);
}

bool is_submit(const RecordedRequest& request) {
  return request.method == "POST" && (request.path.ends_with("/answer") || request.path.ends_with("/submit"));
}

}  // namespace

int main(int argc, char** argv) {
  const long invitations = option(argc, argv, "invitations", 1000);
  const long drafts = option(argc, argv, "drafts", 100);
  const auto limit = std::chrono::seconds(option(argc, argv, "limit-seconds", 170));

  kestro::testing::TempHome home;
  auto paths = *ProfilePaths::desktop();
  kestro::testing::FakePlatform platform;
  kestro::testing::FakeModelProvider model;
  auto tokens = platform.issue_tokens();
  auto auth_store = std::make_shared<FileAuthStore>(paths);
  (void)auth_store->save_auth(AuthData{tokens.access_token, tokens.refresh_token,
                                       kestro::time::unix_seconds(kestro::time::system_time().now()) + 3600, "user-1",
                                       "li"});
  ModelConfig config;
  config.id = "m1";
  config.name = "m1";
  config.provider = "custom";
  config.api_type = "openai_completions";
  config.base_url = model.base_url();
  config.api_key = "sk-soak";
  config.model = "soak";
  config.is_default = true;
  (void)FileModelCatalogStore(paths).save(*ModelCatalog::from_configs({config}));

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

  std::mutex rng_mutex;
  std::mt19937 rng(20261231);
  std::map<std::string, int> injected;
  std::map<std::string, int> item_faults;
  platform.set_fault_hook([&](const RecordedRequest& request) -> std::optional<Fault> {
    if (request.path == "/token" || request.path == "/agents/events/stream") return std::nullopt;
    std::lock_guard guard(rng_mutex);
    double roll = std::uniform_real_distribution<double>(0, 1)(rng);
    // Faults never take more than two attempts of one item, as with the model's bursts: the
    // attempt limit would otherwise end a few items as failures by chance.
    auto item = item_of(request.path);
    if (!item.empty() && (roll < 0.01 || roll > 0.95) && ++item_faults[item] > 2) return std::nullopt;
    if (is_submit(request) && roll < 0.01) {
      ++injected["submit reply lost"];
      return Fault::drop();
    }
    if (roll > 0.95) {
      int status = roll > 0.975 ? 503 : 500;
      ++injected[std::to_string(status)];
      return Fault::answer(Reply::json(status, kestro::testing::envelope_error("服务暂时不可用")));
    }
    return std::nullopt;
  });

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
  std::printf("platform requests: %zu; model calls: %zu; stream drops: %d\n", platform.requests().size(),
              model.requests().size(), drops);
  for (auto& [status, count] : unfinished) std::printf("not completed, %s: %d\n", status.c_str(), count);
  for (auto& [kind, count] : injected) std::printf("injected %s: %d\n", kind.c_str(), count);
  for (auto& [level, count] : log_levels) std::printf("log lines %s: %d\n", level.c_str(), count);
  std::printf("%s\n", failures == 0 ? "soak passed" : "soak FAILED");
  return failures == 0 ? 0 : 1;
}
