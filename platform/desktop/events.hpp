#pragma once
// Events the framework delivers to the application: run-loop events, window events, tray events.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestro::desktop {

// Exit code of a restart request; the process starts anew once the run loop has ended.
inline constexpr int kRestartExitCode = 2147483647;

struct RunEvent {
  enum class Kind { ExitRequested, Exit };
  Kind kind = Kind::Exit;
  std::optional<int> code;  // ExitRequested: the requested code; none when the system asked (a signal)
};

struct WindowEvent {
  enum class Kind { CloseRequested };
  Kind kind = Kind::CloseRequested;
  // A handler of CloseRequested sets this to keep the window.
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

struct TrayPointerEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class State { Down, Up };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  std::optional<State> state;  // clicks only
};

struct MenuItem {
  std::string id;
  std::string text;
  bool separator = false;
  bool enabled = true;

  static MenuItem item(std::string id, std::string text) { return {std::move(id), std::move(text), false, true}; }
  static MenuItem separator_item() { return {{}, {}, true, true}; }
};

class App;

struct TraySpec {
  std::vector<std::uint8_t> icon_rgba;  // 8-bit RGBA, rows top to bottom
  int icon_width = 0;
  int icon_height = 0;
  bool icon_as_template = false;
  std::vector<MenuItem> menu;
  bool show_menu_on_left_click = true;
  std::function<void(App&, const std::string& item_id)> on_menu;
  std::function<void(App&, const TrayPointerEvent&)> on_pointer;
};

}  // namespace kestro::desktop
