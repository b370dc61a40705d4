#pragma once
// An engine of the test's own for the engine host: it runs until it is stopped and can hold its last
// round open until the test releases it.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/desktop_engine_runtime.hpp"

namespace kestro::shell::testing {

constexpr auto kWait = std::chrono::seconds(10);

// Runs until stopped; with `hold_round` its last round goes on until the test releases it.
struct FakeEngine {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> api_base_urls;
  int running = 0;
  bool hold_round = false;
  bool round_released = false;
  bool round_done = false;
  std::optional<std::string> fail_with;
  std::function<void()> at_end;  // after the last round, before the run returns
  core::AgentEngineCallbacks callbacks;
  core::EngineLogSink log;

  tl::expected<void, std::string> run(const StartAgentEngineRequest& request, const core::EngineShutdown& shutdown,
                                      core::AgentEngineCallbacks given, core::EngineLogSink sink) {
    {
      std::scoped_lock lock(mutex);
      api_base_urls.push_back(request.api_base_url);
      callbacks = std::move(given);
      log = std::move(sink);
      ++running;
    }
    changed.notify_all();
    auto finish = [&](tl::expected<void, std::string> result) {
      std::scoped_lock lock(mutex);
      --running;
      changed.notify_all();
      return result;
    };
    if (fail_with) return finish(tl::unexpected(*fail_with));
    if (!shutdown.wait_for(kWait)) return finish(tl::unexpected(std::string("never stopped")));
    std::unique_lock lock(mutex);
    if (hold_round) changed.wait_for(lock, kWait, [&] { return round_released; });
    round_done = true;
    lock.unlock();
    if (at_end) at_end();
    return finish({});
  }

  bool wait_running(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kWait, [&] { return running == count; });
  }
  void release_round() {
    std::scoped_lock lock(mutex);
    round_released = true;
    changed.notify_all();
  }
  int starts() {
    std::scoped_lock lock(mutex);
    return static_cast<int>(api_base_urls.size());
  }
};

// The host's runner over `engine`, which it keeps alive for as long as a run may need it.
inline EngineRunner fake_engine_runner(std::shared_ptr<FakeEngine> engine) {
  return [engine = std::move(engine)](const core::ProfilePaths&, const StartAgentEngineRequest& request,
                                      const core::EngineShutdown& shutdown, core::AgentEngineCallbacks callbacks,
                                      core::EngineLogSink log) {
    return engine->run(request, shutdown, std::move(callbacks), std::move(log));
  };
}

}  // namespace kestro::shell::testing
