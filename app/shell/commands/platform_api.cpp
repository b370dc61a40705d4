// The platform data the window shows: the user's agents, draft answers and statistics, each one
// authorised GET through the shell's platform session. They keep nothing and log nothing.
#include "platform_client/platform_api.hpp"
#include "app/shell/commands/command_reads.hpp"
#include "platform_client/session.hpp"

namespace kestro::shell::commands {
namespace {

using Session = core::PlatformSession;
using SessionPtr = std::shared_ptr<Session>;

// The shell's GETs: the session's bearer token and its one refresh after a 401, no time-out of
// their own; the application's exit ends them.
class SessionGetSender final : public core::PlatformGetSender {
 public:
  SessionGetSender(Session& session, const std::string& api_base_url, std::stop_token stop)
      : session_(session), api_base_url_(api_base_url), stop_(std::move(stop)) {}

  tl::expected<http::Response, core::RequestError> get_authorized(const std::string& url) override {
    return session_.send_authorized_request(
        api_base_url_,
        [&](std::string_view access_token) {
          http::Request request;
          request.url = url;
          request.headers.push_back(core::bearer_header(access_token));
          return request;
        },
        stop_);
  }

 private:
  Session& session_;
  const std::string& api_base_url_;
  std::stop_token stop_;
};

}  // namespace

void add_platform_api_commands(CommandTable& table) {
  table["list_agents"] = async_command(
      [](const std::string& base, const SessionPtr& session, std::stop_token stop) {
        SessionGetSender send(*session, base, std::move(stop));
        return core::list_agents(base, send);
      },
      text("apiBaseUrl"), state<Session>("session"), exit_token());
  table["list_owner_drafts"] = async_command(
      [](const std::string& base, std::optional<std::uint32_t> limit, const SessionPtr& session, std::stop_token stop) {
        SessionGetSender send(*session, base, std::move(stop));
        return core::list_owner_drafts(base, limit, send);
      },
      text("apiBaseUrl"), optional_u32("limit"), state<Session>("session"), exit_token());
  table["get_assistant_overview"] = async_command(
      [](const std::string& base, const SessionPtr& session, std::stop_token stop) {
        SessionGetSender send(*session, base, std::move(stop));
        return core::fetch_assistant_overview(base, send);
      },
      text("apiBaseUrl"), state<Session>("session"), exit_token());
}

}  // namespace kestro::shell::commands
