#include "platform/desktop/url_opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "platform/fs/fs.hpp"

extern char** environ;

namespace kestro::desktop {

tl::expected<void, std::string> SystemUrlOpener::open(const std::string& url) {
#if defined(__APPLE__)
  const char* program = "open";
#else
  const char* program = "xdg-open";
#endif
  std::string name = program;
  std::string argument = url;
  char* argv[] = {name.data(), argument.data(), nullptr};
  pid_t child = 0;
  if (const int error = ::posix_spawnp(&child, program, nullptr, nullptr, argv, environ); error != 0) {
    return tl::unexpected(fs::os_error_text(error));
  }
  // The opener hands the address to the browser and ends; reap it without holding the caller.
  std::thread([child] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace kestro::desktop
