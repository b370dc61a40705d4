#pragma once
// The framework commands the page in the window "main" may call: 130 commands in 13 groups, for the
// application's own pages only. The shell's own commands need no entry.
#include <string>
#include <vector>

#include "platform/desktop/permissions.hpp"

namespace kestro::app {

using CommandPermissions = desktop::CommandPermissions;

// Every allowed full command name ("plugin:window|set_title"), grouped as the table is.
const std::vector<std::string>& allowed_framework_commands();

CommandPermissions command_permissions();

}  // namespace kestro::app
