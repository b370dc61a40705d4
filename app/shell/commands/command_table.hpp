#pragma once
// The window's command dispatcher: every call whose name is not one of the framework's own. Names
// are matched exactly; synchronous commands are answered before it returns, asynchronous ones from
// a task on the framework's worker threads.
#include <string>
#include <vector>

#include "platform/desktop/invoke.hpp"

namespace kestro::shell {

// Whether the name is one of the shell's commands; a recognised call has been answered, or will be
// by its task.
bool dispatch_command(desktop::Invoke& invoke);

// The names of every command, in byte order.
std::vector<std::string> command_names();

}  // namespace kestro::shell
