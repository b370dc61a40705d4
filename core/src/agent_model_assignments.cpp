#include "agent_model_assignments.hpp"

#include <utility>

#include "json_state_file.hpp"
#include "platform/fs/fs.hpp"
#include "platform/json/raw.hpp"
#include "platform/json/record.hpp"
#include "platform/text/trim.hpp"

namespace kestro::core {
namespace {

const json::RawNode& mappings_node(const json::RawNode& document) {
  if (document.kind == json::RawNode::Kind::Object) {
    for (auto it = document.members.rbegin(); it != document.members.rend(); ++it) {
      if (it->first == "mappings") return it->second;
    }
  }
  return document;
}

}  // namespace

AgentModelAssignments AgentModelAssignments::from_mappings(Map mappings) {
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
  if (model.empty() || model == kFollowDefaultModelId) {
    mappings_.erase(agent);
    return {};
  }
  if (catalog.get(model) == nullptr) return tl::unexpected(std::string("模型配置不存在"));
  mappings_[agent] = std::string(model);
  return {};
}

const ModelConfig* AgentModelAssignments::resolve_model(std::string_view agent_id, const ModelCatalog& catalog) const {
  if (auto it = mappings_.find(std::string(agent_id)); it != mappings_.end()) {
    if (const ModelConfig* own = catalog.get(it->second)) return own;
  }
  return catalog.default_model();
}

std::vector<std::string> AgentModelAssignments::remove_model_references(std::string_view model_id) {
  std::string_view model = text::trim(model_id);
  std::vector<std::string> removed;
  std::erase_if(mappings_, [&](const auto& entry) {
    if (entry.second != model) return false;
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
  // Only "not there" means no assignments yet; any other failure to look at the file is reported.
  auto exists = fs::path_exists(path_);
  if (!exists) return tl::unexpected(exists.error());
  if (!*exists) return AgentModelAssignments();

  auto bytes = fs::read_file(path_);
  if (!bytes) return tl::unexpected(bytes.error());
  if (bytes->empty()) return AgentModelAssignments();

  auto document = json::parse_raw(*bytes);
  if (!document) return tl::unexpected(document.error());
  auto mappings = json::read_raw<AgentModelAssignments::Map>(mappings_node(*document), true);
  if (!mappings) return tl::unexpected(mappings.error());
  return AgentModelAssignments::from_mappings(std::move(*mappings));
}

tl::expected<void, std::string> FileAgentModelAssignmentStore::save(const AgentModelAssignments& assignments) const {
  nlohmann::json mappings = nlohmann::json::object();
  for (const auto& [agent, model] : assignments.mappings()) mappings[agent] = model;
  nlohmann::json document = nlohmann::json::object();
  document["mappings"] = std::move(mappings);
  return write_private_json_file(path_, document);
}

}  // namespace kestro::core
