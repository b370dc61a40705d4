// The model configurations and the agents' model choices of the desktop profile. Every call loads
// models.json (and agent_models.json) afresh and writes whole files back; calls that change them
// hold the model files' lock for their whole sequence. The provider catalog and the connection test
// reach the network and run on worker threads.
#include <optional>

#include "app/shell/commands/command_reads.hpp"
#include "app/shell/logging.hpp"
#include "app/shell/profile_store.hpp"
#include "build_info.hpp"
#include "models/agent_model_assignments.hpp"
#include "models/connection_test.hpp"
#include "models/model_files.hpp"
#include "models/provider_catalog.hpp"
#include "platform/text/trim.hpp"
#include "profile/profile_paths.hpp"

namespace kestro::shell::commands {
namespace {

using Store = std::shared_ptr<ProfileStore>;
template <class T>
using Result = tl::expected<T, std::string>;

// Works on an in-memory catalog: a change made to the result reaches the disk when the caller
// passes it to save_model_catalog, as change_catalog does.
Result<core::ModelCatalog> load_catalog(ProfileStore& store) {
  auto configs = store.list_model_configs();
  if (!configs) return tl::unexpected(configs.error());
  return core::ModelCatalog::from_configs(std::move(*configs));
}

// Runs a read-change-write of the model files under their lock.
template <class F>
auto changing_model_files(F&& fn) -> decltype(fn()) {
  // Without a profile path there is nothing to lock, so `fn` does not run and the path error is
  // the answer. The return type of `fn` must therefore be an expected that accepts this error.
  auto paths = core::ProfilePaths::desktop();
  if (!paths) return tl::unexpected(paths.error());
  // Held until `fn` has returned. Load, change and save need one hold, because files are written
  // whole: a save by another lock holder between this load and this save would be overwritten.
  core::ModelFilesLock held(*paths);
  return fn();
}

// Loads the catalog, lets `change` work on it and saves it; the change's value is the answer.
template <class T, class F>
Result<T> change_catalog(ProfileStore& store, F&& change) {
  // A failed load or a failed change returns before the save, so the files stay as they were.
  return changing_model_files([&]() -> Result<T> {
    auto catalog = load_catalog(store);
    if (!catalog) return tl::unexpected(catalog.error());
    auto changed = change(*catalog);
    if (!changed) return tl::unexpected(changed.error());
    // Saved before the value is handed back: the caller sees success only for a change that was
    // also written, and a failed save drops the change together with the local catalog.
    if (auto saved = store.save_model_catalog(*catalog); !saved) return tl::unexpected(saved.error());
    // An expected of void has no value to move out, so that case needs a branch of its own to
    // compile.
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*changed);
    }
  });
}

// Reads the catalog and answers what `query` takes from it.
template <class F>
auto query_catalog(ProfileStore& store, F&& query)
    -> Result<decltype(query(std::declval<const core::ModelCatalog&>()))> {
  // The catalog dies when this function returns, so `query` must give back a value that owns its
  // data, not a pointer or reference into the catalog. The lambdas below return by value, and
  // copy_of serves those that get a pointer.
  auto catalog = load_catalog(store);
  if (!catalog) return tl::unexpected(catalog.error());
  return query(*catalog);
}

// Turns a pointer that may lead into a short-lived catalog into an owned copy; null becomes an
// empty optional, which the page receives as a successful answer without a model.
std::optional<core::ModelConfig> copy_of(const core::ModelConfig* config) {
  if (config == nullptr) return std::nullopt;
  return *config;
}

Result<core::ModelConfig> save_model_config(core::ModelConfig config, ProfileStore& store) {
  // The trim serves the test only: an id of two spaces is replaced by a new one, while " m1 " goes
  // on to the catalog with its spaces.
  if (text::trim(config.id).empty()) config.id = core::UuidModelConfigIdGenerator().new_model_id();
  // Zero stands for a creation time not given; a configuration that brings its own keeps it.
  if (config.created_at == 0) config.created_at = core::SystemModelConfigClock().now_timestamp();
  return change_catalog<core::ModelConfig>(
      store, [&](core::ModelCatalog& catalog) { return catalog.upsert(std::move(config)); });
}

// Removes the configuration first and then the agent assignments that name it, all in one hold of
// the lock, so that no other holder can work on the files between the two writes. The two saves
// are separate: if a later step fails, the call answers with an error although the configuration
// is already gone.
Result<void> delete_model_config(const std::string& id, ProfileStore& store) {
  return changing_model_files([&]() -> Result<void> {
    // change_catalog takes the model files' lock again inside the hold above, so this relies on
    // the lock allowing nesting within one thread.
    auto removed = change_catalog<std::string>(store, [&](core::ModelCatalog& catalog) -> Result<std::string> {
      auto deletion = catalog.delete_config(id);
      if (!deletion) return tl::unexpected(deletion.error());
      return deletion->removed_id;
    });
    if (!removed) return tl::unexpected(removed.error());
    // Listing drops (and saves away) the assignments to configurations that are gone.
    auto assignments = store.list_agent_model_assignments();
    if (!assignments) return tl::unexpected(assignments.error());
    // The references are removed in memory by the condition itself; when it reports none, the
    // second file is not written again.
    if (!assignments->remove_model_references(*removed).empty())
      return store.save_agent_model_assignments(*assignments);
    return {};
  });
}

