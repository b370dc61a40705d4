/*
 * Turns stored or received records into ModelConfig values and checks them. Reading parses a
 * ModelConfigWire, and normalize_model_config then settles provider, interface type and address
 * together, including for older records that carry a type instead of a provider. Validation is a
 * separate step that the readers here do not run, so a configuration they return may still be
 * refused.
 */
#include "models/model_config.hpp"

#include <algorithm>

#include "models/provider_catalog.hpp"
#include "platform/text/trim.hpp"

namespace kestro::core {

namespace {

// How an older record's provider kind maps to an interface type.
std::string kind_of_type(std::string_view type) {
  if (type.empty()) return "";
  return type == "anthropic" ? "anthropic_messages" : "openai_completions";
}

// Addresses match when they differ only in surrounding blanks, trailing "/" or ASCII case.
std::string comparison_form(std::string_view address) {
  std::string_view trimmed = text::trim(address);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string form(trimmed);
  std::transform(form.begin(), form.end(), form.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return form;
}

bool addresses_match(std::string_view a, std::string_view b) { return comparison_form(a) == comparison_form(b); }

// An empty base_url here can mean that the given address was the catalog's own, so the record does
// not repeat it.
struct Resolved {
  std::string provider;
  std::string api_type;
  std::string base_url;
};

Resolved resolve(std::string_view provider, std::string_view type, std::string_view api_type,
                 std::string_view base_url) {
  // An interface type given in the record wins over whatever the provider or the older type
  // suggests.
  auto api_type_or = [&](std::string fallback) { return api_type.empty() ? fallback : std::string(api_type); };
  ProviderCatalog catalog = builtin_provider_catalog();

  if (!provider.empty()) {
    // A named provider takes precedence over the older type. "custom" is not looked up, so its
    // address is kept as given, like that of a provider the catalog does not know.
    const ProviderDefinition* known = provider == "custom" ? nullptr : find_catalog_provider(catalog, provider);
    if (known == nullptr) return {std::string(provider), api_type_or(kind_of_type(type)), std::string(base_url)};
    bool same_address = !base_url.empty() && addresses_match(base_url, known->base_url);
    return {std::string(provider), api_type_or(known->api_type), same_address ? "" : std::string(base_url)};
  }
  // Nothing to derive a provider from: it stays empty, and validate_model_config refuses it.
  if (type.empty()) return {"", std::string(api_type), std::string(base_url)};
  if (type == "openai" || type == "anthropic") {
    const ProviderDefinition* known = find_catalog_provider(catalog, type);
    // An older "openai" record becomes provider "openai" only if its address is the catalog's;
    // with another address, or none, it becomes "custom".
    if (known != nullptr && !base_url.empty() && addresses_match(base_url, known->base_url)) {
      return {std::string(type), api_type_or(known->api_type), ""};
    }
    return {"custom", api_type_or(kind_of_type(type)), std::string(base_url)};
  }
  return {"custom", api_type_or("openai_completions"), std::string(base_url)};
}

}  // namespace

ModelConfig normalize_model_config(ModelConfigWire wire) {
  // The trimmed views point into `wire`, so this must come before its members are moved out. Id,
  // name, key and model are taken over untrimmed.
  Resolved resolved =
      resolve(text::trim(wire.provider), text::trim(wire.type), text::trim(wire.api_type), text::trim(wire.base_url));
  ModelConfig config;
  config.id = std::move(wire.id);
  config.name = std::move(wire.name);
  config.provider = std::move(resolved.provider);
  config.api_type = std::move(resolved.api_type);
  config.base_url = std::move(resolved.base_url);
  config.api_key = std::move(wire.api_key);
  config.model = std::move(wire.model);
  config.is_default = wire.is_default;
  config.advanced = wire.advanced;
  config.created_at = wire.created_at;
  return config;
}

tl::expected<ModelConfig, std::string> read_model_config(const nlohmann::json& value) {
  return json::read<ModelConfigWire>(value).map(normalize_model_config);
}

tl::expected<ModelConfig, std::string> read_model_config_text(std::string_view text) {
  return json::read_text<ModelConfigWire>(text).map(normalize_model_config);
}

// The first failing check decides the text, so the order of the checks is visible to the user.
tl::expected<void, std::string> validate_model_config(const ModelConfig& config) {
  auto fail = [](std::string_view message) { return tl::unexpected(std::string(message)); };
  if (text::is_blank(config.id)) return fail("配置 ID 不能为空");
  if (text::is_blank(config.name)) return fail("模型名称不能为空");
  std::string_view provider = text::trim(config.provider);
  if (provider.empty()) return fail("供应商不能为空");
  if (!ApiType::parse(config.api_type)) return fail(kUnsupportedApiTypeError);
  // Other providers may have an empty address, which resolve itself produces when the address
  // matches the catalog's.
  if (provider == "custom" && text::is_blank(config.base_url)) return fail("API 地址不能为空");
  if (text::is_blank(config.api_key)) return fail("API Key 不能为空");
  if (text::is_blank(config.model)) return fail("模型名称不能为空");
  return {};
}

}  // namespace kestro::core
