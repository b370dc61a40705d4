#pragma once
// The pieces the shell's model commands are built from: the catalog's storage interface and the
// sources of a new configuration's id and creation time. The lock for the model files' read-change-
// write sequences is ModelFilesLock (model_files.hpp).
#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "models/model_catalog.hpp"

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

}  // namespace kestro::core
