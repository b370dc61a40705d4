#pragma once
// The release manifest the updater fetches from its endpoint:
//   {"version": "1.2.0", "notes": "...", "pub_date": "2025-01-01T00:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 of the .minisig file>"}}}
// A manifest without "platforms" may give "url" and "signature" at its top level instead.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/desktop/updater/version.hpp"
#include "platform/json/record.hpp"

namespace kestro::desktop::updater {

struct ManifestPlatform {
  std::string url;
  std::string signature;
};

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, ManifestPlatform>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

inline const auto& json_schema(const ManifestPlatform*) {
  namespace j = kestro::json;
  static const auto schema = j::record<ManifestPlatform>("ManifestPlatform", j::required("url", &ManifestPlatform::url),
                                                         j::required("signature", &ManifestPlatform::signature));
  return schema;
}

inline const auto& json_schema(const Manifest*) {
  namespace j = kestro::json;
  static const auto schema = j::record<Manifest>(
      "Manifest", j::required("version", &Manifest::version), j::optional("notes", &Manifest::notes),
      j::optional("pub_date", &Manifest::pub_date), j::optional("platforms", &Manifest::platforms),
      j::optional("url", &Manifest::url), j::optional("signature", &Manifest::signature));
  return schema;
}

// What a manifest offers this machine.
struct Release {
  std::string version;
  std::string url;
  std::string signature;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};

// The platform key of this build ("linux-x86_64", "linux-aarch64", "darwin-aarch64", ...).
std::string current_target();

// The release the manifest text offers `target` when its version is strictly greater than
// `current_version`; none when it is not newer. Errors: unreadable manifest or version, no entry for
// the target, a package address that is not https.
tl::expected<std::optional<Release>, std::string> newer_release(std::string_view manifest_text,
                                                                std::string_view current_version,
                                                                std::string_view target);

}  // namespace kestro::desktop::updater
