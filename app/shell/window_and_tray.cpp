/*
 * Shows and hides the main window and connects the tray to it. Tray menu choices and pointer
 * clicks arrive through the callbacks set in build_tray_spec and end in show_main_window or in an
 * exit request to the lifecycle manager. A close request takes the opposite path: the window is
 * hidden, not destroyed, so a later look-up by label can bring it back. The page learns of these
 * changes through emitted events.
 */
#include "app/shell/window_and_tray.hpp"

#include <nlohmann/json.hpp>

#include "app/shell/app_lifecycle.hpp"
#include "app/shell/tray_icon.hpp"

namespace kestro::shell {

void show_main_window(desktop::App& app) {
  (void)app.set_dock_visibility(true);
  // A missing window ends the work here, with the dock icon already asked for and no opened event
  // sent.
  auto window = app.window(kMainWindowLabel);
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
  // Sent after the window calls, whose results are dropped, so the event follows even when one of
  // them failed.
  app.emit(kMainWindowOpenedEvent, nlohmann::json::object());
}

bool is_main_window_visible(desktop::App& app) {
  auto window = app.window(kMainWindowLabel);
  if (!window) return true;
  auto visible = window->is_visible();
  // A failed query counts as visible: an error gives true, a reported true gives true, a reported
  // false gives false.
  return !visible || *visible;
}

void handle_window_event(desktop::Window& window, desktop::WindowEvent& event) {
  if (event.kind != desktop::WindowEvent::Kind::CloseRequested) return;
  // Refusing the close keeps the window in existence; hiding alone would not stop the close from
  // going on.
  event.prevent_close();
  (void)window.hide();
  window.app().emit(kMainWindowHiddenEvent, nlohmann::json::object());
  (void)window.app().set_dock_visibility(false);
}

// An item id that matches neither constant does nothing.
void handle_tray_menu(desktop::App& app, const AppLifecycleManager& lifecycle, std::string_view item_id) {
  if (item_id == kTrayQuitItem) {
    lifecycle.request_exit(app, 0);
  } else if (item_id == kTrayConfigItem) {
    // The window comes first, so the page gets the opened event before the one that asks for
    // settings. With no window the settings event is still emitted.
    show_main_window(app);
    app.emit(kTrayMenuEvent, nlohmann::json{{"action", "open-settings"}});
  }
}

void handle_tray_pointer(desktop::App& app, const desktop::TrayPointerEvent& event) {
  using E = desktop::TrayPointerEvent;
  // Acts on the release alone, so the press and the release of one click do not open the window
  // twice.
  if (event.kind == E::Kind::Click && event.button == E::Button::Left && event.state == E::State::Up) {
    show_main_window(app);
  }
}

desktop::TraySpec build_tray_spec(std::shared_ptr<AppLifecycleManager> lifecycle) {
  desktop::TraySpec spec;
  spec.icon_rgba = tray_icon_rgba();
  // Both sides must match the buffer from tray_icon_rgba: 32 * 32 * 4 = 4,096 bytes.
  spec.icon_width = static_cast<int>(kTrayIconSize);
  spec.icon_height = static_cast<int>(kTrayIconSize);
  spec.icon_as_template = true;
  // The ids are what handle_tray_menu compares; the labels can change without touching it.
  spec.menu = {desktop::MenuItem::item(std::string(kTrayConfigItem), "配置"), desktop::MenuItem::separator_item(),
               desktop::MenuItem::item(std::string(kTrayQuitItem), "退出")};
  spec.show_menu_on_left_click = true;
  // The callback owns a share of the lifecycle manager, so the reference passed on stays valid for
  // as long as the callback is held.
  spec.on_menu = [lifecycle = std::move(lifecycle)](desktop::App& app, const std::string& id) {
    handle_tray_menu(app, *lifecycle, id);
  };
  spec.on_pointer = [](desktop::App& app, const desktop::TrayPointerEvent& event) { handle_tray_pointer(app, event); };
  return spec;
}

}  // namespace kestro::shell
