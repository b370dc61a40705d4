#pragma once
// Which model configuration each of the user's agents uses, and the file agent_models.json that
// keeps the choices. An agent without an entry follows the catalog's default; the window's value
// "follow-default" says so and is never stored.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "models/model_catalog.hpp"
#include "profile/profile_paths.hpp"

namespace kestro::core {

inline constexpr std::string_view kAgentModelsFileName = "agent_models.json";
inline constexpr std::string_view kFollowDefaultModelId = "follow-default";

// Agent id to configuration id, in byte order of the agent ids (the order of iteration, of the
// removal results and of the file's keys).
class AgentModelAssignments {
 public:
  using Map = std::map<std::string, std::string>;

  AgentModelAssignments() = default;
  // Drops entries whose key is blank and entries whose value is exactly "follow-default"; any
  // other value stays as it is, even one naming no configuration (it resolves to the default).
  static AgentModelAssignments from_mappings(Map mappings);

  const Map& mappings() const { return mappings_; }

  // Trims both ids. An absent, blank or "follow-default" model id removes the agent's entry;
  // any other must name a configuration of the catalog exactly, or "模型配置不存在".
  tl::expected<void, std::string> assign_model(std::string_view agent_id, std::optional<std::string_view> model_id,
                                               const ModelCatalog& catalog);
  // The agent's own configuration (looked up by the untrimmed id) when it still exists, else the
  // catalog's default; null when neither exists. Points into `catalog`.
  const ModelConfig* resolve_model(std::string_view agent_id, const ModelCatalog& catalog) const;
  // Removes the entries pointing at the trimmed model id; the agents removed, in map order.
  std::vector<std::string> remove_model_references(std::string_view model_id);
  // Removes the entries whose configuration the catalog no longer has.
  std::vector<std::string> remove_missing_model_references(const ModelCatalog& catalog);

  friend bool operator==(const AgentModelAssignments&, const AgentModelAssignments&) = default;

 private:
  explicit AgentModelAssignments(Map mappings) : mappings_(std::move(mappings)) {}
  Map mappings_;
};

// agent_models.json in the profile's data directory: {"mappings": {agent id: model id}}.
class FileAgentModelAssignmentStore {
 public:
  explicit FileAgentModelAssignmentStore(const ProfilePaths& paths) : path_(paths.data_dir / kAgentModelsFileName) {}
  explicit FileAgentModelAssignmentStore(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }

  // A missing or zero-byte file is an empty map; a file that cannot be checked or read, does not
  // parse, or is not an object of strings (or {"mappings": object}) is an error.
  tl::expected<AgentModelAssignments, std::string> load() const;
  // Writes the whole map through a 0600 temporary file and a rename, flushed first.
  tl::expected<void, std::string> save(const AgentModelAssignments& assignments) const;

 private:
  std::filesystem::path path_;
};

}  // namespace kestro::core
