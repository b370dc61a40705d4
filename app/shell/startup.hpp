#pragma once
// The shell's start-up spine: main's steps (lifecycle manager, logging plug-in, assembly, run, the
// final release), the set-up step that takes the profile lock and registers the shared state
// objects in their fixed order, and the run-event handler that releases the lock at exit.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "platform/desktop/app.hpp"
#include "platform/desktop/log_plugin.hpp"
#include "platform/desktop/single_instance.hpp"

namespace kestro::shell {

class AppLifecycleManager;

inline constexpr std::string_view kProfileTarget = "app.profile";

// Builds the application from the assembled builder: the context and the backend. It ends the
// process itself when the context or the application cannot be built.
using AppFactory = std::function<std::unique_ptr<desktop::App>(desktop::AppBuilder builder)>;

// main: returns the process's exit status. `err` receives the one line written when the logging
// plug-in cannot be built (status 1). `launch` is this process's own: when another instance runs,
// it goes there and this process ends.
int run_shell(const AppFactory& build, std::FILE* err = stderr, const desktop::Launch& launch = {});

// Plug-ins in their order, then the set-up step, the window-event handler and the command handler.
desktop::AppBuilder assemble_app(std::unique_ptr<desktop::LogPlugin> log_plugin,
                                 std::shared_ptr<AppLifecycleManager> lifecycle, const desktop::Launch& launch = {});

tl::expected<void, std::string> run_setup(desktop::App& app, const std::shared_ptr<AppLifecycleManager>& lifecycle);

void handle_run_event(desktop::App& app, AppLifecycleManager& lifecycle, const desktop::RunEvent& event);

}  // namespace kestro::shell
