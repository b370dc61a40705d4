/*
 * Keeps one table from command name to command, built on first use, and answers window calls from
 * it: synchronous ones on the caller's thread, asynchronous ones in a spawned task that owns the
 * call.
 */
#include "app/shell/commands/command_table.hpp"

#include <exception>

#include <fmt/format.h>

#include "app/shell/commands/command_reads.hpp"
#include "platform/desktop/app.hpp"

namespace kestro::shell {
namespace {

const commands::CommandTable& command_table() {
  static const commands::CommandTable table = [] {
    commands::CommandTable built;
    commands::add_platform_session_commands(built);
    commands::add_app_commands(built);
    commands::add_model_catalog_commands(built);
    commands::add_agent_engine_commands(built);
    commands::add_platform_api_commands(built);
    return built;
  }();
  return table;
}

}  // namespace

std::vector<std::string> command_names() {
  std::vector<std::string> names;
  for (const auto& [name, command] : command_table()) names.push_back(name);
  return names;
}

bool dispatch_command(desktop::Invoke& invoke) {
  const auto found = command_table().find(invoke.name());
  // Nothing has been taken from `invoke` yet, so the caller can still answer an unknown name
  // itself.
  if (found == command_table().end()) return false;
  const commands::Command& command = found->second;
  if (!command.async) {
    command.run(invoke);
    return true;
  }
  // The whole call moves into a detached task; its reads, body and answer all happen there.
  invoke.app().spawn([run = command.run, call = std::move(invoke)]() mutable {
    try {
      run(call);
    } catch (const std::exception& error) {
      // An exception thrown after the answer is dropped, since the call is already settled.
      if (!call.answered()) call.reject(fmt::format("command {} failed: {}", call.name(), error.what()));
    }
  });
  // On this path `invoke` has been moved from; the caller must not use it again.
  return true;
}

}  // namespace kestro::shell
