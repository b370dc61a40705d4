#pragma once
// The pieces the shell's model commands are built from: the catalog's storage interface, the
// sources of a new configuration's id and creation time, and the lock that runs the model files'
// read-change-write sequences one after another.
#include <cstdint>
#include <filesystem>
#include <string>

#include <tl/expected.hpp>

#include "model_catalog.hpp"
#include "platform/fs/fs.hpp"
#include "profile.hpp"

namespace kestro::core {

class ModelCatalogStore {
 public:
  virtual ~ModelCatalogStore() = default;
  // Stores the whole catalog.
  virtual tl::expected<void, std::string> save_model_catalog(const ModelCatalog& catalog) = 0;
};

class ModelConfigClock {
 public:
  virtual ~ModelConfigClock() = default;
  // Whole seconds since 1970-01-01 UTC.
  virtual std::int64_t now_timestamp() const = 0;
};

class SystemModelConfigClock final : public ModelConfigClock {
 public:
  std::int64_t now_timestamp() const override;
};

class ModelConfigIdGenerator {
 public:
  virtual ~ModelConfigIdGenerator() = default;
  virtual std::string new_model_id() = 0;
};

// Random version-4 UUIDs, hyphenated, lower case.
class UuidModelConfigIdGenerator final : public ModelConfigIdGenerator {
 public:
  std::string new_model_id() override;
};

// Held by the outermost operation that reads, changes and writes models.json or agent_models.json
// (a window command, or an assignment listing that saves its own clean-up), for the whole
// sequence, so a later save never overwrites an earlier one unseen. Inner saves do not take it
// again. Takes the lock of models.json before that of agent_models.json, always in this order.
// Plain loads need no lock: saves replace a file whole, so a reader sees the old or the new file.
class ModelFilesLock {
 public:
  explicit ModelFilesLock(const ProfilePaths& paths);
  ModelFilesLock(const std::filesystem::path& catalog_file, const std::filesystem::path& assignments_file);

 private:
  fs::PathLock catalog_;
  fs::PathLock assignments_;
};

}  // namespace kestro::core
