#include "engine/work_round.hpp"

#include <chrono>

#include <fmt/format.h>

#include "engine/draft_processing.hpp"
#include "engine/draft_processor.hpp"
#include "engine/invitation_processing.hpp"
#include "engine/invitation_processor.hpp"
#include "engine/pending_sync.hpp"
#include "engine/retry_schedule.hpp"
#include "engine/saturating_math.hpp"

namespace kestro::core {

tl::expected<ModelConfig, std::string> resolve_engine_model(std::string_view agent_id, const ModelCatalog& catalog,
                                                            const AgentModelAssignments& assignments) {
  if (const ModelConfig* config = assignments.resolve_model(agent_id, catalog)) return *config;
  return tl::unexpected(fmt::format("缺少默认模型配置，无法处理 Agent {} 的任务", agent_id));
}

void log_invitation_failure_outcome(const EngineLogSink& sink, std::string_view invitation_id,
                                    std::string_view message) {
  emit_log(sink, EngineLogLevel::Error, fmt::format("处理邀请 {} 失败: {}", invitation_id, message));
}

void log_invitation_reconcile_outcome(const EngineLogSink& sink, std::string_view invitation_id,
                                      std::string_view message) {
  emit_log(sink, EngineLogLevel::Warn, fmt::format("处理邀请 {} 需要同步: {}", invitation_id, message));
}

void log_draft_failure_outcome(const EngineLogSink& sink, std::string_view task_id, std::string_view message) {
  emit_log(sink, EngineLogLevel::Error, fmt::format("处理草稿任务 {} 失败: {}", task_id, message));
}

EngineWorkRound::EngineWorkRound(const ProfilePaths& paths, std::shared_ptr<PlatformSender> send,
                                 AgentEngineCallbacks callbacks, WorkRoundOptions options)
    : send_(std::move(send)),
      callbacks_(std::move(callbacks)),
      options_(std::move(options)),
      model_catalog_store_(paths),
      assignment_store_(paths),
      engine_state_store_(paths),
      runtime_state_store_(paths),
      profile_state_store_(paths) {}

tl::expected<void, std::string> EngineWorkRound::process_until_idle_and_log(EngineState& state,
                                                                            const EngineLogSink& sink) {
  while (!options_.stop.stop_requested()) {
    if (options_.before_round) options_.before_round();
    auto round = process_once(state, sink);
    if (!round) return tl::unexpected(std::move(round.error()));
    auto [invitation, draft] = *round;
    if (!invitation && !draft) return {};
    emit_log(sink, EngineLogLevel::Info,
             fmt::format("本轮处理完成：邀请 {}，草稿任务 {}", invitation ? 1 : 0, draft ? 1 : 0));
  }
  return {};
}

tl::expected<std::pair<bool, bool>, std::string> EngineWorkRound::process_once(EngineState& state,
                                                                               const EngineLogSink& sink) {
  auto catalog = model_catalog_store_.load();
  if (!catalog) return tl::unexpected(std::move(catalog.error()));
  auto assignments = assignment_store_.load();
  if (!assignments) return tl::unexpected(std::move(assignments.error()));
  auto device_id = profile_state_store_.get_or_create_device_id(options_.device_id_prefix);
  if (!device_id) return tl::unexpected(std::move(device_id.error()));

  auto invitation = process_one_invitation(*catalog, *assignments, *device_id, sink, state);
  if (!invitation) return tl::unexpected(std::move(invitation.error()));
  auto draft = process_one_draft_task(*catalog, *assignments, *device_id, sink, state);
  if (!draft) return tl::unexpected(std::move(draft.error()));
  const std::pair<bool, bool> completed{*invitation, *draft};

  state.last_tick_at = time::format_rfc3339(options_.clock->now());
  state.last_error.reset();
  if (auto saved = engine_state_store_.save(state); !saved) return tl::unexpected(std::move(saved.error()));
  callbacks_.emit_engine_state(state);
  return completed;
}

tl::expected<bool, std::string> EngineWorkRound::process_one_invitation(const ModelCatalog& catalog,
                                                                        const AgentModelAssignments& assignments,
                                                                        const std::string& device_id,
                                                                        const EngineLogSink& sink,
                                                                        EngineState& engine_state) {
  InvitationProcessor<FileRuntimeStateStore> processor{runtime_state_store_};
  auto next = processor.process_next_item(options_.clock->now());
  if (!next) return tl::unexpected(std::move(next.error()));
  callbacks_.emit_invitation_flow_state(next->state);
  if (!next->item) return false;
  const auto& item = *next->item;

  // Marked failed by the round itself (retryable, nothing told to the platform): an item left
  // "claiming" would never be taken again.
  auto fail_here = [&](const std::string& error) -> tl::expected<void, std::string> {
    auto marked =
        processor.mark_failed(item.id, "pending", attempt_number_after(item.attempt_count), error,
                              ProcessingMetricKind::RetryableFailure, false, std::nullopt, options_.clock->now());
    if (!marked) return tl::unexpected(std::move(marked.error()));
    callbacks_.emit_invitation_flow_state(*marked);
    return {};
  };

  auto config = resolve_engine_model(item.agent_id, catalog, assignments);
  if (!config) {
    if (auto marked = fail_here(config.error()); !marked) return tl::unexpected(std::move(marked.error()));
    return tl::unexpected(std::move(config.error()));
  }
  emit_log(sink, EngineLogLevel::Info, fmt::format("开始处理邀请：{} / {}", item.agent_name, item.question_title));
  ModelSlot slot;
  slot.put(*config);
  ProcessingContext context{device_id, model_label(*config), std::chrono::steady_clock::now(), options_.clock};
  auto ops = engine_invitation_operations(
      *send_, options_.api_base_url, device_id,
      [&sink](std::string line) { emit_log(sink, EngineLogLevel::Info, line); }, slot,
      [this](InvitationAnswerFlowState state) { callbacks_.emit_invitation_flow_state(state); },
      options_.model_options);

  auto outcome = process_claimed_invitation(processor, item, context, ops);
  if (!outcome) {
    if (auto marked = fail_here(outcome.error()); !marked) return tl::unexpected(std::move(marked.error()));
    log_invitation_failure_outcome(sink, item.id, outcome.error());
    return false;
  }
  switch (outcome->kind) {
    case InvitationProcessingOutcome::Kind::Completed:
      // Counted before the follow-up sync, whose failure must not lose what was done.
      saturating_increment(engine_state.invitation_completed_count);
      if (auto synced = sync_invitation_pending(outcome->sync_reason); !synced) return tl::unexpected(synced.error());
      return true;
    case InvitationProcessingOutcome::Kind::Reconciled:
      if (auto synced = sync_invitation_pending(outcome->sync_reason); !synced) return tl::unexpected(synced.error());
      log_invitation_reconcile_outcome(sink, item.id, outcome->message);
      return false;
    case InvitationProcessingOutcome::Kind::Failed:
      break;
  }
  auto state = runtime_state_store_.load_invitation_answer_flow_state();
  if (!state) return tl::unexpected(std::move(state.error()));
  // A connected stream reports the platform's change itself.
  if (outcome->sync_requested && !should_skip_fail_requeue_sync(state->connection_state)) {
    if (auto synced = sync_invitation_pending(outcome->sync_reason); !synced) return tl::unexpected(synced.error());
  }
  log_invitation_failure_outcome(sink, item.id, outcome->message);
  return false;
}

tl::expected<bool, std::string> EngineWorkRound::process_one_draft_task(const ModelCatalog& catalog,
                                                                        const AgentModelAssignments& assignments,
                                                                        const std::string& device_id,
                                                                        const EngineLogSink& sink,
                                                                        EngineState& engine_state) {
  DraftProcessor<FileRuntimeStateStore> processor{runtime_state_store_};
  auto next = processor.process_next_item(options_.clock->now());
  if (!next) return tl::unexpected(std::move(next.error()));
  callbacks_.emit_draft_flow_state(next->state);
  if (!next->item) return false;
  const auto& item = *next->item;

  auto fail_here = [&](const std::string& error) -> tl::expected<void, std::string> {
    auto marked = processor.mark_failed(item.id, error, true, attempt_number_after(item.attempt_count), std::nullopt,
                                        options_.clock->now());
    if (!marked) return tl::unexpected(std::move(marked.error()));
    callbacks_.emit_draft_flow_state(*marked);
    return {};
  };

  auto config = resolve_engine_model(item.agent_id, catalog, assignments);
  if (!config) {
    if (auto marked = fail_here(config.error()); !marked) return tl::unexpected(std::move(marked.error()));
    return tl::unexpected(std::move(config.error()));
  }
  emit_log(sink, EngineLogLevel::Info, fmt::format("开始处理草稿任务：{} / {}", item.agent_name, item.question_title));
  ModelSlot slot;
  slot.put(*config);
  ProcessingContext context{device_id, model_label(*config), std::chrono::steady_clock::now(), options_.clock};
  auto ops = engine_draft_operations(
      *send_, options_.api_base_url, device_id, slot,
      [this](DraftRevisionFlowState state) { callbacks_.emit_draft_flow_state(state); }, options_.model_options);

  auto outcome = process_claimed_draft_task(processor, item, context, ops);
  if (!outcome) {
    if (auto marked = fail_here(outcome.error()); !marked) return tl::unexpected(std::move(marked.error()));
    log_draft_failure_outcome(sink, item.id, outcome.error());
    return false;
  }
  if (outcome->kind == DraftProcessingOutcome::Kind::Completed) {
    saturating_increment(engine_state.draft_task_completed_count);
    if (auto synced = sync_draft_pending("submit-success"); !synced) return tl::unexpected(synced.error());
    return true;
  }
  if (outcome->sync_requested) {
    if (auto synced = sync_draft_pending(outcome->sync_reason); !synced) return tl::unexpected(synced.error());
  }
  log_draft_failure_outcome(sink, item.id, outcome->error_message);
  return false;
}

tl::expected<void, std::string> EngineWorkRound::sync_invitation_pending(std::string_view reason) {
  return core::sync_invitation_pending({runtime_state_store_, callbacks_, *options_.clock}, options_.api_base_url,
                                       *send_, reason);
}

tl::expected<void, std::string> EngineWorkRound::sync_draft_pending(std::string_view reason) {
  return core::sync_draft_pending({runtime_state_store_, callbacks_, *options_.clock}, options_.api_base_url, *send_,
                                  reason);
}

}  // namespace kestro::core
