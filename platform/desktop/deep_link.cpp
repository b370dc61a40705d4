/*
 * Filters texts down to the application's own links and passes them to listeners as one JSON
 * payload. The plug-in's setup must run first, since it creates the shared DeepLinks that on_ready
 * uses to announce the launch arguments.
 */
#include "platform/desktop/deep_link.hpp"

#include <nlohmann/json.hpp>

namespace kestro::desktop {

bool DeepLinks::is_link(std::string_view text) const {
  for (const auto& scheme : schemes_) {
    if (text.size() >= scheme.size() + 3 && text.starts_with(scheme) && text.substr(scheme.size(), 3) == "://") {
      return true;
    }
  }
  return false;
}

void DeepLinks::listen(Listener listener) {
  std::scoped_lock lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void DeepLinks::announce(App& app, const std::vector<std::string>& links) const {
  auto payload = nlohmann::json::array();
  for (const auto& link : links) {
    if (is_link(link)) payload.push_back(link);
  }
  if (payload.empty()) return;
  const std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::vector<Listener> listeners;
  {
    // Listeners are called from a copy, outside the lock, so one may call listen without
    // deadlocking; its addition counts from the next announcement.
    std::scoped_lock lock(mutex_);
    listeners = listeners_;
  }
  for (const auto& listener : listeners) listener(app, text);
}

tl::expected<void, std::string> DeepLinkPlugin::setup(App& app) {
  std::vector<std::string> schemes;
  const auto& config = app.plugin_config(name());
  if (config.is_object() && config.contains("desktop") && config["desktop"].is_object()) {
    const auto listed = config["desktop"].value("schemes", nlohmann::json::array());
    for (const auto& scheme : listed.is_array() ? listed : nlohmann::json::array()) {
      // An empty scheme would make every text starting with "://" a link.
      if (scheme.is_string() && !scheme.get<std::string>().empty()) schemes.push_back(scheme.get<std::string>());
    }
  }
  links_ = std::make_shared<DeepLinks>(std::move(schemes));
  app.manage(links_);
  return {};
}

void DeepLinkPlugin::on_ready(App& app) {
  if (!links_ || launch_args_.size() < 2) return;
  std::vector<std::string> links(launch_args_.begin() + 1, launch_args_.end());
  // The task shares ownership of the DeepLinks but only refers to app, which must outlive it.
  app.spawn([&app, shared = links_, links = std::move(links)] { shared->announce(app, links); });
}

}  // namespace kestro::desktop
