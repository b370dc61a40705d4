#pragma once
// A fixture mix-in that runs an AgentEngine on a thread of its own over the fixture's profile and
// fake platform, records its events and log lines, and always stops and joins it, even after a
// failed assertion.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_run.hpp"
#include "profile/json_state_file.hpp"

namespace kestro::core::testing {

template <class Base>
class EngineOnThread : public Base {
 protected:
  using Clock = std::chrono::steady_clock;

  ~EngineOnThread() override {
    shutdown.stop();
    if (runner.joinable()) runner.join();
    std::lock_guard guard(mutex);
    if (::testing::Test::HasFailure()) {
      for (auto& line : logs) std::cerr << "log: " << line << "\n";
    }
  }

  std::unique_ptr<AgentEngine> make_engine(AgentEngineConfig config, std::shared_ptr<EngineWork> work = nullptr) {
    AgentEngineCallbacks callbacks{[this](AgentEngineEvent event) {
      if (on_event) on_event(event);
      std::lock_guard guard(mutex);
      events.push_back(std::move(event));
    }};
    return std::make_unique<AgentEngine>(this->paths, this->session, std::move(config), callbacks, std::move(work),
                                         *engine_clock);
  }
  EngineLogSink sink() {
    return [this](EngineLogEntry entry) {
      std::lock_guard guard(mutex);
      logs.push_back(entry.message);
    };
  }
  // Starts a run on its own thread; `result` is set when it returns.
  void start(AgentEngineConfig config, std::shared_ptr<EngineWork> work = nullptr) {
    engine = make_engine(std::move(config), std::move(work));
    runner = std::jthread([this] {
      result = engine->run_until_stopped(shutdown, sink());
      ended_at = Clock::now();
    });
  }
  // Stops the run and waits for it; how long the run took to return after the stop.
  Clock::duration stop_and_join() {
    auto stopped_at = Clock::now();
    shutdown.stop();
    runner.join();
    return ended_at - stopped_at;
  }
  template <class Pred>
  bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto until = Clock::now() + limit;
    while (!pred()) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  bool logged(std::string_view line) {
    std::lock_guard guard(mutex);
    return std::find(logs.begin(), logs.end(), line) != logs.end();
  }
  std::size_t log_count(std::string_view line) {
    std::lock_guard guard(mutex);
    return static_cast<std::size_t>(std::count(logs.begin(), logs.end(), line));
  }
  std::vector<bool> heartbeats() const {
    std::vector<bool> values;
    for (auto& beat : this->platform.heartbeats()) values.push_back(beat.zedera);
    return values;
  }
  // The states of one kind (InvitationFlowChanged, ...) the window was shown, in order.
  template <class Changed>
  auto shown_states() {
    std::lock_guard guard(mutex);
    std::vector<decltype(Changed::state)> shown;
    for (const auto& event : events) {
      if (const auto* changed = std::get_if<Changed>(&event)) shown.push_back(changed->state);
    }
    return shown;
  }
  nlohmann::json state_file() const {
    auto object = read_json_object_file(this->paths.data_dir / "engine_state.json");
    return object ? nlohmann::json(*object) : nlohmann::json();
  }

  // The engine's clock (set before the start) and a look at each event on the engine's thread.
  const time::TimeSource* engine_clock = &time::system_time();
  std::function<void(const AgentEngineEvent&)> on_event;
  EngineShutdown shutdown;
  std::unique_ptr<AgentEngine> engine;
  std::jthread runner;
  std::optional<tl::expected<void, std::string>> result;
  Clock::time_point ended_at;
  std::mutex mutex;
  std::vector<AgentEngineEvent> events;
  std::vector<std::string> logs;
};

}  // namespace kestro::core::testing
