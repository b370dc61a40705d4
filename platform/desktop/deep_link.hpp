#pragma once
// The deep-link plug-in: the application's own link schemes (its settings' desktop.schemes) and the
// listeners of "deep-link://new-url", whose payload is a JSON array of link texts. On Linux a link
// reaches the application as a launch argument: the first launch's own link is announced once the
// application's set-up step has finished (later launches hand theirs to the running instance).
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/app.hpp"

namespace kestro::desktop {

inline constexpr std::string_view kDeepLinkNewUrlEvent = "deep-link://new-url";

class DeepLinks {
 public:
  using Listener = std::function<void(App& app, const std::string& payload)>;

  explicit DeepLinks(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

  // Whether the text begins with one of the schemes and "://", byte for byte.
  bool is_link(std::string_view text) const;
  void listen(Listener listener);
  // Sends the links of our schemes, as one payload, to every listener on the caller's thread;
  // nothing when none is left.
  void announce(App& app, const std::vector<std::string>& links) const;

 private:
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::vector<Listener> listeners_;
};

class DeepLinkPlugin final : public Plugin {
 public:
  // The arguments of this process's launch, the program path first.
  explicit DeepLinkPlugin(std::vector<std::string> launch_args) : launch_args_(std::move(launch_args)) {}

  std::string name() const override { return "deep-link"; }
  // Reads the schemes and registers the DeepLinks as application state, for the set-up to listen.
  tl::expected<void, std::string> setup(App& app) override;
  void on_ready(App& app) override;

 private:
  std::vector<std::string> launch_args_;
  std::shared_ptr<DeepLinks> links_;
};

}  // namespace kestro::desktop
