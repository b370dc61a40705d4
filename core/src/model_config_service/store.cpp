/*
 * Supplies the system clock and random ids for new model configurations, and builds the pair of
 * file locks that guards the model files.
 */
#include "model_config_service/store.hpp"

#include "agent_model_assignments.hpp"
#include "platform/ids/ids.hpp"
#include "platform/time/time.hpp"

namespace kestro::core {

std::int64_t SystemModelConfigClock::now_timestamp() const { return time::unix_seconds(time::system_time().now()); }

std::string UuidModelConfigIdGenerator::new_model_id() { return ids::new_uuid_v4(); }

ModelFilesLock::ModelFilesLock(const ProfilePaths& paths)
    : ModelFilesLock(paths.data_dir / kModelCatalogFileName, paths.data_dir / kAgentModelsFileName) {}

// Members are constructed in the order the class declares them, whatever this list says, so the
// declaration of catalog_ before assignments_ is what fixes the locking order.
ModelFilesLock::ModelFilesLock(const std::filesystem::path& catalog_file, const std::filesystem::path& assignments_file)
    : catalog_(fs::lock_path(catalog_file)), assignments_(fs::lock_path(assignments_file)) {}

}  // namespace kestro::core
