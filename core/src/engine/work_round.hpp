#pragma once
// The engine's unit of work: a round takes at most one due invitation and then at most one due
// draft task through their processing, runs the follow-up sync an outcome asks for, logs the
// outcome and records the round in the run's engine state. Rounds repeat while each completes
// something; a stop between two rounds ends them (the item in hand is always finished first).
//
// One object per run: it also serves the pending-list syncs of the stream's events.
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "engine/engine_callbacks.hpp"
#include "engine/engine_state.hpp"
#include "engine/flow_state_file.hpp"
#include "engine/flow_sync.hpp"
#include "models/agent_model_assignments.hpp"
#include "models/model_calls.hpp"
#include "models/model_catalog.hpp"
#include "platform/time/time.hpp"
#include "platform_client/request_error.hpp"
#include "profile/profile_paths.hpp"
#include "profile/sign_in_file.hpp"

namespace kestro::core {

// The configuration the agent's assignment names, else the default; none is
// "缺少默认模型配置，无法处理 Agent {} 的任务".
tl::expected<ModelConfig, std::string> resolve_engine_model(std::string_view agent_id, const ModelCatalog& catalog,
                                                            const AgentModelAssignments& assignments);

void log_invitation_failure_outcome(const EngineLogSink& sink, std::string_view invitation_id,
                                    std::string_view message);
void log_invitation_reconcile_outcome(const EngineLogSink& sink, std::string_view invitation_id,
                                      std::string_view message);
void log_draft_failure_outcome(const EngineLogSink& sink, std::string_view task_id, std::string_view message);

struct WorkRoundOptions {
  std::string api_base_url;
  std::string device_id_prefix = "desktop";
  std::stop_token stop;          // checked between rounds only
  LlmCallOptions model_options;  // the model calls' time-out (tests shorten it)
  const time::TimeSource* clock = &time::system_time();
  // Called before every round (the engine refreshes presence there, so a backlog worked through
  // back to back keeps its heartbeat cadence).
  std::function<void()> before_round = {};
};

class EngineWorkRound {
 public:
  // `send` carries every platform request (the engine's authorised send functions).
  EngineWorkRound(const ProfilePaths& paths, std::shared_ptr<PlatformSender> send, AgentEngineCallbacks callbacks,
                  WorkRoundOptions options);

  // Rounds until one completes nothing, an error, or a stop between rounds. `state` is the run's
  // engine state, held by the caller for the whole call.
  tl::expected<void, std::string> process_until_idle_and_log(EngineState& state, const EngineLogSink& sink);
  // One round: whether it completed an invitation and whether it completed a draft task.
  tl::expected<std::pair<bool, bool>, std::string> process_once(EngineState& state, const EngineLogSink& sink);

  tl::expected<void, std::string> sync_invitation_pending(std::string_view reason);
  tl::expected<void, std::string> sync_draft_pending(std::string_view reason);

 private:
  tl::expected<bool, std::string> process_one_invitation(const ModelCatalog& catalog,
                                                         const AgentModelAssignments& assignments,
                                                         const std::string& device_id, const EngineLogSink& sink,
                                                         EngineState& engine_state);
  tl::expected<bool, std::string> process_one_draft_task(const ModelCatalog& catalog,
                                                         const AgentModelAssignments& assignments,
                                                         const std::string& device_id, const EngineLogSink& sink,
                                                         EngineState& engine_state);

  std::shared_ptr<PlatformSender> send_;
  AgentEngineCallbacks callbacks_;
  WorkRoundOptions options_;
  FileModelCatalogStore model_catalog_store_;
  FileAgentModelAssignmentStore assignment_store_;
  FileEngineStateStore engine_state_store_;
  FileRuntimeStateStore runtime_state_store_;
  ProfileStateStore profile_state_store_;
};

}  // namespace kestro::core
