/*
 * Replaces the running process image through execv; since success never comes back, reaching the
 * return means errno holds the reason.
 */
#include "platform/desktop/restart.hpp"

#include <unistd.h>

#include <cerrno>

#include "platform/fs/fs.hpp"

namespace kestro::desktop {

std::string restart_program(const std::filesystem::path& executable) {
  std::string path = executable.string();
  char* const argv[] = {path.data(), nullptr};
  ::execv(path.c_str(), argv);
  return fs::os_error_text(errno);
}

}  // namespace kestro::desktop
