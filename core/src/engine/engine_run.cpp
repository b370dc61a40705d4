#include "engine/engine_run.hpp"

#include <optional>
#include <utility>

#include "engine/draft_processor.hpp"
#include "engine/engine_error.hpp"
#include "engine/flow_loop.hpp"
#include "engine/invitation_processor.hpp"
#include "engine/leftover_settling.hpp"
#include "engine/loop_events.hpp"
#include "engine/work_round.hpp"

namespace kestro::core {
namespace {

// The engine's own work: one work round per run, which also serves the syncs of stream events.
class RoundWork final : public EngineWork {
 public:
  RoundWork(const ProfilePaths& paths, std::shared_ptr<PlatformSender> send, AgentEngineCallbacks callbacks,
            WorkRoundOptions options)
      : round_(paths, std::move(send), std::move(callbacks), std::move(options)) {}

  // The round holds the run's stop itself.
  tl::expected<void, std::string> process_until_idle_and_log(EngineState& state, const EngineLogSink& sink,
                                                             std::stop_token) override {
    return round_.process_until_idle_and_log(state, sink);
  }
  tl::expected<void, std::string> sync_invitation_pending(std::string_view reason) override {
    return round_.sync_invitation_pending(reason);
  }
  tl::expected<void, std::string> sync_draft_pending(std::string_view reason) override {
    return round_.sync_draft_pending(reason);
  }

 private:
  EngineWorkRound round_;
};

}  // namespace

// The loop's moments, carried out with the engine's stores and the run's engine state.
class AgentEngine::Loop final : public FlowLoopHandler {
 public:
  Loop(AgentEngine& engine, EngineWork& work, EngineState& state, const EngineLogSink& sink, std::stop_token stop)
      : engine_(engine),
        work_(work),
        state_(state),
        sink_(sink),
        stop_(std::move(stop)),
        leftovers_({engine.runtime_state_store_, engine.engine_state_store_, engine.callbacks_, engine.clock_,
                    *engine.requests_, engine.config_.api_base_url}) {}

  tl::expected<void, std::string> mark_loop_event(const RuntimeFlowLoopEvent& event, bool shown) override {
    auto marked = invitation_mark_loop_event(engine_.runtime_state_store_, event, engine_.clock_.now());
    if (!marked) return tl::unexpected(std::move(marked.error()));
    // The window learns of a lost stream (and why) from the reconnecting state.
    if (shown) engine_.callbacks_.emit_invitation_flow_state(*marked);
    return {};
  }
  // Items an earlier run left in flight are settled at the first connection, before any event,
  // whether or not the stream's cursor says something is new.
  void stream_opened() override {
    emit_log(sink_, EngineLogLevel::Info, "SSE 连接已建立");
    leftovers_.at_connection(state_, sink_);
  }
  tl::expected<void, std::string> tick() override {
    engine_.refresh_runtime_presence(sink_, false);
    leftovers_.at_tick(state_, sink_);
    return work_.process_until_idle_and_log(state_, sink_, stop_);
  }
  tl::expected<void, std::string> handle_event(const SseEvent& event) override {
    return engine_.handle_sse_event(work_, event, state_, sink_, stop_);
  }

