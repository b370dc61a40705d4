/*
 * Reads and writes the engine's record as one member of a JSON object file; the profile's file
 * helpers do the file work, and this code only picks the member and converts it.
 */
#include "engine/engine_state.hpp"

#include "engine/error_texts.hpp"
#include "engine/flow_state_file.hpp"
#include "profile/json_state_file.hpp"

namespace kestro::core {

FileEngineStateStore::FileEngineStateStore(const ProfilePaths& paths) : path_(paths.data_dir / kEngineStateFileName) {}

tl::expected<EngineState, std::string> FileEngineStateStore::load() const {
  return read_json_object_record<EngineState>(path_, [](const JsonObject& object) {
    if (auto entry = object.find(kEngineStateKey); entry != object.end()) return json::read<EngineState>(entry->second);
    return json::read<EngineState>(nlohmann::json(object));
  });
}

tl::expected<void, std::string> FileEngineStateStore::save(const EngineState& state) const {
  // Bounding works on a copy, so the caller's record keeps its full error text and can differ from
  // what a later load returns.
  EngineState stored = state;
  bound_error_texts(stored);
  nlohmann::json value = json::file_value(stored);
  return update_json_object_member(path_, kEngineStateKey,
                                   [&](std::optional<nlohmann::json>& member) -> tl::expected<void, std::string> {
                                     member = std::move(value);
                                     return {};
                                   });
}

}  // namespace kestro::core
