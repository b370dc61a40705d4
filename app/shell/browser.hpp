#pragma once
// Opening a web address in the user's browser for the window: only absolute http and https
// addresses, since the address can come from the page, the platform or the release server.
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "platform/desktop/app.hpp"

namespace kestro::shell {

inline constexpr std::string_view kOnlyWebAddressesText = "仅支持打开 http 或 https 地址";

tl::expected<void, std::string> open_web_address(desktop::App& app, const std::string& address);

// The system's opener, its output logged under the shell's target; set on the application at start.
std::shared_ptr<desktop::UrlOpener> make_browser_opener();

}  // namespace kestro::shell
