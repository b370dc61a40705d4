#pragma once
// Semantic versions as release manifests write them ("1.2.0", "v1.2.0", "1.2.0-beta.1+build"), ordered
// by semantic-version precedence: a pre-release comes before its release, build metadata is ignored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::desktop::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // the dot-separated identifiers after "-"
};

// Nothing when the text is not a semantic version (one leading "v" is allowed).
std::optional<Version> parse_version(std::string_view text);

// Negative, zero or positive as a orders before, equal to or after b.
int compare_versions(const Version& a, const Version& b);

}  // namespace kestro::desktop::updater