// None for an absent, blank or "follow-default" choice: the agent follows the default.
std::optional<std::string> requested_model(const std::optional<std::string>& model_id) {
  if (!model_id) return std::nullopt;
  const std::string_view trimmed = text::trim(*model_id);
  if (trimmed.empty() || trimmed == core::kFollowDefaultModelId) return std::nullopt;
  // `trimmed` only views the text of `model_id`, so an owned string is returned: " m1 " becomes
  // "m1".
  return std::string(trimmed);
}

Result<void> save_agent_model_assignment(const std::string& agent_id, const std::optional<std::string>& model_id,
                                         ProfileStore& store) {
  // Must stay a named local: the string_view passed to save_agent_assignment points into it.
  const auto requested = requested_model(model_id);
  return changing_model_files([&]() -> Result<void> {
    auto catalog = load_catalog(store);
    if (!catalog) return tl::unexpected(catalog.error());
    auto saved = core::save_agent_assignment(store, *catalog, agent_id,
                                             requested ? std::optional<std::string_view>(*requested) : std::nullopt);
    if (!saved) return tl::unexpected(saved.error());
    return {};
  });
}

}  // namespace

// The readers listed after a lambda supply its parameters in the same order, so a parameter added
// or moved in the lambda needs the same change in the list. The commands share one reader for the
// store.
void add_model_catalog_commands(CommandTable& table) {
  const auto store = state<ProfileStore>("store");
  table["list_model_configs"] = sync_command(
      [](const Store& s) {
        return query_catalog(*s, [](const core::ModelCatalog& catalog) { return catalog.configs(); });
      },
      store);
  table["list_model_configs_by_type"] = sync_command(
      [](const std::string& type, const Store& s) {
        return query_catalog(*s, [&](const core::ModelCatalog& catalog) { return catalog.list_by_type(type); });
      },
      text("type"), store);
  table["get_model_config_by_id"] = sync_command(
      [](const std::string& id, const Store& s) {
        return query_catalog(*s, [&](const core::ModelCatalog& catalog) { return copy_of(catalog.get(id)); });
      },
      text("id"), store);
  table["get_default_model_config"] = sync_command(
      [](const Store& s) {
        return query_catalog(*s, [](const core::ModelCatalog& catalog) { return copy_of(catalog.default_model()); });
      },
      store);
  table["is_model_catalog_empty"] = sync_command(
      [](const Store& s) {
        return query_catalog(*s, [](const core::ModelCatalog& catalog) { return catalog.empty(); });
      },
      store);
  table["set_default_model_config"] = sync_command(
      [](const std::string& id, const Store& s) {
        return change_catalog<void>(*s, [&](core::ModelCatalog& catalog) { return catalog.set_default(id); });
      },
      text("id"), store);
  table["save_model_config"] =
      sync_command([](core::ModelConfig config, const Store& s) { return save_model_config(std::move(config), *s); },
                   model_config("config"), store);
  // Unlike save_model_config, this fills in neither an id nor a creation time: the configuration
  // reaches update_existing just as it was read from the call.
  table["update_model_config"] = sync_command(
      [](core::ModelConfig config, const Store& s) {
        return change_catalog<core::ModelConfig>(
            *s, [&](core::ModelCatalog& catalog) { return catalog.update_existing(std::move(config)); });
      },
      model_config("config"), store);
  table["delete_model_config"] = sync_command(
      [](const std::string& id, const Store& s) { return delete_model_config(id, *s); }, text("id"), store);
  table["list_agent_model_assignments"] = sync_command(
      [](const Store& s) -> Result<core::AgentModelAssignments::Map> {
        auto assignments = s->list_agent_model_assignments();
        if (!assignments) return tl::unexpected(assignments.error());
        return assignments->mappings();
      },
      store);
  table["save_agent_model_assignment"] =
      sync_command([](const std::string& agent_id, const std::optional<std::string>& model_id,
                      const Store& s) { return save_agent_model_assignment(agent_id, model_id, *s); },
                   text("agentId"), optional_text("modelId"), store);

  table["get_provider_catalog"] = async_command(
      [](std::stop_token stop) {
        return core::get_desktop_provider_catalog(build_info::release_base(), std::move(stop));
      },
      exit_token());
  // No store is passed in: the configuration under test comes from the call itself, so one that
  // has not been saved yet can be tried.
  table["test_model_connection"] = async_command(
      [](const core::ModelConfig& config, std::stop_token stop) {
        core::LlmCallOptions options;
        options.stop = std::move(stop);
        return core::run_model_connection_test(config, log_app_event, options);
      },
      model_config("config"), exit_token());
}

}  // namespace kestro::shell::commands
