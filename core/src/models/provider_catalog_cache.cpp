// The cached copy of the remote catalog: the text of the last remote answer that parsed.
#include "models/provider_catalog.hpp"
#include "platform/fs/fs.hpp"

namespace kestro::core {

std::filesystem::path provider_catalog_cache_path(const std::filesystem::path& directory) {
  return directory / "provider-catalog.json";
}

ProviderCatalog load_cached_or_builtin(const std::filesystem::path& cache_file) {
  // The cache is only a cache: whatever is wrong with it, the built-in catalog answers instead.
  auto text = fs::read_file(cache_file);
  if (text && fs::is_valid_utf8(*text)) {
    if (auto catalog = parse_provider_catalog(*text)) return std::move(*catalog);
  }
  return builtin_provider_catalog();
}

namespace provider_catalog {

tl::expected<void, std::string> write_json_file(const std::filesystem::path& path, std::string_view text) {
  // Through a temporary file and a rename (under the path's lock), so two window requests writing at
  // once, or a crash mid-write, never leave a torn cache.
  return fs::write_file_atomic(path, text);
}

}  // namespace provider_catalog

}  // namespace kestro::core
