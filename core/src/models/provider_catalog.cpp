/*
 * Reads provider catalog text into records and works out which interface type and base address a
 * model call uses. Parsing drops unusable entries first, so the resolvers search what is left. The
 * resolvers trim the ids they are given but compare them with catalog ids as stored. Failures come
 * back as error texts, except for the built-in catalog, where a bad document ends the program.
 */
#include "models/provider_catalog.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/text/trim.hpp"

namespace kestro::core {

namespace {

// Indexed by ApiType::Value: parse casts an index to a value and text() goes back, so the order
// here must match the enum.
constexpr std::string_view kApiTypeTexts[] = {"openai_completions", "openai_responses", "anthropic_messages"};

// A "custom" entry could never be reached, because the resolvers handle that id before they look
// in the catalog.
bool usable_provider(const ProviderDefinition& provider) {
  std::string_view id = text::trim(provider.id);
  if (id.empty() || id == "custom") return false;
  return ApiType::parse(provider.api_type).has_value();
}

bool usable_model(const ProviderModel& model) {
  if (text::trim(model.id).empty()) return false;
  // A model without a type is kept, since the provider's type then applies; an unknown type drops
  // the model instead of falling back.
  return !model.api_type || ApiType::parse(*model.api_type).has_value();
}

// "host/v1//" becomes "host/v1", so a path that starts with "/" can be appended without doubling
// the slash.
std::string without_trailing_slashes(std::string_view address) {
  while (!address.empty() && address.back() == '/') address.remove_suffix(1);
  return std::string(address);
}

}  // namespace

std::optional<ApiType> ApiType::parse(std::string_view text) {
  std::string_view trimmed = text::trim(text);
  for (std::size_t i = 0; i < std::size(kApiTypeTexts); ++i) {
    if (trimmed == kApiTypeTexts[i]) return ApiType(static_cast<Value>(i));
  }
  return std::nullopt;
}

std::string_view ApiType::text() const { return kApiTypeTexts[value_]; }

tl::expected<std::string, std::string> require_supported_api_type(std::string_view text) {
  if (!ApiType::parse(text)) return tl::unexpected(std::string(kUnsupportedApiTypeError));
  return std::string(text);
}

tl::expected<ProviderCatalog, std::string> parse_provider_catalog(std::string_view text) {
  auto read = json::read_text<ProviderCatalog>(text);
  if (!read) return tl::unexpected("供应商目录解析失败: " + read.error());
  ProviderCatalog catalog = std::move(*read);
  // Checked after the whole document has been decoded, so another version with an incompatible
  // layout reports a parse failure instead of this text.
  if (catalog.version != 1) return tl::unexpected(std::string("供应商目录版本不兼容"));
  // Providers go first, so only survivors have their models filtered; a provider left without
  // models stays in the catalog.
  std::erase_if(catalog.providers, [](const ProviderDefinition& provider) { return !usable_provider(provider); });
  for (auto& provider : catalog.providers) {
    std::erase_if(provider.models, [](const ProviderModel& model) { return !usable_model(model); });
  }
  return catalog;
}

// The result points into the catalog's own list, so it holds only while that catalog lives and its
// providers are not changed.
const ProviderDefinition* find_catalog_provider(const ProviderCatalog& catalog, std::string_view id) {
  auto it = std::find_if(catalog.providers.begin(), catalog.providers.end(),
                         [&](const ProviderDefinition& provider) { return provider.id == id; });
  return it == catalog.providers.end() ? nullptr : &*it;
}

ProviderCatalog builtin_provider_catalog() {
  auto catalog = parse_provider_catalog(builtin_provider_catalog_text());
  if (!catalog) {
    std::fputs("内置供应商目录无效\n", stderr);
    std::abort();
  }
  return std::move(*catalog);
}

tl::expected<std::string, std::string> resolve_provider_api_type(std::string_view provider,
                                                                 std::string_view configured_api_type,
                                                                 std::string_view model,
                                                                 const ProviderCatalog& catalog) {
  // Trimmed here because require_supported_api_type returns its argument as given; "
  // openai_responses " thus comes back without the blanks.
  std::string_view configured = text::trim(configured_api_type);
  std::string_view provider_id = text::trim(provider);
  if (provider_id == "custom") return require_supported_api_type(configured);
  const ProviderDefinition* definition = find_catalog_provider(catalog, provider_id);
  if (definition == nullptr) return tl::unexpected(std::string("无法解析该供应商的接口类型"));
  std::string_view model_id = text::trim(model);
  auto found = std::find_if(definition->models.begin(), definition->models.end(),
                            [&](const ProviderModel& entry) { return entry.id == model_id; });
  // A model the catalog does not list is no error: it takes the provider's type, as does a listed
  // model without one.
  if (found != definition->models.end() && found->api_type) return require_supported_api_type(*found->api_type);
  // Holds for every provider that parse_provider_catalog let through; the configured type matters
  // only for a catalog built another way.
  if (ApiType::parse(definition->api_type)) return definition->api_type;
  return require_supported_api_type(configured);
}

tl::expected<std::string, std::string> resolve_provider_base_url(std::string_view provider,
                                                                 std::string_view configured_base_url,
                                                                 const ProviderCatalog& catalog) {
  std::string_view provider_id = text::trim(provider);
  if (provider_id == "custom") {
    std::string_view configured = text::trim(configured_base_url);
    if (configured.empty()) return tl::unexpected(std::string("API 地址不能为空"));
    return without_trailing_slashes(configured);
  }
  const ProviderDefinition* definition = find_catalog_provider(catalog, provider_id);
  if (definition == nullptr) return tl::unexpected(std::string("无法解析该供应商的 API 地址"));
  // Parsing does not check base_url, so a blank one can get this far and is reported with the same
  // text as an unknown provider.
  std::string_view address = text::trim(definition->base_url);
  if (address.empty()) return tl::unexpected(std::string("无法解析该供应商的 API 地址"));
  return without_trailing_slashes(address);
}

}  // namespace kestro::core
