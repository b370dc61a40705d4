#pragma once
// The main window and the tray: the one operation that brings the window back, the visibility
// question the update steps ask, the close request that only hides, and the tray's menu and icon.
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/desktop/app.hpp"

namespace kestro::shell {

class AppLifecycleManager;

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowOpenedEvent = "main-window-opened";
inline constexpr std::string_view kMainWindowHiddenEvent = "main-window-hidden";
inline constexpr std::string_view kTrayMenuEvent = "tray-menu-event";
inline constexpr std::string_view kTrayConfigItem = "config";
inline constexpr std::string_view kTrayQuitItem = "quit";

// Dock icon on; the window shown, un-minimised, focused; then `main-window-opened`. Never fails;
// from another thread the window work is posted to the main thread without waiting.
void show_main_window(desktop::App& app);

// True when the window is missing or cannot say; false only for a window that reports itself hidden.
bool is_main_window_visible(desktop::App& app);

// A close request hides the window instead, tells the page and hides the dock icon.
void handle_window_event(desktop::Window& window, desktop::WindowEvent& event);

void handle_tray_menu(desktop::App& app, const AppLifecycleManager& lifecycle, std::string_view item_id);
void handle_tray_pointer(desktop::App& app, const desktop::TrayPointerEvent& event);

// "配置", a separator, "退出"; the icon as a template image; the two handlers above.
desktop::TraySpec build_tray_spec(std::shared_ptr<AppLifecycleManager> lifecycle);

}  // namespace kestro::shell
