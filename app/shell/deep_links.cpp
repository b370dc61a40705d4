/*
 * Sends each incoming link down one road: log, page event and, for a sign-in callback, storing the
 * link and showing the window.
 */
#include "app/shell/deep_links.hpp"

#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/shell/profile_store.hpp"
#include "app/shell/window_and_tray.hpp"
#include "platform/log/log.hpp"
#include "platform/url/url.hpp"

namespace kestro::shell {

bool is_deep_link(std::string_view text) { return text.starts_with(kDeepLinkPrefix); }

bool is_auth_callback(std::string_view link) { return link.starts_with(kAuthCallbackPrefix); }

// Without a "?", find gives npos and substr returns the whole link. The result is a view of the
// caller's text and must not outlive it.
std::string_view loggable_link(std::string_view link) { return link.substr(0, link.find('?')); }

void handle_deep_link_url(desktop::App& app, ProfileStore& store, const std::string& link) {
  log::info(kDeepLinkTarget, fmt::format("收到 deep link: {}", loggable_link(link)));
  // The framework queues events for the page; sending cannot fail here.
  app.emit(kDeepLinkReceivedEvent, nlohmann::json(link));
  if (!is_auth_callback(link)) return;
  if (auto saved = store.save_pending_auth_callback_url(link); !saved) {
    log::error(kDeepLinkTarget, fmt::format("保存授权回调 URL 失败: {}", saved.error()));
  }
  show_main_window(app);
}

void handle_deep_link_event(desktop::App& app, ProfileStore& store, std::string_view payload) {
  // With exceptions off, malformed text yields a discarded value, which is not an array and so
  // ends at the next check.
  const auto value = nlohmann::json::parse(payload, nullptr, false);
  if (!value.is_array()) return;
  // Collected before any is handled, so a bad third element also keeps the two good ones before it
  // from going out.
  std::vector<std::string> links;
  for (const auto& element : value) {
    if (!element.is_string()) return;
    auto parsed = url::parse(element.get_ref<const std::string&>());
    if (!parsed) return;
    links.push_back(parsed->href());
  }
  for (const auto& link : links) handle_deep_link_url(app, store, link);
}

}  // namespace kestro::shell
