#pragma once
// The window's command dispatcher: every call whose name is not one of the framework's own.
#include "platform/desktop/invoke.hpp"

namespace kestro::shell {

// Whether the name is one of the shell's commands; a recognised call has been answered, or will be
// by its task.
bool dispatch_command(desktop::Invoke& invoke);

}  // namespace kestro::shell
