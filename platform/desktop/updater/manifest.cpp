/*
 * Names the build's platform and turns a release manifest's text into the release it offers that
 * platform. newer_release parses the manifest, compares versions, and only then looks for a
 * package, so a manifest that is not newer succeeds with an empty optional even when it lists
 * nothing for the target.
 */
#include "platform/desktop/updater/manifest.hpp"

#include <fmt/format.h>

namespace kestro::desktop::updater {

std::string current_target() {
#if defined(__APPLE__)
  constexpr std::string_view os = "darwin";
#elif defined(_WIN32)
  constexpr std::string_view os = "windows";
#else
  constexpr std::string_view os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  constexpr std::string_view arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  constexpr std::string_view arch = "aarch64";
#elif defined(__i386__)
  constexpr std::string_view arch = "i686";
#else
  constexpr std::string_view arch = "unknown";
#endif
  return fmt::format("{}-{}", os, arch);
}

tl::expected<std::optional<Release>, std::string> newer_release(std::string_view manifest_text,
                                                                std::string_view current_version,
                                                                std::string_view target) {
  auto manifest = json::read_text<Manifest>(manifest_text);
  if (!manifest) return tl::unexpected(fmt::format("the release manifest cannot be read: {}", manifest.error()));
  const auto offered = parse_version(manifest->version);
  if (!offered)
    return tl::unexpected(fmt::format("the release manifest's version is not valid: {}", manifest->version));
  const auto running = parse_version(current_version);
  if (!running) return tl::unexpected(fmt::format("the running version is not valid: {}", current_version));
  if (compare_versions(*offered, *running) <= 0) return std::optional<Release>{};

  // Positional initialisation in Release's field order; the two empty braces are url and
  // signature, filled in below.
  Release release{manifest->version, {}, {}, manifest->notes, manifest->pub_date};
  // When "platforms" is present it decides alone: a target missing from it is an error, even if
  // the manifest also has a top-level url and signature.
  if (manifest->platforms) {
    const auto found = manifest->platforms->find(std::string(target));
    if (found == manifest->platforms->end()) {
      return tl::unexpected(fmt::format("the release manifest has no package for {}", target));
    }
    release.url = found->second.url;
    release.signature = found->second.signature;
  } else if (manifest->url && manifest->signature) {
    release.url = *manifest->url;
    release.signature = *manifest->signature;
  } else {
    return tl::unexpected(fmt::format("the release manifest has no package for {}", target));
  }
  if (!release.url.starts_with("https://")) {
    return tl::unexpected(std::string("the release manifest's package address is not https"));
  }
  return release;
}

}  // namespace kestro::desktop::updater
