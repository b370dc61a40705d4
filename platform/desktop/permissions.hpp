#pragma once
// Which framework commands ("plugin:<group>|<command>") a page may call. The application hands the
// resolved grants to the framework; the framework checks every framework command against them before
// it runs. Commands without the "plugin:" form are the application's own and are never looked up here.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace kestro::desktop {

// Where the calling page was loaded from: the application's own embedded pages, or anywhere else.
enum class Origin { Local, Remote };

struct CommandGrant {
  bool local_only = true;                    // the application's own pages only
  std::vector<std::string> window_patterns;  // globs ('*', '?') over the calling window's label
};

struct CommandPermissions {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
};

// The internal command that hands out a progress channel's data; admitted without a lookup.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel__|fetch";

inline constexpr std::string_view kFrameworkCommandPrefix = "plugin:";

bool is_framework_command(std::string_view name);

// '*' matches any run of characters, '?' any one character; everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// Nothing, or "Command {name} not allowed by ACL".
tl::expected<void, std::string> check_framework_command(const CommandPermissions& permissions, std::string_view name,
                                                        std::string_view window_label, Origin origin);

}  // namespace kestro::desktop
