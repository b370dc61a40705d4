#pragma once
// Opening an address in the user's default browser. The system opener starts the platform's own
// opener program ("xdg-open", "open") directly with the address as its one argument: no shell reads it.
#include <chrono>
#include <string>

#include <tl/expected.hpp>

namespace kestro::desktop {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual tl::expected<void, std::string> open(const std::string& url) = 0;
};

class SystemUrlOpener final : public UrlOpener {
 public:
  // The callers wait on the main thread, so the wait for the opener program is never longer than this.
  static constexpr std::chrono::milliseconds kMaxWait{1000};

  // The program's output goes to the log under `log_target` at warn, each occurrence of the address cut
  // to its part before "?" (the query can carry a sign-in's state and challenge). `program` is looked
  // up on PATH; empty means the platform's opener.
  explicit SystemUrlOpener(std::string log_target = "desktop.url_opener", std::string program = {},
                           std::chrono::milliseconds wait = kMaxWait);

  // Fails when the program cannot be started or ends with a failure within the wait; a program still
  // running after it has handed the address over.
  tl::expected<void, std::string> open(const std::string& url) override;

 private:
  std::string log_target_;
  std::string program_;
  std::chrono::milliseconds wait_;
};

}  // namespace kestro::desktop
