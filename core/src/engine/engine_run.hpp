#pragma once
// The agent engine of one signed-in profile and its run: check the sign-in and the default model,
// bind both flows to the user, mark the engine running, report the agents online, follow the event
// stream (work ticks, stream events, reconnection) until the stop, then mark everything stopped and
// report the agents offline. The run's thread is the only writer of the engine state and the flow
// states; the stream connection's thread only does I/O.
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "engine/engine_callbacks.hpp"
#include "engine/engine_shutdown.hpp"
#include "engine/engine_state.hpp"
#include "engine/flow_state_file.hpp"
#include "engine/platform_requests.hpp"
#include "engine/presence.hpp"
#include "models/model_calls.hpp"
#include "models/model_catalog.hpp"
#include "platform/time/time.hpp"
#include "platform_client/session.hpp"
#include "platform_client/sse_parser.hpp"
#include "profile/profile_paths.hpp"

namespace kestro::core {

inline constexpr std::string_view kNotSignedInForRun = "当前未登录，请先执行 kestro config <name> 完成登录";
inline constexpr std::string_view kMissingDefaultModelForRun = "缺少默认模型配置，请先执行 kestro config 配置默认模型";

struct AgentEngineConfig {
  std::string api_base_url;
  std::string device_id_prefix = "desktop";
  std::chrono::milliseconds tick_interval = std::chrono::seconds(2);
  // The stream's reconnection waits; tests shorten them.
  std::chrono::milliseconds reconnect_initial_delay = std::chrono::seconds(2);
  std::chrono::milliseconds reconnect_max_delay = std::chrono::seconds(30);
  // Each model call's time-out; tests shorten it.
  std::chrono::milliseconds model_timeout = kLlmRequestTimeout;
};

// The work that ticks and stream events start: the rounds of item processing and the pending-list
// syncs. Runs on the run's thread; each call goes to its end (a stop does not cut it short).
class EngineWork {
 public:
  virtual ~EngineWork() = default;
  // Rounds while each completes something; the run's engine state is lent for the whole call. A
  // stop between two rounds ends the rounds there; a round under way goes to its end.
  virtual tl::expected<void, std::string> process_until_idle_and_log(EngineState& state, const EngineLogSink& sink,
                                                                     std::stop_token stop) = 0;
  virtual tl::expected<void, std::string> sync_invitation_pending(std::string_view reason) = 0;
  virtual tl::expected<void, std::string> sync_draft_pending(std::string_view reason) = 0;
};

class AgentEngine {
 public:
  // Touches no file. Without `work`, each run does its work with a work round of its own.
  AgentEngine(const ProfilePaths& paths, std::shared_ptr<PlatformSession> session, AgentEngineConfig config,
              AgentEngineCallbacks callbacks, std::shared_ptr<EngineWork> work = nullptr,
              const time::TimeSource& clock = time::system_time());

  const AgentEngineConfig& config() const { return config_; }
  const AgentEngineCallbacks& callbacks() const { return callbacks_; }
  EnginePlatformRequests& requests() { return *requests_; }
  const FileRuntimeStateStore& runtime_state_store() const { return runtime_state_store_; }
  const FileEngineStateStore& engine_state_store() const { return engine_state_store_; }
  AgentPresenceCursor presence_cursor() const { return presence_.cursor(); }

  // Success once stopped (a failed loop is recorded as the engine's error and still ends as a stop);
  // an error text when a precondition or a save of the stop sequence failed.
  tl::expected<void, std::string> run_until_stopped(const EngineShutdown& shutdown, EngineLogSink log);

  // Both stored flow states bound to the user, saved and emitted, the invitation flow first.
  tl::expected<void, std::string> bind_runtime_flows_to_user(std::string_view user_id);
  // Both stored flow states "stopped"/"disconnected", saved and emitted.
  tl::expected<void, std::string> mark_runtime_flows_stopped();
  // Never fails: a failed heartbeat is a warning.
  void refresh_runtime_presence(const EngineLogSink& sink, bool stopping);
  // What one stream event causes: the processors' decisions, the syncs they ask for, the rounds
  // after a sync, and the processed cursors.
  tl::expected<void, std::string> handle_sse_event(EngineWork& work, const SseEvent& event, EngineState& state,
                                                   const EngineLogSink& sink, std::stop_token stop = {});

 private:
  class Loop;

  ProfilePaths paths_;
  AgentEngineConfig config_;
  std::shared_ptr<PlatformSession> session_;
  std::shared_ptr<EnginePlatformRequests> requests_;
  FileModelCatalogStore model_catalog_store_;
  FileEngineStateStore engine_state_store_;
  FileRuntimeStateStore runtime_state_store_;
  AgentEngineCallbacks callbacks_;
  std::shared_ptr<EngineWork> work_;
  const time::TimeSource& clock_;
  AgentPresence presence_;
};

}  // namespace kestro::core
