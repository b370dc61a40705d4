/*
 * Keeps the ordered list of configurations, maintains its default and moves the list to and from
 * the model file. Loaded lists enter through from_configs, which validates them; later changes
 * edit the list in memory and settle the default where needed. A change reaches the file through a
 * separate save. Both load and save hand the API keys to the log's secret slot, so the keys
 * registered follow the catalog last read or written.
 */
#include "models/model_catalog.hpp"

#include <algorithm>
#include <utility>

#include "models/credential_secrets.hpp"
#include "models/model_files.hpp"
#include "platform/json/record.hpp"
#include "platform/log/secrets.hpp"
#include "platform/text/trim.hpp"

namespace kestro::core {
namespace {

tl::unexpected<std::string> fail(std::string_view text) { return tl::unexpected(std::string(text)); }

constexpr std::string_view kEmptyIdError = "配置 ID 不能为空";
constexpr std::string_view kNotFoundError = "配置不存在";

// Shared by register_api_keys and load, so both register the same set for the same list.
std::vector<std::string> api_key_secrets(const std::vector<ModelConfig>& configs) {
  std::vector<std::string> keys;
  for (const auto& config : configs) {
    auto secrets = model_config_secrets(config);
    keys.insert(keys.end(), secrets.begin(), secrets.end());
  }
  return keys;
}

}  // namespace

tl::expected<ModelCatalog, std::string> ModelCatalog::from_configs(std::vector<ModelConfig> configs) {
  // Validation runs before a catalog exists, so one bad configuration means no catalog at all
  // rather than a shorter one.
  for (const auto& config : configs) {
    if (auto valid = validate_model_config(config); !valid) return tl::unexpected(valid.error());
  }
  ModelCatalog catalog(std::move(configs));
  if (!catalog.configs_.empty()) catalog.settle_default();
  return catalog;
}

// The first marked configuration wins: with a, b, c and marks on b and c, c loses its mark. With
// no mark at all, a gets it. An empty list stays as it is.
void ModelCatalog::settle_default() {
  auto marked = std::find_if(configs_.begin(), configs_.end(), [](const ModelConfig& c) { return c.is_default; });
  if (marked == configs_.end()) {
    if (!configs_.empty()) configs_.front().is_default = true;
    return;
  }
  const std::string default_id = marked->id;
  for (auto& config : configs_) {
    // Compared by id, not by position, so a second record with the default's id keeps whatever
    // mark it has.
    if (config.id != default_id) config.is_default = false;
  }
}

tl::expected<void, std::string> ModelCatalog::set_default(std::string_view id) {
  std::string_view wanted = text::trim(id);
  if (wanted.empty()) return fail(kEmptyIdError);
  // Checked before the loop, which would otherwise clear every mark when the id matches nothing.
  if (get(wanted) == nullptr) return fail(kNotFoundError);
  for (auto& config : configs_) config.is_default = config.id == wanted;
  return {};
}

std::vector<ModelConfig> ModelCatalog::list_by_type(std::string_view type) const {
  std::vector<ModelConfig> result;
  for (const auto& config : configs_) {
    // One test for both fields, so a configuration that matches in both is listed once; the
    // catalog's order is kept.
    if (config.provider == type || config.api_type == type) result.push_back(config);
  }
  return result;
}

const ModelConfig* ModelCatalog::default_model() const {
  auto it = std::find_if(configs_.begin(), configs_.end(), [](const ModelConfig& c) { return c.is_default; });
  return it == configs_.end() ? nullptr : &*it;
}

// Like default_model, this returns a pointer into configs_. Adding or removing a configuration can
// invalidate it, so copy what is needed before changing the catalog.
const ModelConfig* ModelCatalog::get(std::string_view id) const {
  auto it = std::find_if(configs_.begin(), configs_.end(), [&](const ModelConfig& c) { return c.id == id; });
  return it == configs_.end() ? nullptr : &*it;
}

tl::expected<ModelConfig, std::string> ModelCatalog::update_existing(ModelConfig config) {
  if (text::is_blank(config.id)) return fail(kEmptyIdError);
  // Without this check upsert would append an unknown id as a new configuration.
  if (get(config.id) == nullptr) return fail(kNotFoundError);
  return upsert(std::move(config));
}

tl::expected<ModelConfig, std::string> ModelCatalog::upsert(ModelConfig config) {
  if (auto valid = validate_model_config(config); !valid) return tl::unexpected(valid.error());
  // The first configuration becomes the default even when it came unmarked, and the returned copy
  // shows it.
  if (configs_.empty()) config.is_default = true;
  auto same = std::find_if(configs_.begin(), configs_.end(), [&](const ModelConfig& c) { return c.id == config.id; });
  // Replacing in place keeps the configuration's position, which matters because settle_default
  // falls back to the front of the list.
  if (same != configs_.end()) {
    *same = config;
  } else {
    configs_.push_back(config);
  }
  // Must run before settle_default, which keeps the first mark it finds. With a marked and b
  // stored as the new default, settling alone would keep a and clear b.
  if (config.is_default) {
    for (auto& stored : configs_) {
      if (stored.id != config.id) stored.is_default = false;
    }
  }
  // Needed when the default itself was replaced by an unmarked version: in a, b with b the
  // default, storing b unmarked leaves no mark, and a becomes the default.
  settle_default();
  return config;
}

tl::expected<ModelCatalogDeletion, std::string> ModelCatalog::delete_config(std::string_view id) {
  std::string_view wanted_view = text::trim(id);
  if (wanted_view.empty()) return fail(kEmptyIdError);
  const ModelConfig* found = get(wanted_view);
  if (found == nullptr) return fail(kNotFoundError);
  // Read now because `found` points into configs_ and is no longer usable after the erase.
  const bool was_default = found->is_default;
  // An own copy, since `id` may be a view of a string inside the catalog that the erase destroys.
  std::string wanted(wanted_view);
  std::erase_if(configs_, [&](const ModelConfig& c) { return c.id == wanted; });
  if (was_default && !configs_.empty()) settle_default();

  ModelCatalogDeletion deletion{.removed_id = std::move(wanted), .default_id = std::nullopt};
  if (const ModelConfig* now_default = default_model()) deletion.default_id = now_default->id;
  return deletion;
}

void register_api_keys(const std::vector<ModelConfig>& configs) {
  log::set_secrets(kApiKeysSecretSlot, api_key_secrets(configs));
}

tl::expected<ModelCatalog, std::string> FileModelCatalogStore::load() const {
  // The secrets are kept with the catalog, so a file that has not changed is not looked through
  // again. None: the file holds no list, and no keys are registered.
  struct Catalog {
    ModelCatalog catalog;
    std::vector<std::string> secrets;
  };
  using Loaded = std::optional<Catalog>;
  auto loaded = load_model_file<Loaded>(
      path_, "configs", [](const std::optional<json::RawNode>& list) -> tl::expected<Loaded, std::string> {
        // No list is kept apart from an empty list: this one skips the secret slot below, while an
        // empty list goes on and sets it to no keys.
        if (!list) return Loaded{};
        // Read as from text, so a member named twice inside a configuration is an error.
        auto wires = json::read_raw<std::vector<ModelConfigWire>>(*list, true);
        if (!wires) return tl::unexpected(wires.error());
        std::vector<ModelConfig> configs;
        configs.reserve(wires->size());
        // Normalizing comes before validation, because an older record may have a type but no
        // provider, and validation refuses an empty provider.
        for (auto& wire : *wires) configs.push_back(normalize_model_config(std::move(wire)));
        auto catalog = ModelCatalog::from_configs(std::move(configs));
        if (!catalog) return tl::unexpected(std::move(catalog.error()));
        auto secrets = api_key_secrets(catalog->configs());
        return Catalog{std::move(*catalog), std::move(secrets)};
      });
  if (!loaded) return tl::unexpected(std::move(loaded.error()));
  if (!*loaded) return ModelCatalog::from_configs({});
  // The keys are registered before the catalog is returned, so a caller never holds a loaded key
  // that the log does not yet know.
  log::set_secrets(kApiKeysSecretSlot, std::move((*loaded)->secrets));
  return std::move((*loaded)->catalog);
}

tl::expected<void, std::string> FileModelCatalogStore::save(const ModelCatalog& catalog) const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& config : catalog.configs()) list.push_back(json::file_value(config));
  if (auto written = write_model_file(path_, "configs", std::move(list)); !written) return written;
  // Reached after a successful write; when writing fails, the registered keys stay as they were.
  register_api_keys(catalog.configs());
  return {};
}

}  // namespace kestro::core
