#pragma once
// The shell's engine host: at most one agent engine, serving both flows, on a thread of its own.
// Either start command starts it; a stop signals it and blocks until its thread has finished the
// engine's stop sequence. Each start that finds no engine running takes the next generation, and only
// the engine task of the current generation can return the host to idle, so a late end of an older
// task never clears a newer engine.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "engine/engine_callbacks.hpp"
#include "engine/engine_run.hpp"
#include "engine/engine_shutdown.hpp"
#include "platform/desktop/app.hpp"
#include "platform/json/record.hpp"
#include "profile/profile_paths.hpp"

namespace kestro::shell {

inline constexpr std::string_view kEngineHostPoisonedText = "桌面执行引擎状态锁已损坏";
// How long the exit waits for a running engine's stop sequence before leaving it behind.
inline constexpr std::chrono::milliseconds kEngineExitGrace{5000};

struct StartAgentEngineRequest {
  std::string api_base_url;
};

inline const auto& json_schema(const StartAgentEngineRequest*) {
  namespace j = kestro::json;
  static const auto schema = j::record<StartAgentEngineRequest>(
      "StartAgentEngineRequest", j::required("api_base_url", &StartAgentEngineRequest::api_base_url));
  return schema;
}

// One engine run until `shutdown` is stopped: success once it has stopped, or the error that ended
// it. Called on the engine's thread; it reports through `callbacks` and `log`.
using EngineRunner = std::function<tl::expected<void, std::string>(
    const core::ProfilePaths& paths, const StartAgentEngineRequest& request, const core::EngineShutdown& shutdown,
    core::AgentEngineCallbacks callbacks, core::EngineLogSink log)>;

// The engine's settings from a start request: the mode "desktop" and a work tick of 2 seconds.
core::AgentEngineConfig desktop_engine_config(const StartAgentEngineRequest& request);
// An agent engine over the profile's files and its own session on the profile's auth.json.
tl::expected<void, std::string> run_agent_engine(const core::ProfilePaths& paths, core::AgentEngineConfig config,
                                                 const core::EngineShutdown& shutdown,
                                                 core::AgentEngineCallbacks callbacks, core::EngineLogSink log);
// run_agent_engine with desktop_engine_config: what the host runs.
tl::expected<void, std::string> run_desktop_engine(const core::ProfilePaths& paths,
                                                   const StartAgentEngineRequest& request,
                                                   const core::EngineShutdown& shutdown,
                                                   core::AgentEngineCallbacks callbacks, core::EngineLogSink log);

class DesktopAgentEngineRuntime {
 public:
  explicit DesktopAgentEngineRuntime(EngineRunner runner = run_desktop_engine);
  // Shuts down within kEngineExitGrace.
  ~DesktopAgentEngineRuntime();
  DesktopAgentEngineRuntime(const DesktopAgentEngineRuntime&) = delete;
  DesktopAgentEngineRuntime& operator=(const DesktopAgentEngineRuntime&) = delete;

  // Starts the engine unless one runs (then nothing happens); never waits for it.
  tl::expected<void, std::string> start(desktop::App& app, const StartAgentEngineRequest& request);
  // Signals the running engine, if any, and blocks until its task has ended (the engine has marked
  // both flows stopped and reported the agents offline). An engine started after that end runs on.
  tl::expected<void, std::string> stop();
  // stop() until no engine runs, also one that a start began while a stop waited.
  tl::expected<void, std::string> stop_until_idle();
  // The engine task's end: only the current generation returns the host to idle and wakes the stops.
  void mark_stopped_after_task(std::uint64_t generation);

  // At the application's exit: no more starts, the engine's reports no longer reach the window, and
  // the engine is stopped and waited for at most `grace`; a thread still running then is left to
  // finish on its own. True when no engine was left behind.
  bool shut_down(std::chrono::milliseconds grace);

 private:
  struct Shared;
  // Signals the running engine and waits for the end of that generation; false when none ran.
  tl::expected<bool, std::string> stop_running();
  static void run_engine_task(const std::shared_ptr<Shared>& shared, const core::ProfilePaths& paths,
                              const StartAgentEngineRequest& request, const core::EngineShutdown& shutdown,
                              std::uint64_t generation);

  std::shared_ptr<Shared> shared_;
};

}  // namespace kestro::shell
