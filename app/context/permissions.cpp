/*
 * Turns a fixed table of command groups into the permissions handed to the desktop framework.
 * allowed_framework_commands() flattens the table once into full command names, and
 * command_permissions() gives each of those names a grant for the main window. The table is the
 * single source for both, so allowing or withdrawing a command means editing kGroups alone.
 */
#include "app/context/permissions.hpp"

#include <initializer_list>
#include <string_view>
#include <utility>

namespace kestro::app {
namespace {

// One row of the table: a group name and the short command names under it. Both fields are views
// and own nothing.
struct Group {
  std::string_view name;
  // An initializer_list only refers to its elements. The rows of kGroups are brace-initialised at
  // namespace scope, so their element arrays last as long as the table; a Group assigned from a
  // temporary list would be left dangling.
  std::initializer_list<std::string_view> commands;
};

// Resolved from the framework's default permission sets of its core groups, the deep-link plug-in's
// `allow-get-current`, all commands of the notification, store and updater plug-ins, and seven window
// changes (close, hide, minimize, set_focus, set_title, show, unminimize).
const Group kGroups[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "framework_version"}},
    {"deep-link", {"get_current"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
      "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
      "register_listener", "remove_active", "request_permission", "show"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"store",
     {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset", "save",
      "set", "values"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "set_show_menu_on_left_click",
      "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"available_monitors",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "theme",
      "title",
      "internal_toggle_maximize",
      "close",
      "hide",
      "minimize",
      "set_focus",
      "set_title",
      "show",
      "unminimize"}},
};

}  // namespace

// The list is built on the first call, and C++ guarantees that this happens once even when threads
// race for it. The returned reference stays valid until the statics are destroyed at exit.
const std::vector<std::string>& allowed_framework_commands() {
  static const std::vector<std::string> kNames = [] {
    std::vector<std::string> names;
    for (const auto& group : kGroups) {
      for (const auto command : group.commands) {
        // The group name keeps equal short names apart: "get" occurs under both menu and store and
        // becomes "plugin:menu|get" and "plugin:store|get".
        names.push_back("plugin:" + std::string(group.name) + "|" + std::string(command));
      }
    }
    return names;
  }();
  return kNames;
}

// Builds a fresh value on every call, so a caller may change its copy without affecting the shared
// name list.
CommandPermissions command_permissions() {
  CommandPermissions permissions;
  for (const auto& name : allowed_framework_commands()) {
    // Assignment replaces what the key held, so a command listed twice in a group would still end
    // up with one grant.
    permissions.allowed[name] = {desktop::CommandGrant{true, {"main"}}};
  }
  return permissions;
}

}  // namespace kestro::app
