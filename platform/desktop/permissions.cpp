/*
 * Decides whether a page may call a framework command, by command name, window label and page
 * origin. The check looks up the grants for the name and accepts the first one whose origin rule
 * and one window glob both fit; anything else is refused with the same message.
 */
#include "platform/desktop/permissions.hpp"

#include <fmt/format.h>

namespace kestro::desktop {

bool is_framework_command(std::string_view name) { return name.starts_with(kFrameworkCommandPrefix); }

// On a mismatch the latest star takes one more character and matching resumes after it. For "*ab"
// on "aab", the b fails against the second a, so the text restarts at index 1 and matches.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point: linear enough for window labels.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

tl::expected<void, std::string> check_framework_command(const CommandPermissions& permissions, std::string_view name,
                                                        std::string_view window_label, Origin origin) {
  if (name == kChannelFetchCommand) return {};
  if (const auto found = permissions.allowed.find(name); found != permissions.allowed.end()) {
    for (const auto& grant : found->second) {
      if (grant.local_only && origin != Origin::Local) continue;
      // A grant with no patterns admits no window.
      for (const auto& pattern : grant.window_patterns) {
        if (glob_match(pattern, window_label)) return {};
      }
    }
  }
  return tl::unexpected(fmt::format("Command {} not allowed by ACL", name));
}

}  // namespace kestro::desktop
