#pragma once
// The catalog of model providers: the built-in copy compiled into the program (the only one that
// normalisation and generation consult), the remote copy on the release server and its cached
// text, which only the window sees. Nothing here keeps state: every caller parses what it needs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "platform/json/record.hpp"

namespace kestro::core {

// The three interface types, in this order.
class ApiType {
 public:
  enum Value : std::uint8_t { OpenaiCompletions, OpenaiResponses, AnthropicMessages };

  constexpr ApiType(Value value) : value_(value) {}  // NOLINT(google-explicit-constructor)

  // Trims Unicode white space, then matches the three texts exactly (case-sensitive).
  static std::optional<ApiType> parse(std::string_view text);

  constexpr Value value() const { return value_; }
  // "openai_completions", "openai_responses" or "anthropic_messages".
  std::string_view text() const;
  friend constexpr bool operator==(ApiType, ApiType) = default;

 private:
  Value value_;
};

// The error text of an interface type outside the three.
inline constexpr std::string_view kUnsupportedApiTypeError =
    "模型接口类型仅支持 OpenAI Completions、OpenAI Responses 或 Anthropic Messages";

// The given text unchanged (not trimmed) when ApiType::parse accepts it, else the interface-type error.
tl::expected<std::string, std::string> require_supported_api_type(std::string_view text);

struct ProviderModel {
  std::string id;
  std::string name;
  std::optional<std::string> api_type;  // overrides the provider's interface type for this model
};
inline const auto& json_schema(const ProviderModel*) {
  namespace j = kestro::json;
  static const auto schema = j::record<ProviderModel>("ProviderModel", j::required("id", &ProviderModel::id),
                                                      j::required("name", &ProviderModel::name),
                                                      j::optional("api_type", &ProviderModel::api_type));
  return schema;
}

struct ProviderDefinition {
  std::string id;
  std::string name;
  std::string api_type;
  std::string base_url;
  std::vector<ProviderModel> models;
};
inline const auto& json_schema(const ProviderDefinition*) {
  namespace j = kestro::json;
  static const auto schema = j::record<ProviderDefinition>(
      "ProviderDefinition", j::required("id", &ProviderDefinition::id), j::required("name", &ProviderDefinition::name),
      j::required("api_type", &ProviderDefinition::api_type), j::required("base_url", &ProviderDefinition::base_url),
      j::defaulted("models", &ProviderDefinition::models));
  return schema;
}

struct ProviderCatalog {
  std::uint32_t version = 0;
  std::string updated_at;
  std::vector<ProviderDefinition> providers;
};
inline const auto& json_schema(const ProviderCatalog*) {
  namespace j = kestro::json;
  static const auto schema = j::record<ProviderCatalog>(
      "ProviderCatalog", j::required("version", &ProviderCatalog::version),
      j::defaulted("updated_at", &ProviderCatalog::updated_at), j::defaulted("providers", &ProviderCatalog::providers));
  return schema;
}
// The window form of a catalog is json::window_text(catalog).

// Reads catalog text, checks its version (1) and drops providers and models that no call could use
// (blank or reserved "custom" ids, unknown interface types). Survivors stay exactly as read.
tl::expected<ProviderCatalog, std::string> parse_provider_catalog(std::string_view text);

// The built-in document, as compiled in.
std::string_view builtin_provider_catalog_text();
// The built-in catalog, parsed anew on every call. A document that does not parse is a build
// defect: the program stops with "内置供应商目录无效".
ProviderCatalog builtin_provider_catalog();

// `directory`/provider-catalog.json.
std::filesystem::path provider_catalog_cache_path(const std::filesystem::path& directory);

// The cached catalog when the file holds one that parses, else the built-in catalog.
ProviderCatalog load_cached_or_builtin(const std::filesystem::path& cache_file);

namespace provider_catalog {
// Writes `text` byte for byte to `path`, creating its directories; through a temporary file and a
// rename, so a reader never sees a torn cache. Writers of one path in this process are serialised.
tl::expected<void, std::string> write_json_file(const std::filesystem::path& path, std::string_view text);
}  // namespace provider_catalog

// The first provider whose id equals `id` exactly (case-sensitive, as stored), or null.
const ProviderDefinition* find_catalog_provider(const ProviderCatalog& catalog, std::string_view id);

// The interface type of a call: for "custom" the configured type; otherwise the catalog model's
// type, else the catalog provider's, else (last resort) the configured type.
tl::expected<std::string, std::string> resolve_provider_api_type(std::string_view provider,
                                                                 std::string_view configured_api_type,
                                                                 std::string_view model,
                                                                 const ProviderCatalog& catalog);

// The base address of a call without trailing "/": for "custom" the configured address; for a
// catalog provider always the catalog's address.
tl::expected<std::string, std::string> resolve_provider_base_url(std::string_view provider,
                                                                 std::string_view configured_base_url,
                                                                 const ProviderCatalog& catalog);

// The remote catalog's address on a release server ("https://host"): `release_base`/catalog/model-providers.json.
std::string provider_catalog_url(std::string_view release_base);

// GET of `url` on a fresh client with a 5-second time-out for the whole request; the body text,
// or an error text (client, transport, time-out, status outside 200-299, body read).
tl::expected<std::string, std::string> fetch_remote_catalog(const std::string& url, std::stop_token stop = {});

// The catalog the window shows: the remote one from `release_base` when it answers with a catalog
// that parses (its body then replaces the cache file byte for byte), else the cached or built-in one.
// Always answers a catalog; why a fetch failed is not reported.
ProviderCatalog get_provider_catalog(const std::filesystem::path& cache_dir, std::string_view release_base,
                                     std::stop_token stop = {});

// get_provider_catalog over the desktop profile's cache directory; fails only when the profile's
// paths cannot be resolved. Production passes build_info::release_base().
tl::expected<ProviderCatalog, std::string> get_desktop_provider_catalog(std::string_view release_base,
                                                                        std::stop_token stop = {});

}  // namespace kestro::core
