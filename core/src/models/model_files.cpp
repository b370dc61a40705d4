/*
 * Turns the text of a model state file into the node that decoders work on, and wraps a payload
 * under its member name for saving.
 */
#include "models/model_files.hpp"

#include <utility>

#include "models/agent_model_assignments.hpp"
#include "models/model_catalog.hpp"
#include "profile/json_state_file.hpp"

namespace kestro::core {

tl::expected<std::optional<json::RawNode>, std::string> model_file_payload(std::string_view bytes,
                                                                           std::string_view member) {
  if (bytes.empty()) return std::nullopt;  // only zero bytes: white space alone does not parse

  auto document = json::parse_raw(bytes);
  if (!document) return tl::unexpected(document.error());
  if (document->kind == json::RawNode::Kind::Object) {
    // Of two members with the name the last counts, as with any parsed object.
    for (auto it = document->members.rbegin(); it != document->members.rend(); ++it) {
      // A member that holds JSON null still comes back as a node; none is kept for a file of zero
      // bytes.
      if (it->first == member) return std::move(it->second);
    }
  }
  // Reached by a non-object and also by an object without the member: {"a":1} asked for "models"
  // comes back whole, so the decoder has to judge it.
  return std::move(*document);
}

tl::expected<void, std::string> write_model_file(const std::filesystem::path& path, std::string_view member,
                                                 nlohmann::json payload) {
  nlohmann::json document = nlohmann::json::object();
  document[std::string(member)] = std::move(payload);
  return write_private_json_file(path, document);
}

ModelFilesLock::ModelFilesLock(const ProfilePaths& paths)
    : ModelFilesLock(paths.data_dir / kModelCatalogFileName, paths.data_dir / kAgentModelsFileName) {}

// Members are initialised in the order the class declares them, not in the order written here, so
// swapping the two declarations would reverse the lock order.
ModelFilesLock::ModelFilesLock(const std::filesystem::path& catalog_file, const std::filesystem::path& assignments_file)
    : catalog_(fs::lock_path(catalog_file)), assignments_(fs::lock_path(assignments_file)) {}

}  // namespace kestro::core
