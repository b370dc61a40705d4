// The two flows' commands: their cached states, and starting and stopping the one engine that runs
// both (either start command starts it; neither names its flow). A stop waits for the whole engine to
// end before it marks its own flow stopped, so its write is the last one to that flow's state.
#include "app/shell/commands/command_reads.hpp"
#include "app/shell/desktop_engine_runtime.hpp"
#include "app/shell/draft_revision_flow.hpp"
#include "app/shell/invitation_answer_flow.hpp"
#include "app/shell/profile_store.hpp"

namespace kestro::shell::commands {
namespace {

template <class Flow>
void add_flow_commands(CommandTable& table, const std::string& get, const std::string& clear, const std::string& start,
                       const std::string& stop) {
  using Store = std::shared_ptr<ProfileStore>;
  using FlowPtr = std::shared_ptr<Flow>;
  table[get] = sync_command([](const Store& store, const FlowPtr& flow) { return flow->snapshot(*store); },
                            state<ProfileStore>("store"), state<Flow>("flow"));
  table[clear] = sync_command([](const Store& store, const FlowPtr& flow) { return flow->clear_snapshot(*store); },
                              state<ProfileStore>("store"), state<Flow>("flow"));
  table[start] = sync_command(
      [](const StartAgentEngineRequest& request, desktop::App* app,
         const std::shared_ptr<DesktopAgentEngineRuntime>& runtime) { return runtime->start(*app, request); },
      record<StartAgentEngineRequest>("request"), commands::app(), state<DesktopAgentEngineRuntime>("runtime"));
  table[stop] = async_command(
      [](desktop::App* app, const Store& store, const FlowPtr& flow,
         const std::shared_ptr<DesktopAgentEngineRuntime>& runtime) -> tl::expected<typename Flow::State, std::string> {
        if (auto stopped = runtime->stop(); !stopped) return tl::unexpected(stopped.error());
        return flow->stop(*app, *store);
      },
      commands::app(), state<ProfileStore>("store"), state<Flow>("flow"), state<DesktopAgentEngineRuntime>("runtime"));
}

}  // namespace

void add_agent_engine_commands(CommandTable& table) {
  add_flow_commands<InvitationAnswerFlow>(table, "get_invitation_answer_flow_state",
                                          "clear_invitation_answer_flow_state", "start_invitation_answer_flow",
                                          "stop_invitation_answer_flow");
  add_flow_commands<DraftRevisionFlow>(table, "get_draft_revision_flow_state", "clear_draft_revision_flow_state",
                                       "start_draft_revision_flow", "stop_draft_revision_flow");
}

}  // namespace kestro::shell::commands
