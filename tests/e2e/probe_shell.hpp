#pragma once
// The real shell over the GTK backend with the window's page replaced by a probe page read from a
// folder on each request, for the whole-system probes (bridge isolation, notifications).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "app/context/app_context.hpp"
#include "app/shell/startup.hpp"
#include "platform/desktop/gtk/gtk_app.hpp"

namespace kestro::probe {

class ProbePage final : public desktop::AssetSource {
 public:
  explicit ProbePage(std::filesystem::path root) : root_(std::move(root)) {}

  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override {
    const std::filesystem::path relative = std::filesystem::path(std::string(path)).relative_path();
    if (relative.empty() || relative.string().find("..") != std::string::npos) return std::nullopt;
    std::ifstream in(root_ / relative, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path root_;
};

// Runs the shell as main does, with the application's context and the probe page; `adjust` may change
// the framework's context (the window's address, permissions) and add plug-ins before the build.
inline int run_probe_shell(std::filesystem::path page_dir,
                           std::function<void(desktop::Context&, desktop::AppBuilder&)> adjust) {
  // Lives until the process ends: the framework's context points into it.
  static std::unique_ptr<app::AppContext> context;
  return shell::run_shell([&](desktop::AppBuilder builder) -> std::unique_ptr<desktop::App> {
    auto built = app::build_app_context(std::make_shared<const app::EmbeddedAssetTable>(app::embedded_page_assets()));
    if (!built) {
      std::fprintf(stderr, "the application context failed: %s\n", built.error().c_str());
      std::exit(101);
    }
    context = std::make_unique<app::AppContext>(std::move(*built));
    desktop::Context desktop = app::desktop_context(*context);
    desktop.assets = std::make_shared<const ProbePage>(page_dir);
    adjust(desktop, builder);
    auto application = desktop::gtk::build(std::move(builder), std::move(desktop));
    if (!application) {
      std::fprintf(stderr, "the desktop application failed: %s\n", application.error().c_str());
      std::exit(1);
    }
    return std::move(*application);
  });
}

}  // namespace kestro::probe
