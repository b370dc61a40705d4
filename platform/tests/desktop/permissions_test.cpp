/*
 * Checks how a framework command is admitted: its exact name selects a list of grants, and a grant
 * must fit both the calling window, by glob pattern, and the origin of the page. The pattern
 * matcher is tested alone first, since window matching relies on the same wildcards.
 */
#include "platform/desktop/permissions.hpp"

#include <gtest/gtest.h>

namespace kestro::desktop {
namespace {

// A pattern must cover the whole text, and case counts. "*" may take nothing, while "?" takes
// exactly one character, so "ma?n" fits "main" but not "man". In "a*b*c" against "abxbc" the first
// "*" is empty and the second takes "xb".
TEST(GlobMatch, Patterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},    {"main", "Main", false}, {"main", "main ", false}, {"main", "mai", false},
      {"*", "", true},           {"*", "anything", true}, {"m*n", "main", true},    {"m*n", "mainx", false},
      {"ma?n", "main", true},    {"ma?n", "man", false},  {"*-*", "a-b-c", true},   {"a*b*c", "abxbc", true},
      {"a*b*c", "abxbd", false}, {"", "", true},          {"", "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " vs " << c.text;
}

TEST(CheckFrameworkCommand, GrantsMatchWindowAndOrigin) {
  CommandPermissions permissions;
  permissions.allowed["plugin:window|show"] = {CommandGrant{true, {"main"}}};
  // The first grant names another window, so the command passes only if later grants are tried as
  // well.
  permissions.allowed["plugin:app|version"] = {CommandGrant{true, {"other"}}, CommandGrant{true, {"ma*"}}};
  // A grant with false here admits the remote origin used below, and "*" takes any window name.
  permissions.allowed["plugin:event|emit"] = {CommandGrant{false, {"*"}}};

  EXPECT_TRUE(check_framework_command(permissions, "plugin:window|show", "main", Origin::Local));
  EXPECT_TRUE(check_framework_command(permissions, "plugin:app|version", "main", Origin::Local));
  EXPECT_TRUE(check_framework_command(permissions, "plugin:event|emit", "x", Origin::Remote));
  // The channel's data command needs no grant.
  EXPECT_TRUE(check_framework_command(permissions, kChannelFetchCommand, "any", Origin::Remote));

  struct Refused {
    const char* name;
    const char* window;
    Origin origin;
  };
  const Refused refused[] = {
      {"plugin:window|show", "main", Origin::Remote},     // an outside page gets nothing
      {"plugin:window|show", "settings", Origin::Local},  // another window
      {"plugin:window|maximize", "main", Origin::Local},  // not granted at all
      {"plugin:window|Show", "main", Origin::Local},      // names are exact
      {"plugin:window|show ", "main", Origin::Local},
  };
  for (const auto& r : refused) {
    auto result = check_framework_command(permissions, r.name, r.window, r.origin);
    ASSERT_FALSE(result) << r.name;
    // The message repeats the requested name unchanged, trailing space included, and is the same
    // whether name, window or origin was the reason.
    EXPECT_EQ(result.error(), std::string("Command ") + r.name + " not allowed by ACL");
  }
}

}  // namespace
}  // namespace kestro::desktop
