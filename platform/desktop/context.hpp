#pragma once
// What an application hands the framework when it is built: identity, windows, plug-in settings,
// the permissions of framework commands and the pages it serves. The framework knows no product.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/desktop/assets.hpp"
#include "platform/desktop/permissions.hpp"

namespace kestro::desktop {

// The scheme that serves the application's own pages ("kestro://localhost/index.html").
inline constexpr std::string_view kPageScheme = "kestro";
inline constexpr std::string_view kPageOrigin = "kestro://localhost";

struct WindowSettings {
  std::string label;
  std::string url = "index.html";  // a page of the application's own assets
  std::string title;
  int width = 800;
  int height = 600;
  bool create = true;
  bool visible = true;
  bool resizable = true;
  bool decorations = true;
  bool center = false;
  bool maximized = false;
};

// 8-bit RGBA, rows top to bottom; the pixels are referenced, not copied.
struct ImageView {
  std::span<const std::uint8_t> rgba;
  int width = 0;
  int height = 0;
};

struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  nlohmann::json plugin_settings = nlohmann::json::object();  // by plug-in name
  CommandPermissions permissions;
  std::shared_ptr<const AssetSource> assets;
  std::optional<ImageView> default_window_icon;
  // The page side of the bridge, injected at document start into the application's own pages.
  std::string_view bridge_script;
};

}  // namespace kestro::desktop
