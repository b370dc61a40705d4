// Sign-in commands: the stored sign-in, the device id, and a browser sign-in's pending state in
// profile.json. The asynchronous ones that reach the platform answer kCommandNotReadyText for now.
#include <fmt/format.h>

#include "app/shell/browser.hpp"
#include "app/shell/commands/command_reads.hpp"
#include "app/shell/profile_store.hpp"
#include "platform_client/browser_sign_in.hpp"
#include "platform_client/session.hpp"

namespace kestro::shell::commands {
namespace {

using Store = std::shared_ptr<ProfileStore>;
using Session = core::PlatformSession;

tl::expected<core::PendingAuthSession, std::string> begin_auth_flow(const std::string& api_base_url,
                                                                    const std::string& callback_url,
                                                                    ProfileStore& store, desktop::App& app) {
  auto device_id = store.get_or_create_device_id();
  if (!device_id) return tl::unexpected(device_id.error());
  auto session = core::new_pending_auth_session(std::move(*device_id), callback_url);
  auto authorize_url = core::build_authorize_url(api_base_url, core::kPlatformClientId, session);
  if (!authorize_url) return tl::unexpected(authorize_url.error());
  if (auto saved = store.save_pending_auth_session(session); !saved) return tl::unexpected(saved.error());
  // A callback left from an earlier sign-in must not complete this one.
  if (auto cleared = store.clear_pending_auth_callback_url(); !cleared) return tl::unexpected(cleared.error());
  if (auto opened = open_web_address(app, *authorize_url); !opened) {
    (void)store.clear_pending_auth_session();
    return tl::unexpected(fmt::format("打开浏览器失败: {}", opened.error()));
  }
  return session;
}

}  // namespace

void add_platform_session_commands(CommandTable& table) {
  table["get_auth"] = sync_command([](const Store& store) { return store->get_auth(); }, state<ProfileStore>("store"));
  table["save_auth"] =
      sync_command([](const core::AuthData& auth, const Store& store) { return store->save_auth(auth); },
                   record<core::AuthData>("auth"), state<ProfileStore>("store"));
  table["clear_auth"] =
      sync_command([](const Store& store) { return store->clear_auth(); }, state<ProfileStore>("store"));
  table["is_auth_expired"] =
      sync_command([](const Store& store) { return store->is_auth_expired(); }, state<ProfileStore>("store"));
  table["begin_auth_flow"] =
      sync_command([](const std::string& api_base_url, const std::string& callback_url, const Store& store,
                      desktop::App* app) { return begin_auth_flow(api_base_url, callback_url, *store, *app); },
                   text("apiBaseUrl"), text("callbackUrl"), state<ProfileStore>("store"), commands::app());
  table["save_pending_auth_session"] =
      sync_command([](const core::PendingAuthSession& session,
                      const Store& store) { return store->save_pending_auth_session(session); },
                   record<core::PendingAuthSession>("session"), state<ProfileStore>("store"));
  table["get_pending_auth_session"] =
      sync_command([](const Store& store) { return store->get_pending_auth_session(); }, state<ProfileStore>("store"));
  table["clear_pending_auth_session"] = sync_command(
      [](const Store& store) { return store->clear_pending_auth_session(); }, state<ProfileStore>("store"));
  table["get_pending_auth_callback_url"] = sync_command(
      [](const Store& store) { return store->get_pending_auth_callback_url(); }, state<ProfileStore>("store"));
  table["clear_pending_auth_callback_url"] = sync_command(
      [](const Store& store) { return store->clear_pending_auth_callback_url(); }, state<ProfileStore>("store"));
  table["get_or_create_device_id"] =
      sync_command([](const Store& store) { return store->get_or_create_device_id(); }, state<ProfileStore>("store"));

  table["consume_pending_auth_callback"] =
      async_command(not_ready(), text("apiBaseUrl"), state<Session>("session"), state<ProfileStore>("store"));
  table["consume_auth_callback"] = async_command(not_ready(), text("apiBaseUrl"), text("callbackUrl"),
                                                 state<Session>("session"), state<ProfileStore>("store"));
  table["restore_auth_session"] = async_command(not_ready(), text("apiBaseUrl"), state<Session>("session"));
  table["refresh_auth_session"] = async_command(not_ready(), text("apiBaseUrl"), state<Session>("session"));
  table["complete_auth_session"] = async_command(not_ready(), text("apiBaseUrl"), text("code"), text("redirectUri"),
                                                 text("codeVerifier"), text("deviceId"), state<Session>("session"));
  table["logout_session"] = async_command(not_ready(), text("apiBaseUrl"), state<Session>("session"));
}

}  // namespace kestro::shell::commands
