// The platform data the window shows: the user's agents, draft answers and statistics. They reach
// the platform through the shell's session and answer kCommandNotReadyText for now.
#include "app/shell/commands/command_reads.hpp"
#include "platform_client/session.hpp"

namespace kestro::shell::commands {

void add_platform_api_commands(CommandTable& table) {
  using Session = core::PlatformSession;
  table["list_agents"] = async_command(not_ready(), text("apiBaseUrl"), state<Session>("session"));
  table["list_owner_drafts"] =
      async_command(not_ready(), text("apiBaseUrl"), optional_u32("limit"), state<Session>("session"));
  table["get_assistant_overview"] = async_command(not_ready(), text("apiBaseUrl"), state<Session>("session"));
}

}  // namespace kestro::shell::commands
