#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform_client/platform_api.hpp"

namespace kestro::core {

std::shared_ptr<http::Client> build_platform_client() {
  http::ClientOptions options;
  options.user_agent = std::string(kPlatformUserAgent);
  // No platform request may hang on a dead address; time-outs of whole requests are the callers'.
  options.default_connect_timeout = std::chrono::seconds(30);
  // Nor on a silent peer when its caller set no time-out (the shell's GETs); the event stream is
  // exempt, as streams are, since it idles between events for as long as it lasts.
  options.default_idle_timeout = kPlatformIdleTimeout;
  auto client = http::Client::create(std::move(options));
  if (!client) {
    std::fprintf(stderr, "创建岚序后端 HTTP 客户端失败: %s\n", client.error().c_str());
    std::abort();
  }
  return std::move(*client);
}

}  // namespace kestro::core
