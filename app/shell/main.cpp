// The desktop shell's entry: builds the application from the compiled-in context with the desktop
// framework, shows the main window and runs until asked to exit.
#include <cstdio>
#include <memory>

#include "app/context/app_context.hpp"
#include "platform/desktop/gtk/gtk_app.hpp"

int main() {
  using namespace kestro;
  auto context = app::build_app_context(std::make_shared<const app::EmbeddedAssetTable>(app::embedded_page_assets()));
  if (!context) {
    std::fprintf(stderr, "the generated application context failed during creation: %s\n", context.error().c_str());
    return 101;
  }
  desktop::AppBuilder builder;
  builder.setup([](desktop::App& app) -> tl::expected<void, std::string> {
    if (auto window = app.window("main")) {
      (void)window->show();
      (void)window->unminimize();
      (void)window->set_focus();
    }
    return {};
  });
  auto application = desktop::gtk::build(std::move(builder), app::desktop_context(*context));
  if (!application) {
    std::fprintf(stderr, "building the desktop application failed: %s\n", application.error().c_str());
    return 1;
  }
  return (*application)->run();
}
