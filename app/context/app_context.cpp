/*
 * Builds the compiled-in description of the application and turns it into the form the desktop
 * framework takes. app_config() supplies the raw settings, build_app_context() checks their
 * version text and adds the icon, the permissions and the shared asset table, and
 * desktop_context() copies over what the framework needs. The version check is the one step that
 * reports an error.
 */
#include "app/context/app_context.hpp"

#include <charconv>

#include "build_info.hpp"

namespace kestro::app {
namespace {

constexpr int kIconSize = 256;

// Reads one version component, which must be decimal digits from end to end. "0" and "10" pass; an
// empty part, "01", "-1" and a value beyond 64 bits give nothing.
std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  const auto first = text.find('.');
  const auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto major = number(text.substr(0, first));
  auto minor = number(text.substr(first + 1, second - first - 1));
  auto patch = number(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  return SemanticVersion{*major, *minor, *patch};
}

std::string updater_endpoint() {
  // Trailing slashes are dropped so that the joined address has exactly one slash before
  // "releases", however the base was written.
  std::string base{build_info::release_base()};
  while (base.ends_with('/')) base.pop_back();
  return base + "/releases/kestro-assistant/stable/latest.json";
}

AppConfig app_config() {
  AppConfig config;
  config.product_name = "岚序助手";
  config.version = std::string(build_info::app_version());
  config.identifier = "zedera.kestro.assistant";
  WindowSettings main;
  // command_permissions() grants its commands to this label; a change here needs the same change
  // there.
  main.label = "main";
  main.url = "index.html";
  main.title = "岚序助手";
  main.width = 960;
  main.height = 640;
  main.create = true;
  main.visible = false;  // the shell shows it in its set-up step
  main.resizable = true;
  main.decorations = true;
  main.center = false;
  main.maximized = false;
  config.windows.push_back(std::move(main));
  config.frontend_dist = "../dist";
  config.dev_url = "http://localhost:1420/";
  config.bundle_icons = {"icons/icon.png", "icons/icon.icns", "icons/icon.ico"};
  config.plugins = {
      {"deep-link", {{"desktop", {{"schemes", {"kestro-assistant"}}}}}},
      {"updater",
       {{"endpoints", {updater_endpoint()}},
        // The release process supplies the key; without one the updater accepts no package.
        {"pubkey", KESTRO_UPDATER_PUBKEY},
        {"windows", {{"installMode", "passive"}}}}},
  };
  return config;
}

tl::expected<AppContext, std::string> build_app_context(std::shared_ptr<const EmbeddedAssetTable> assets) {
  AppContext context;
  context.config = app_config();
  const auto version = parse_semantic_version(context.config.version);
  if (!version) return tl::unexpected("the application version is not a semantic version: " + context.config.version);
  context.package = PackageInfo{"岚序助手", *version, "kestro", "岚序助手桌面客户端", "kestro_app"};
  // The view takes its size from the constant, not from the data: 256 x 256 pixels of four bytes
  // need 262,144 bytes.
  context.default_window_icon = desktop::ImageView{window_icon_rgba(), kIconSize, kIconSize};
  context.permissions = command_permissions();
  context.assets = std::move(assets);
  return context;
}

desktop::Context desktop_context(const AppContext& context) {
  desktop::Context out;
  out.product_name = context.config.product_name;
  out.version = context.config.version;
  out.identifier = context.config.identifier;
  out.windows = context.config.windows;
  out.plugin_settings = context.config.plugins;
  out.permissions = context.permissions;
  out.assets = context.assets;
  out.default_window_icon = context.default_window_icon;
  const auto bridge = bridge_script_bytes();
  // Bytes may be viewed as char, and the explicit size means the script needs no terminating zero.
  out.bridge_script = std::string_view(reinterpret_cast<const char*>(bridge.data()), bridge.size());
  return out;
}

}  // namespace kestro::app
