#pragma once
// Changing one agent's model choice: list the stored assignments, drop those to deleted
// configurations, apply the choice, save, and report what the agent now resolves to.
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "models/agent_model_assignments.hpp"
#include "models/model_catalog.hpp"

namespace kestro::core {

class AgentAssignmentStore {
 public:
  virtual ~AgentAssignmentStore() = default;
  virtual tl::expected<AgentModelAssignments, std::string> list_agent_model_assignments() = 0;
  virtual tl::expected<void, std::string> save_agent_model_assignments(const AgentModelAssignments& assignments) = 0;
};

struct SaveAgentAssignmentResult {
  std::optional<std::string> resolved_model_id;  // the configuration the agent uses now, if any
  AgentModelAssignments assignments;             // as saved
};

// Saves also when the choice changed nothing, so the stored file always matches the result. Takes
// no lock: the caller holds ModelFilesLock for the whole command. The resolved id is looked up with
// the agent id as given (untrimmed), while the entry is stored under the trimmed id.
tl::expected<SaveAgentAssignmentResult, std::string> save_agent_assignment(AgentAssignmentStore& store,
                                                                           const ModelCatalog& catalog,
                                                                           std::string_view agent_id,
                                                                           std::optional<std::string_view> model_id);

}  // namespace kestro::core
