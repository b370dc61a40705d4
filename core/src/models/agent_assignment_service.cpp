/*
 * Changes one agent's model as a load, clean-up, change and save on a single in-memory copy, then
 * resolves the agent against that same copy. The first step to fail ends the sequence with its
 * error. Nothing is written before the save, so a refused choice leaves the store untouched, stale
 * entries included.
 */
#include "models/agent_assignment_service.hpp"

#include <utility>

namespace kestro::core {

tl::expected<SaveAgentAssignmentResult, std::string> save_agent_assignment(AgentAssignmentStore& store,
                                                                           const ModelCatalog& catalog,
                                                                           std::string_view agent_id,
                                                                           std::optional<std::string_view> model_id) {
  auto assignments = store.list_agent_model_assignments();
  if (!assignments) return tl::unexpected(assignments.error());
  assignments->remove_missing_model_references(catalog);
  if (auto assigned = assignments->assign_model(agent_id, model_id, catalog); !assigned) {
    return tl::unexpected(assigned.error());
  }
  if (auto saved = store.save_agent_model_assignments(*assignments); !saved) return tl::unexpected(saved.error());

  // The map is moved only after the save has read it; from here on it lives in the result alone.
  SaveAgentAssignmentResult result{.resolved_model_id = std::nullopt, .assignments = std::move(*assignments)};
  if (const ModelConfig* resolved = result.assignments.resolve_model(agent_id, catalog)) {
    // Copies the id, since `resolved` points into the caller's catalog. Without an own or default
    // configuration the field stays empty.
    result.resolved_model_id = resolved->id;
  }
  return result;
}

}  // namespace kestro::core
