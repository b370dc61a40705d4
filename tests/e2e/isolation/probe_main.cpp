// The real shell with a probe page in place of the product's page. The probe page is served from the
// application's own scheme, so it is "our page" to the bridge; it tries to reach the bridge from foreign
// frames and windows. The loopback port the foreign pages live on comes from KESTRO_PROBE_PORT.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "app/context/app_context.hpp"
#include "app/shell/startup.hpp"
#include "platform/desktop/gtk/gtk_app.hpp"

namespace {

using namespace kestro;

// The probe page's files, read from disk on each request.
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

}  // namespace

int main() {
  const char* port = std::getenv("KESTRO_PROBE_PORT");
  if (port == nullptr || *port == '\0') {
    std::fprintf(stderr, "KESTRO_PROBE_PORT names the loopback port of the foreign pages\n");
    return 2;
  }
  // Lives until the process ends: the framework's context points into it.
  static std::unique_ptr<app::AppContext> context;
  return shell::run_shell([port](desktop::AppBuilder builder) -> std::unique_ptr<desktop::App> {
    auto built = app::build_app_context(std::make_shared<const app::EmbeddedAssetTable>(app::embedded_page_assets()));
    if (!built) {
      std::fprintf(stderr, "the application context failed: %s\n", built.error().c_str());
      std::exit(101);
    }
    context = std::make_unique<app::AppContext>(std::move(*built));
    desktop::Context desktop = app::desktop_context(*context);
    desktop.assets = std::make_shared<const ProbePage>(KESTRO_PROBE_PAGE_DIR);
    for (auto& window : desktop.windows) window.url = "index.html?port=" + std::string(port);
    auto application = desktop::gtk::build(std::move(builder), std::move(desktop));
    if (!application) {
      std::fprintf(stderr, "the desktop application failed: %s\n", application.error().c_str());
      std::exit(1);
    }
    return std::move(*application);
  });
}
