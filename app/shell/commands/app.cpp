// Commands of the application itself: the page's log lines, opening a web address, and the update
// commands (their bodies: update_commands).
#include <optional>
#include <string>

#include "app/shell/app_lifecycle.hpp"
#include "app/shell/browser.hpp"
#include "app/shell/commands/command_reads.hpp"
#include "app/shell/commands/update_commands.hpp"
#include "app/shell/desktop_engine_runtime.hpp"
#include "app/shell/draft_revision_flow.hpp"
#include "app/shell/invitation_answer_flow.hpp"
#include "app/shell/logging.hpp"
#include "app/shell/profile_store.hpp"

namespace kestro::shell::commands {
namespace {

// Used when the page sends a log line without a target.
constexpr std::string_view kDefaultPageLogTarget = "frontend.app";

struct AppLogRequest {
  std::string level;
  std::optional<std::string> target;
  std::string message;
};

// The unnamed pointer is never read; its type alone selects this overload for AppLogRequest. The
// schema is built on first use and then shared.
inline const auto& json_schema(const AppLogRequest*) {
  namespace j = kestro::json;
  static const auto schema = j::record<AppLogRequest>("AppLogRequest", j::required("level", &AppLogRequest::level),
                                                      j::optional("target", &AppLogRequest::target).in_array(),
                                                      j::required("message", &AppLogRequest::message));
  return schema;
}

// Reports success in every case, so once the request has been read the page gets an empty answer.
tl::expected<void, std::string> write_app_log(const AppLogRequest& request) {
  log_app_event(request.level, request.target.value_or(std::string(kDefaultPageLogTarget)), request.message);
  return {};
}

}  // namespace

// Each row names a command, its body and the items to read for it. The items are passed to the
// body by position, so their order must match its parameters; it also decides which missing item
// is reported first. A second row with the same name would replace the first.
void add_app_commands(CommandTable& table) {
  table["write_app_log"] = sync_command(write_app_log, record<AppLogRequest>("request"));
  table["open_external_url"] =
      sync_command([](const std::string& url, desktop::App* app) { return open_web_address(*app, url); }, text("url"),
                   commands::app());

  table["is_in_app_update_supported"] = sync_command(is_in_app_update_supported, commands::app());
  table["restart_app"] = sync_command(restart_app, commands::app(), state<ProfileStore>("store"),
                                      state<AppLifecycleManager>("lifecycle"), optional_bool("updateInstall"));
  // Registered as async, so the body runs on a worker thread and must not assume the thread that
  // sync commands use.
  table["prepare_update_install"] =
      async_command(prepare_update_install, commands::app(), state<ProfileStore>("store"),
                    state<InvitationAnswerFlow>("invitationFlow"), state<DraftRevisionFlow>("draftFlow"),
                    state<DesktopAgentEngineRuntime>("runtime"), state<AppLifecycleManager>("lifecycle"),
                    optional_bool("updateInstall"));
  // Takes only the address, so the body has no application handle or shared state to work with.
  table["get_minimum_version_policy"] = async_command(get_minimum_version_policy, text("url"));
}

}  // namespace kestro::shell::commands
