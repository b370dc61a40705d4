/*
 * Pins down which framework commands the page may call. The first test checks the list as a whole,
 * by count, by plug-in and against window label and origin; the second tries names that must be
 * refused and a few that must pass. Both ask check_framework_command with the permissions built by
 * command_permissions, so a change to the granted list has to be matched here.
 */
#include "app/context/permissions.hpp"

#include <set>

#include <gtest/gtest.h>

#include "platform/desktop/permissions.hpp"

namespace kestro::app {
namespace {

using desktop::check_framework_command;
using desktop::Origin;

TEST(CommandPermissions, AllowsExactlyTheListedCommandsToMain) {
  const auto& names = allowed_framework_commands();
  ASSERT_EQ(names.size(), 130u);
  // A set drops repeats, so equal sizes mean that no name is listed twice.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 130u);

  std::map<std::string, int> per_group;
  for (const auto& name : names) {
    ASSERT_TRUE(name.starts_with("plugin:")) << name;
    // Takes the part between the 7-character prefix and the bar: in plugin:window|show the bar is
    // at 13, so 13 - 7 = 6 characters give window.
    ++per_group[name.substr(7, name.find('|') - 7)];
  }
  // The groups add up to the 130 above. Comparing whole maps also catches a group that is new or
  // gone, not just a changed count.
  const std::map<std::string, int> expected = {{"app", 7},    {"deep-link", 1},     {"event", 4},   {"image", 5},
                                               {"menu", 22},  {"notification", 16}, {"path", 8},    {"resources", 1},
                                               {"store", 14}, {"tray", 11},         {"updater", 4}, {"webview", 4},
                                               {"window", 33}};
  EXPECT_EQ(per_group, expected);

  const auto permissions = command_permissions();
  EXPECT_EQ(permissions.allowed.size(), 130u);
  for (const auto& name : names) {
    // The same name passes for the local main window and fails once either the origin or the label
    // differs, so neither check can be dropped unnoticed.
    EXPECT_TRUE(check_framework_command(permissions, name, "main", Origin::Local)) << name;
    EXPECT_FALSE(check_framework_command(permissions, name, "main", Origin::Remote)) << name;
    EXPECT_FALSE(check_framework_command(permissions, name, "settings", Origin::Local)) << name;
  }
}

TEST(CommandPermissions, RefusesWhatIsNotGranted) {
  const auto permissions = command_permissions();
  // Besides commands that are not granted, the list holds near misses of granted ones: a capital
  // letter, a trailing space, a plug-in with no command, and a name with no plug-in prefix.
  // Matching must therefore be exact.
  for (const char* name :
       {"plugin:window|maximize", "plugin:window|unmaximize", "plugin:window|toggle_maximize", "plugin:window|set_size",
        "plugin:window|set_position", "plugin:window|create", "plugin:window|set_always_on_top", "plugin:log|log",
        "plugin:app|app_hide", "plugin:app|set_dock_visibility", "plugin:app|default_window_icon",
        "plugin:deep-link|register", "plugin:webview|create_webview_window", "plugin:webview|print",
        "plugin:window|Show", "plugin:window|show ", "plugin:window", "write_app_log"}) {
    const auto result = check_framework_command(permissions, name, "main", Origin::Local);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(), std::string("Command ") + name + " not allowed by ACL");
  }
  // Close relatives of refused names, such as unminimize beside unmaximize, show that the refusal
  // goes by command and not by plug-in.
  for (const char* name : {"plugin:window|minimize", "plugin:window|unminimize", "plugin:window|set_title",
                           "plugin:app|framework_version", "plugin:updater|install", "plugin:event|listen"}) {
    EXPECT_TRUE(check_framework_command(permissions, name, "main", Origin::Local)) << name;
  }
}

}  // namespace
}  // namespace kestro::app
