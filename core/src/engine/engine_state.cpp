#include "engine/engine_state.hpp"

#include "engine/error_texts.hpp"
#include "engine/flow_state_file.hpp"
#include "profile/json_state_file.hpp"

namespace kestro::core {

FileEngineStateStore::FileEngineStateStore(const ProfilePaths& paths) : path_(paths.data_dir / kEngineStateFileName) {}

tl::expected<EngineState, std::string> FileEngineStateStore::load() const {
  auto object = read_json_object_file(path_);
  if (!object) return tl::unexpected(object.error());
  if (auto entry = object->find(std::string(kEngineStateKey)); entry != object->end()) {
    return json::read<EngineState>(entry->second);
  }
  return json::read<EngineState>(nlohmann::json(std::move(*object)));
}

tl::expected<void, std::string> FileEngineStateStore::save(const EngineState& state) const {
  EngineState stored = state;
  bound_error_texts(stored);
  nlohmann::json value = json::file_value(stored);
  return update_json_object_file(path_, [&](JsonObject& object) -> tl::expected<void, std::string> {
    object[std::string(kEngineStateKey)] = std::move(value);
    return {};
  });
}

}  // namespace kestro::core
