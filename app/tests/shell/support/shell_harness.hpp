#pragma once
// The whole shell over the headless backend on a temporary HOME: the real logging plug-in, set-up,
// handlers and command table, with the main window configured as the application configures it.
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/app_lifecycle.hpp"
#include "app/shell/logging.hpp"
#include "app/shell/startup.hpp"
#include "platform/desktop/headless/headless_app.hpp"
#include "profile/profile_paths.hpp"
#include "tests/support/temp_home.hpp"

namespace kestro::shell::testing {

inline desktop::Context shell_test_context() {
  desktop::Context context;
  context.product_name = "岚序助手";
  context.version = "1.1.0";
  context.identifier = "zedera.kestro.assistant";
  desktop::WindowSettings main;
  main.label = "main";
  main.title = "岚序助手";
  main.width = 1200;
  main.height = 800;
  main.visible = false;  // the set-up decides
  context.windows.push_back(main);
  context.plugin_settings["deep-link"] = {{"desktop", {{"schemes", {"kestro-assistant"}}}}};
  return context;
}

inline core::ProfilePaths desktop_paths() { return *core::ProfilePaths::desktop(); }

inline std::filesystem::path app_log_path() { return desktop_paths().log_dir / "assistant-engine.log"; }

// The messages of the application log file, each "[target] message" without the time stamp.
inline std::vector<std::string> app_log_messages() {
  std::vector<std::string> out;
  std::ifstream in(app_log_path());
  for (std::string line; std::getline(in, line);) {
    // "[date][time][LEVEL][target] message": keep from the fourth "[" on.
    std::size_t at = 0;
    for (int i = 0; i < 3 && at != std::string::npos; ++i) at = line.find(']', at + 1);
    out.push_back(at == std::string::npos ? line : line.substr(at + 1));
  }
  return out;
}

// One shell application on a fresh HOME, started by the test (the test thread is the main thread).
struct ShellApp {
  kestro::testing::TempHome home;
  std::shared_ptr<AppLifecycleManager> lifecycle = std::make_shared<AppLifecycleManager>();
  std::unique_ptr<desktop::headless::HeadlessApp> app;

  // Builds the application as main does; false when the logging plug-in cannot be built.
  bool build() {
    auto plugin = build_log_plugin();
    if (!plugin) return false;
    app = desktop::headless::HeadlessApp::build(assemble_app(std::move(*plugin), lifecycle), shell_test_context());
    return true;
  }
  bool start() { return build() && app->start_app(); }

  ~ShellApp() {
    if (app) (void)lifecycle->release_all("test-end");
  }
};

// main's whole road over the headless backend: `before_run` acts on the started application (a
// tray choice, a signal) before the run loop takes over.
inline int run_headless_shell(const std::function<void(desktop::headless::HeadlessApp&)>& before_run,
                              std::FILE* err = stderr) {
  return run_shell(
      [&](desktop::AppBuilder builder) -> std::unique_ptr<desktop::App> {
        auto app = desktop::headless::HeadlessApp::build(std::move(builder), shell_test_context());
        if (app->start_app()) {
          before_run(*app);
        } else {
          app->signal_exit();  // run() would not start it again; end the loop at once
        }
        return app;
      },
      err);
}

}  // namespace kestro::shell::testing
