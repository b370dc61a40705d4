// The remote catalog on the release server, and the catalog the window is shown.
#include <chrono>

#include <fmt/format.h>

#include "models/provider_catalog.hpp"
#include "platform/http/http.hpp"
#include "profile/profile_paths.hpp"

namespace kestro::core {

namespace {
// Bounds the window's wait when the release server is slow or unreachable.
constexpr std::chrono::seconds kFetchTimeout{5};
}  // namespace

std::string provider_catalog_url(std::string_view release_base) {
  while (!release_base.empty() && release_base.back() == '/') release_base.remove_suffix(1);
  return std::string(release_base) + "/catalog/model-providers.json";
}

tl::expected<std::string, std::string> fetch_remote_catalog(const std::string& url, std::stop_token stop) {
  auto client = http::Client::create({});
  if (!client) return tl::unexpected("创建供应商目录客户端失败: " + client.error());
  http::Request request;
  request.url = url;
  request.timeout = kFetchTimeout;
  auto response = (*client)->send(request, std::move(stop));
  if (!response) return tl::unexpected(std::move(response.error()));
  if (response->status < 200 || response->status > 299) {
    return tl::unexpected(fmt::format("供应商目录请求失败: HTTP {}", response->status));
  }
  if (response->body_error) return tl::unexpected(std::move(*response->body_error));
  return std::move(response->body);
}

ProviderCatalog get_provider_catalog(const std::filesystem::path& cache_dir, std::string_view release_base,
                                     std::stop_token stop) {
  const auto cache_file = provider_catalog_cache_path(cache_dir);
  auto body = fetch_remote_catalog(provider_catalog_url(release_base), std::move(stop));
  if (!body) return load_cached_or_builtin(cache_file);
  auto catalog = parse_provider_catalog(*body);
  if (!catalog) return load_cached_or_builtin(cache_file);
  // The cache keeps the body as received, providers the filter dropped included; a failed write
  // only costs the next offline start its freshest copy.
  (void)provider_catalog::write_json_file(cache_file, *body);
  return std::move(*catalog);
}

tl::expected<ProviderCatalog, std::string> get_desktop_provider_catalog(std::string_view release_base,
                                                                        std::stop_token stop) {
  auto paths = ProfilePaths::desktop();
  if (!paths) return tl::unexpected(std::move(paths.error()));
  return get_provider_catalog(paths->cache_dir, release_base, std::move(stop));
}

}  // namespace kestro::core
