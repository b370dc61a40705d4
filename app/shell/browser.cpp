#include "app/shell/browser.hpp"

#include "app/shell/app_lifecycle.hpp"
#include "platform/url/url.hpp"

namespace kestro::shell {

tl::expected<void, std::string> open_web_address(desktop::App& app, const std::string& address) {
  auto parsed = url::parse(address);
  const bool web = parsed && (parsed->scheme() == "http" || parsed->scheme() == "https") && parsed->host() &&
                   !parsed->host()->empty();
  if (!web) return tl::unexpected(std::string(kOnlyWebAddressesText));
  // The parser's own form: no stray white space or control characters reach the opener.
  return app.open_url(parsed->href());
}

std::shared_ptr<desktop::UrlOpener> make_browser_opener() {
  return std::make_shared<desktop::SystemUrlOpener>(std::string(kLifecycleTarget));
}

}  // namespace kestro::shell