 private:
  AgentEngine& engine_;
  EngineWork& work_;
  EngineState& state_;
  const EngineLogSink& sink_;
  std::stop_token stop_;
  LeftoverSettling leftovers_;
};

AgentEngine::AgentEngine(const ProfilePaths& paths, std::shared_ptr<PlatformSession> session, AgentEngineConfig config,
                         AgentEngineCallbacks callbacks, std::shared_ptr<EngineWork> work,
                         const time::TimeSource& clock)
    : paths_(paths),
      config_(std::move(config)),
      session_(std::move(session)),
      requests_(std::make_shared<EnginePlatformRequests>(session_, config_.api_base_url)),
      model_catalog_store_(paths),
      engine_state_store_(paths.data_dir / kEngineStateFileName),
      runtime_state_store_(paths.data_dir / kEngineStateFileName),
      callbacks_(std::move(callbacks)),
      work_(std::move(work)),
      clock_(clock) {}

tl::expected<void, std::string> AgentEngine::bind_runtime_flows_to_user(std::string_view user_id) {
  auto invitation = update_invitation_flow_state(runtime_state_store_, [&](InvitationAnswerFlowState& state) {
    state = InvitationAnswerFlowState::bind_to_user(std::move(state), user_id);
  });
  if (!invitation) return tl::unexpected(std::move(invitation.error()));
  callbacks_.emit_invitation_flow_state(*invitation);
  auto draft = update_draft_flow_state(runtime_state_store_, [&](DraftRevisionFlowState& state) {
    state = DraftRevisionFlowState::bind_to_user(std::move(state), user_id);
  });
  if (!draft) return tl::unexpected(std::move(draft.error()));
  callbacks_.emit_draft_flow_state(*draft);
  return {};
}

tl::expected<void, std::string> AgentEngine::mark_runtime_flows_stopped() {
  auto stopped = RuntimeFlowLoopEvent::stopped();
  auto invitation = update_invitation_flow_state(runtime_state_store_, [&](InvitationAnswerFlowState& state) {
    apply_invitation_loop_event_at(state, stopped, clock_.now());
  });
  if (!invitation) return tl::unexpected(std::move(invitation.error()));
  callbacks_.emit_invitation_flow_state(*invitation);
  auto draft = update_draft_flow_state(runtime_state_store_, [&](DraftRevisionFlowState& state) {
    apply_draft_loop_event_at(state, stopped, clock_.now());
  });
  if (!draft) return tl::unexpected(std::move(draft.error()));
  callbacks_.emit_draft_flow_state(*draft);
  return {};
}

void AgentEngine::refresh_runtime_presence(const EngineLogSink& sink, bool stopping) {
  PresenceContext context{config_.api_base_url, *requests_, runtime_state_store_, clock_,
                          [&](std::string message) { emit_log(sink, EngineLogLevel::Warn, message); }};
  core::refresh_runtime_presence(presence_, context, stopping);
}

tl::expected<void, std::string> AgentEngine::handle_sse_event(EngineWork& work, const SseEvent& event,
                                                              EngineState& state, const EngineLogSink& sink,
                                                              std::stop_token stop) {
  auto now = clock_.now();
  InvitationProcessor<FileRuntimeStateStore> invitations{runtime_state_store_};
  auto invitation = invitations.handle_sse_event(event, now);
  if (!invitation) return tl::unexpected(std::move(invitation.error()));
  const auto& invitation_decision = invitation->decision;
  if (invitation_decision.should_sync) {
    emit_log(sink, EngineLogLevel::Info, "收到 SSE 事件：" + invitation_decision.event_name + "，开始同步邀请任务");
    if (auto synced = work.sync_invitation_pending(invitation_decision.sync_reason); !synced) return synced;
  }

  DraftProcessor<FileRuntimeStateStore> drafts{runtime_state_store_};
  auto draft = drafts.handle_sse_event(event, now);
  if (!draft) return tl::unexpected(std::move(draft.error()));
  const auto& draft_decision = draft->decision;
  if (draft_decision.should_sync) {
    emit_log(sink, EngineLogLevel::Info, "收到 SSE 事件：" + draft_decision.event_name + "，开始同步草稿任务");
    if (auto synced = work.sync_draft_pending(draft_decision.sync_reason); !synced) return synced;
  }

  if (invitation_decision.should_sync || draft_decision.should_sync) {
    if (auto worked = work.process_until_idle_and_log(state, sink, stop); !worked) return worked;
  }
  if (invitation_decision.should_mark_cursor && invitation_decision.cursor) {
    auto marked = invitations.mark_processed_cursor(*invitation_decision.cursor);
    if (!marked) return tl::unexpected(std::move(marked.error()));
    callbacks_.emit_invitation_flow_state(*marked);
  }
  if (draft_decision.should_mark_cursor && draft_decision.cursor) {
    auto marked = drafts.mark_processed_cursor(*draft_decision.cursor);
    if (!marked) return tl::unexpected(std::move(marked.error()));
    callbacks_.emit_draft_flow_state(*marked);
  }
  return {};
}

tl::expected<void, std::string> AgentEngine::run_until_stopped(const EngineShutdown& shutdown, EngineLogSink log) {
  const EngineLogSink& sink = log;
  auto auth = session_->restore_auth_session(config_.api_base_url, shutdown.stop_token());
  if (!auth) return tl::unexpected(std::move(auth.error()));
  if (!*auth) return tl::unexpected(std::string(kNotSignedInForRun));
  const std::string user_id = (*auth)->user_id;

  if (auto bound = bind_runtime_flows_to_user(user_id); !bound) return bound;
  auto catalog = model_catalog_store_.load();
  if (!catalog) return tl::unexpected(std::move(catalog.error()));
  if (catalog->default_model() == nullptr) return tl::unexpected(std::string(kMissingDefaultModelForRun));

  auto loaded = engine_state_store_.load();
  if (!loaded) return tl::unexpected(std::move(loaded.error()));
  EngineState state = std::move(*loaded);
  state.phase = "running";
  state.started_at = time::format_rfc3339(clock_.now());
  state.stopped_at.reset();
  state.last_error.reset();
  if (auto saved = engine_state_store_.save(state); !saved) return saved;
  callbacks_.emit_engine_state(state);
  emit_log(sink, EngineLogLevel::Info, "执行引擎已启动 | user_id=" + user_id);
  refresh_runtime_presence(sink, false);

  FlowLoopSettings settings{config_.tick_interval, config_.reconnect_initial_delay, config_.reconnect_max_delay};
  std::shared_ptr<EngineWork> work = work_;
  if (!work) {
    // The run's stop ends the rounds between two of them; model calls are never cut off by it.
    WorkRoundOptions options{.api_base_url = config_.api_base_url,
                             .device_id_prefix = config_.device_id_prefix,
                             .stop = shutdown.stop_token(),
                             .model_options = {.timeout = config_.model_timeout, .stop = {}},
                             .clock = &clock_,
                             .before_round = [this, &sink] { refresh_runtime_presence(sink, false); }};
    work = std::make_shared<RoundWork>(paths_, requests_, callbacks_, std::move(options));
  }
  Loop loop(*this, *work, state, sink, shutdown.stop_token());
  auto connect = [this] { return std::make_unique<StreamConnection>(config_.api_base_url, *requests_); };
  auto looped = drive_flow_loop(shutdown.stop_token(), settings, connect, loop);

  // From here on a storage error is returned, but only after the agents were reported offline, so
  // the platform does not keep them online.
  auto finish = [&](tl::expected<void, std::string> result) {
    refresh_runtime_presence(sink, true);
    if (result) emit_log(sink, EngineLogLevel::Info, "执行引擎已停止");
    return result;
  };
  if (!looped) {
    if (auto recorded = record_engine_error(engine_state_store_, state, sink, looped.error()); !recorded) {
      return finish(recorded);
    }
  }
  EngineState stopped = state;
  stopped.phase = "stopped";
  stopped.stopped_at = time::format_rfc3339(clock_.now());
  if (auto saved = engine_state_store_.save(stopped); !saved) return finish(saved);
  callbacks_.emit_engine_state(stopped);
  return finish(mark_runtime_flows_stopped());
}

}  // namespace kestro::core
