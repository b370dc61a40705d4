/*
 * Supplies new configurations with a creation time from the system clock and an id from the UUID
 * generator.
 */
#include "models/model_catalog_store.hpp"

#include "platform/ids/ids.hpp"
#include "platform/time/time.hpp"

namespace kestro::core {

std::int64_t SystemModelConfigClock::now_timestamp() const { return time::unix_seconds(time::system_time().now()); }

std::string UuidModelConfigIdGenerator::new_model_id() { return ids::new_uuid_v4(); }

}  // namespace kestro::core
