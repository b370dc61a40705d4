// The engine's own loop against the fake platform on loopback: the CPU time of a quiet engine (a
// stream that stays open, a work tick every 2 s whose round finds nothing due) and the latency
// from an event written by the fake platform to the sync it starts on the engine thread.
// Figures are printed, not asserted. Options: --quiet-seconds=N (default 60), --events=N (200).
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/draft_processor.hpp"
#include "engine/engine_run.hpp"
#include "engine/invitation_processor.hpp"
#include "profile/sign_in_file.hpp"
#include "tests/support/fake_platform.hpp"
#include "tests/support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
using namespace kestro::core;
using Clock = std::chrono::steady_clock;

double thread_cpu_seconds() {
  timespec at{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &at);
  return static_cast<double>(at.tv_sec) + static_cast<double>(at.tv_nsec) / 1e9;
}
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A round that finds nothing due does what the engine's round then does with the files: takes
// nothing from either flow (each saved once) and saves the engine state. Syncs are timed only.
class QuietWork final : public EngineWork {
 public:
  explicit QuietWork(const ProfilePaths& paths)
      : flows_(paths.data_dir / kEngineStateFileName), engine_state_(paths.data_dir / kEngineStateFileName) {}

  tl::expected<void, std::string> process_until_idle_and_log(EngineState& state, const EngineLogSink&,
                                                             std::stop_token) override {
    auto now = kestro::time::system_time().now();
    if (auto taken = InvitationProcessor<FileRuntimeStateStore>{flows_}.process_next_item(now); !taken) {
      return tl::unexpected(taken.error());
    }
    if (auto taken = DraftProcessor<FileRuntimeStateStore>{flows_}.process_next_item(now); !taken) {
      return tl::unexpected(taken.error());
    }
    state.last_tick_at = kestro::time::format_rfc3339(now);
    return engine_state_.save(state);
  }
  tl::expected<void, std::string> sync_invitation_pending(std::string_view) override {
    std::lock_guard guard(mutex_);
    synced_.push_back(Clock::now());
    return {};
  }
  tl::expected<void, std::string> sync_draft_pending(std::string_view) override { return {}; }

  std::vector<Clock::time_point> synced() {
    std::lock_guard guard(mutex_);
    return synced_;
  }

 private:
  FileRuntimeStateStore flows_;
  FileEngineStateStore engine_state_;
  std::mutex mutex_;
  std::vector<Clock::time_point> synced_;
};

long option(int argc, char** argv, const std::string& name, long fallback) {
  const std::string prefix = "--" + name + "=";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.starts_with(prefix)) return std::stol(arg.substr(prefix.size()));
  }
  return fallback;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  const long quiet_seconds = option(argc, argv, "quiet-seconds", 60);
  const long event_count = option(argc, argv, "events", 200);

  kestro::testing::TempHome home;
  auto paths = *ProfilePaths::desktop();
  kestro::testing::FakePlatform platform;
  auto tokens = platform.issue_tokens();
  auto auth_store = std::make_shared<FileAuthStore>(paths);
  (void)auth_store->save_auth(AuthData{tokens.access_token, tokens.refresh_token,
                                       kestro::time::unix_seconds(kestro::time::system_time().now()) + 3600, "user-1",
                                       "li"});
  ModelConfig model;
  model.id = "m1";
  model.name = "m1";
  model.provider = "custom";
  model.api_type = "openai_completions";
  model.base_url = "http://127.0.0.1:9/v1";
  model.api_key = "sk-bench";
  model.model = "bench";
  model.is_default = true;
  (void)FileModelCatalogStore(paths).save(*ModelCatalog::from_configs({model}));

  auto session = std::make_shared<PlatformSession>(std::string(kPlatformClientId), auth_store);
  auto work = std::make_shared<QuietWork>(paths);
  AgentEngine engine(paths, session, AgentEngineConfig{.api_base_url = platform.base_url()}, {}, work);
  EngineShutdown shutdown;
  double engine_cpu = 0;
  std::jthread runner([&] {
    double start = thread_cpu_seconds();
    auto result = engine.run_until_stopped(shutdown, [](EngineLogEntry) {});
    engine_cpu = thread_cpu_seconds() - start;
    if (!result) std::fprintf(stderr, "run failed: %s\n", result.error().c_str());
  });
  while (platform.open_stream_count() == 0) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(500ms);  // start-up settles

  // Quiet engine.
  auto wall_start = Clock::now();
  double process_start = process_cpu_seconds();
  std::this_thread::sleep_for(std::chrono::seconds(quiet_seconds));
  double quiet_wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
  double quiet_process = process_cpu_seconds() - process_start;

  // Event to sync.
  std::vector<double> latencies_ms;
  for (long i = 0; i < event_count; ++i) {
    auto before = work->synced().size();
    auto written = Clock::now();
    platform.push_event("invitation", {{"epoch", "bench"}, {"invitation_version", i + 1}});
    while (work->synced().size() == before) std::this_thread::yield();
    latencies_ms.push_back(std::chrono::duration<double, std::milli>(work->synced().back() - written).count());
    std::this_thread::sleep_for(5ms);
  }
  shutdown.stop();
  runner.join();

  std::printf("== engine loop (fake platform on loopback, tick 2 s)\n");
  std::printf("quiet engine over %.1f s: whole process %.3f %% of a core (fake platform included)\n", quiet_wall,
              100.0 * quiet_process / quiet_wall);
  std::printf("engine thread CPU for the whole run: %.3f s\n", engine_cpu);
  std::printf("event written -> sync started, %ld events: median %.3f ms, p99 %.3f ms\n", event_count,
              percentile(latencies_ms, 0.5), percentile(latencies_ms, 0.99));
  std::printf("peak RSS: %ld KiB\n", peak_rss_kib());
  return 0;
}
