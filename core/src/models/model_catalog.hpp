#pragma once
// The user's ordered model configurations with one default among them, and the file models.json
// that keeps them. Nothing is cached: every reader loads the file afresh and every change is load,
// change, save (under ModelFilesLock, model_files.hpp).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "models/model_config.hpp"
#include "profile/profile_paths.hpp"

namespace kestro::core {

inline constexpr std::string_view kModelCatalogFileName = "models.json";

// What delete_config removed, and which configuration is the default afterwards.
struct ModelCatalogDeletion {
  std::string removed_id;
  std::optional<std::string> default_id;

  friend bool operator==(const ModelCatalogDeletion&, const ModelCatalogDeletion&) = default;
};

// Every configuration in a catalog has passed validate_model_config. A catalog that is not empty has
// a default, and every configuration marked default has the same id. Ids are expected to be unique
// but not enforced: a file with one id twice keeps both records. Lookups compare ids byte for byte
// and the first match wins.
class ModelCatalog {
 public:
  // Validates in order (the first failure's text) and settles the default.
  static tl::expected<ModelCatalog, std::string> from_configs(std::vector<ModelConfig> configs);

  const std::vector<ModelConfig>& configs() const { return configs_; }
  bool empty() const { return configs_.empty(); }

  // Marks exactly the configurations with the trimmed id.
  tl::expected<void, std::string> set_default(std::string_view id);
  // Copies of the configurations whose provider or interface type is exactly `type`.
  std::vector<ModelConfig> list_by_type(std::string_view type) const;
  // The first configuration marked default; null when none is.
  const ModelConfig* default_model() const;
  // The first configuration with exactly this id (untrimmed); null when there is none.
  const ModelConfig* get(std::string_view id) const;
  // upsert of a configuration whose (untrimmed) id is already in the catalog.
  tl::expected<ModelConfig, std::string> update_existing(ModelConfig config);
  // Replaces the first configuration with the same id, or appends. Returns the configuration as
  // given, marked default only when the catalog was empty or it came marked: settling may mark
  // another stored configuration without changing what is returned.
  tl::expected<ModelConfig, std::string> upsert(ModelConfig config);
  // Removes every configuration with the trimmed id; when the default went, the first remaining
  // configuration becomes the default.
  tl::expected<ModelCatalogDeletion, std::string> delete_config(std::string_view id);

 private:
  explicit ModelCatalog(std::vector<ModelConfig> configs) : configs_(std::move(configs)) {}
  void settle_default();

  std::vector<ModelConfig> configs_;
};

// The secret slot that holds every configured API key (see platform/log/secrets.hpp).
inline constexpr std::string_view kApiKeysSecretSlot = "models.api_keys";
// Makes the keys of `configs` the configured keys that logs and the window never show.
void register_api_keys(const std::vector<ModelConfig>& configs);

// models.json in the profile's data directory: {"configs": [...]} in the file form, kept 0600.
// Loading and saving register the catalog's API keys as secrets.
class FileModelCatalogStore {
 public:
  explicit FileModelCatalogStore(const ProfilePaths& paths) : path_(paths.data_dir / kModelCatalogFileName) {}
  explicit FileModelCatalogStore(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }

  // A missing or zero-byte file is an empty catalog. A file that cannot be checked or read, does not
  // parse, is not a list (or {"configs": list}) of configurations, or holds a configuration that
  // fails validation is an error, so a damaged file is reported rather than taken for no models.
  tl::expected<ModelCatalog, std::string> load() const;
  // Writes the whole catalog through a 0600 temporary file and a rename, flushed first.
  tl::expected<void, std::string> save(const ModelCatalog& catalog) const;

 private:
  std::filesystem::path path_;
};

}  // namespace kestro::core
