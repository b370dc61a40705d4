#include "app/shell/commands/command_table.hpp"

namespace kestro::shell {

bool dispatch_command(desktop::Invoke& invoke) {
  (void)invoke;
  return false;
}

}  // namespace kestro::shell
