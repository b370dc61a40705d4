/*
 * Keeps the map from agent to configuration and moves it to and from its JSON file. Loading goes
 * through from_mappings, so a stored "follow-default" never reaches the map. Entries can outlive
 * their configuration: resolve_model therefore checks the catalog at each lookup, and the two
 * removal methods clear such entries out and report the agents affected.
 */
#include "models/agent_model_assignments.hpp"

#include <utility>

#include "models/model_files.hpp"
#include "platform/json/record.hpp"
#include "platform/text/trim.hpp"

namespace kestro::core {
AgentModelAssignments AgentModelAssignments::from_mappings(Map mappings) {
  // Keys are tested for blankness but not trimmed: " a1 " is kept with its spaces, and
  // resolve_model finds it only under that exact spelling.
  std::erase_if(mappings,
                [](const auto& entry) { return text::is_blank(entry.first) || entry.second == kFollowDefaultModelId; });
  return AgentModelAssignments(std::move(mappings));
}

tl::expected<void, std::string> AgentModelAssignments::assign_model(std::string_view agent_id,
                                                                    std::optional<std::string_view> model_id,
                                                                    const ModelCatalog& catalog) {
  std::string agent(text::trim(agent_id));
  if (agent.empty()) return tl::unexpected(std::string("Agent ID 不能为空"));
  std::string_view model = model_id ? text::trim(*model_id) : std::string_view();
  // Decided before the catalog is consulted, so an agent can go back to the default even when the
  // catalog is empty. Erasing an agent that has no entry is a success too.
  if (model.empty() || model == kFollowDefaultModelId) {
    mappings_.erase(agent);
    return {};
  }
  // Tested before the map is written, so a refused id leaves the agent's previous entry in place.
  if (catalog.get(model) == nullptr) return tl::unexpected(std::string("模型配置不存在"));
  mappings_[agent] = std::string(model);
  return {};
}

const ModelConfig* AgentModelAssignments::resolve_model(std::string_view agent_id, const ModelCatalog& catalog) const {
  if (auto it = mappings_.find(std::string(agent_id)); it != mappings_.end()) {
    // A stale entry falls through to the default instead of failing: with a1 mapped to m9 and m9
    // deleted, a1 gets default_model(). The entry itself stays in the map.
    if (const ModelConfig* own = catalog.get(it->second)) return own;
  }
  return catalog.default_model();
}

std::vector<std::string> AgentModelAssignments::remove_model_references(std::string_view model_id) {
  std::string_view model = text::trim(model_id);
  std::vector<std::string> removed;
  std::erase_if(mappings_, [&](const auto& entry) {
    if (entry.second != model) return false;
    // The key must be copied before true is returned, because erase_if then destroys the entry.
    removed.push_back(entry.first);
    return true;
  });
  return removed;
}

std::vector<std::string> AgentModelAssignments::remove_missing_model_references(const ModelCatalog& catalog) {
  std::vector<std::string> removed;
  std::erase_if(mappings_, [&](const auto& entry) {
    if (catalog.get(entry.second) != nullptr) return false;
    removed.push_back(entry.first);
    return true;
  });
  return removed;
}

tl::expected<AgentModelAssignments, std::string> FileAgentModelAssignmentStore::load() const {
  return load_model_file<AgentModelAssignments>(
      path_, "mappings",
      [](const std::optional<json::RawNode>& mappings) -> tl::expected<AgentModelAssignments, std::string> {
        // A document without mappings counts as no choices made, not as an error.
        if (!mappings) return AgentModelAssignments();
        auto map = json::read_raw<AgentModelAssignments::Map>(*mappings, true);
        if (!map) return tl::unexpected(map.error());
        return AgentModelAssignments::from_mappings(std::move(*map));
      });
}

tl::expected<void, std::string> FileAgentModelAssignmentStore::save(const AgentModelAssignments& assignments) const {
  // Starts as an explicit object so that an empty map is written as {}; a default-constructed json
  // value would be written as null.
  nlohmann::json mappings = nlohmann::json::object();
  for (const auto& [agent, model] : assignments.mappings()) mappings[agent] = model;
  return write_model_file(path_, "mappings", std::move(mappings));
}

}  // namespace kestro::core
