#pragma once
// The application's fixed configuration, compiled in: identity, the one window, plug-in settings,
// security settings, the package information, the window icon, the framework-command permissions and
// the embedded page. Built once at start-up and handed to the desktop framework.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "app/context/embedded_assets.hpp"
#include "app/context/permissions.hpp"
#include "platform/desktop/context.hpp"

namespace kestro::app {

using WindowSettings = desktop::WindowSettings;

struct SecurityConfig {
  std::optional<std::string> csp;      // none: pages are served without a content-security policy
  std::optional<std::string> dev_csp;  // none
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;  // the page cannot read local files
  std::vector<std::string> asset_protocol_scope;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  std::string frontend_dist;  // the built page, relative to the configuration's directory
  std::string dev_url;        // the page's development server (development builds only)
  std::vector<std::string> bundle_icons;
  nlohmann::json plugins;  // "deep-link" and "updater"
  SecurityConfig security;
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  desktop::ImageView default_window_icon;
  CommandPermissions permissions;
  std::shared_ptr<const EmbeddedAssetTable> assets;
};

// The updater's one endpoint under the release server.
std::string updater_endpoint();

AppConfig app_config();

// "1.1.0" as its three numbers; nothing when the text is not a plain semantic version.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Fails only when the compiled-in version text is not a semantic version.
tl::expected<AppContext, std::string> build_app_context(std::shared_ptr<const EmbeddedAssetTable> assets);

// The framework's view of the context; it references the context's icon and assets.
desktop::Context desktop_context(const AppContext& context);

// Build-time data (generated): the window icon (256 x 256 RGBA) and the page side of the bridge.
std::span<const std::uint8_t> window_icon_rgba();
std::span<const std::uint8_t> bridge_script_bytes();

}  // namespace kestro::app
