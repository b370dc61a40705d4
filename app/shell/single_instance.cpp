#include "app/shell/single_instance.hpp"

#include "app/shell/app_lifecycle.hpp"
#include "app/shell/deep_links.hpp"
#include "app/shell/profile_store.hpp"
#include "app/shell/window_and_tray.hpp"
#include "platform/log/log.hpp"

namespace kestro::shell {

std::vector<std::string> collect_deep_links(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  for (const auto& arg : args) {
    if (is_deep_link(arg)) links.push_back(arg);
  }
  return links;
}

void handle_second_launch(desktop::App& app, const std::vector<std::string>& args) {
  const auto links = collect_deep_links(args);
  if (!links.empty()) {
    if (auto store = app.state<ProfileStore>()) {
      for (const auto& link : links) handle_deep_link_url(app, *store, link);
    }
    return;
  }
  // A poisoned flag counts as not set.
  auto lifecycle = app.state<AppLifecycleManager>();
  const auto suppressed =
      lifecycle ? lifecycle->take_suppress_next_argless_open() : tl::expected<bool, std::string>(false);
  if (suppressed.value_or(false)) {
    log::info(kLifecycleTarget, "忽略升级后台恢复后的无参数第二实例开窗请求");
    return;
  }
  show_main_window(app);
}

}  // namespace kestro::shell
