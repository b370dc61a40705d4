#pragma once
// Opening an address in the user's default browser. The system opener starts the platform's own
// opener program ("xdg-open", "open") directly with the address as its one argument: no shell reads it.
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
  // Fails when the opener program cannot be started; its own later failure is not seen.
  tl::expected<void, std::string> open(const std::string& url) override;
};

}  // namespace kestro::desktop
