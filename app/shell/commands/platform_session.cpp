// Sign-in commands: the stored sign-in, the device id, a browser sign-in's pending state in
// profile.json, and, on the shell's platform session, finishing a browser sign-in from its callback,
// restoring and refreshing the session, and logging out.
#include <fmt/format.h>

#include "app/shell/browser.hpp"
#include "app/shell/commands/command_reads.hpp"
#include "app/shell/profile_store.hpp"
#include "platform/log/log.hpp"
#include "platform/log/secrets.hpp"
#include "platform_client/browser_sign_in.hpp"
#include "platform_client/platform_api.hpp"
#include "platform_client/session.hpp"
#include "profile/log_masking.hpp"

namespace kestro::shell::commands {
namespace {

using Store = std::shared_ptr<ProfileStore>;
using Session = core::PlatformSession;
using SessionPtr = std::shared_ptr<Session>;
template <class T>
using Result = tl::expected<T, std::string>;

constexpr std::string_view kAuthTarget = "agent.auth";

// The reply of POST /auth/logout; other members are ignored.
struct LogoutReply {
  // Required by the schema, so a reply without it fails to decode instead of counting as a
  // refusal.
  bool success = false;
  // Becomes the error text of a refused logout; when absent, a fixed text takes its place.
  std::optional<std::string> message;
};
// The unnamed pointer is never read; its type alone selects this overload.
inline const auto& json_schema(const LogoutReply*) {
  namespace j = kestro::json;
  static const auto schema = j::record<LogoutReply>("ApiEnvelope", j::required("success", &LogoutReply::success),
                                                    j::optional("message", &LogoutReply::message).in_array());
  return schema;
}

// Records a new pending sign-in and opens the browser at its authorize address. The record has to
// be stored before the browser opens, because complete_auth_from_callback checks the returning
// callback against it and takes the code verifier and device id from it.
tl::expected<core::PendingAuthSession, std::string> begin_auth_flow(const std::string& api_base_url,
                                                                    const std::string& callback_url,
                                                                    ProfileStore& store, desktop::App& app) {
  auto device_id = store.get_or_create_device_id();
  if (!device_id) return tl::unexpected(device_id.error());
  auto session = core::new_pending_auth_session(std::move(*device_id), callback_url);
  // Built before the new session is saved, so an address that cannot be built leaves an earlier
  // pending sign-in in place.
  auto authorize_url = core::build_authorize_url(api_base_url, core::kPlatformClientId, session);
  if (!authorize_url) return tl::unexpected(authorize_url.error());
  if (auto saved = store.save_pending_auth_session(session); !saved) return tl::unexpected(saved.error());
  // A callback left from an earlier sign-in must not complete this one.
  if (auto cleared = store.clear_pending_auth_callback_url(); !cleared) return tl::unexpected(cleared.error());
  // With no browser open, no callback will follow, so the record just saved is taken back. A
  // failure of that clean-up is ignored, which leaves the browser's error as the answer.
  if (auto opened = open_web_address(app, *authorize_url); !opened) {
    (void)store.clear_pending_auth_session();
    return tl::unexpected(fmt::format("打开浏览器失败: {}", opened.error()));
  }
  return session;
}

// The first failing step's error, else success.
template <class... Steps>
Result<void> in_order(Steps&&... steps) {
  // Starts as success, so an empty list of steps succeeds too. The fold over && stops at the first
  // failure: given clear_pending and clear_callback, a failed clear_pending means clear_callback
  // is not run and the callback stays stored.
  Result<void> result;
  (void)((result = steps(), result.has_value()) && ...);
  return result;
}

// Checks a received callback against the pending sign-in and exchanges its code. What each failure
// leaves behind lets the same callback be tried again where that can still succeed.
Result<core::AuthData> complete_auth_from_callback(ProfileStore& store, Session& session,
                                                   const std::string& api_base_url, const std::string& callback_url,
                                                   std::stop_token stop) {
  auto pending = store.get_pending_auth_session();
  if (!pending) return tl::unexpected(pending.error());
  auto clear_callback = [&] { return store.clear_pending_auth_callback_url(); };
  auto clear_pending = [&] { return store.clear_pending_auth_session(); };
  // A callback that arrives a second time can end here, since a finished sign-in has cleared its
  // pending record. A stored sign-in is then the answer, without another exchange; only when none
  // is stored is the missing record an error.
  if (!*pending) {
    if (auto cleared = clear_callback(); !cleared) return tl::unexpected(cleared.error());
    auto stored = session.get_auth();
    if (!stored) return tl::unexpected(stored.error());
    if (!*stored) return tl::unexpected(std::string("缺少待完成的授权会话，请重新尝试"));
    return std::move(**stored);
  }
  // Refers into the local `pending`, not into the store, so it stays valid while the stored record
  // is being cleared.
  const core::PendingAuthSession& sign_in = **pending;
  // A callback for another address clears nothing: the sign-in stays pending, and the right
  // callback can still finish it.
  if (auto valid = core::validate_callback_url(callback_url, sign_in.redirect_uri); !valid) {
    return tl::unexpected(valid.error());
  }
  auto callback = core::parse_auth_callback(callback_url);
  // An address that does not parse will not parse on a second try, so the stored callback is
  // dropped. The pending sign-in stays, as a further callback may still complete it.
  if (!callback) {
    if (auto cleared = clear_callback(); !cleared) return tl::unexpected(cleared.error());
    return tl::unexpected(callback.error());
  }
  // The state ties a callback to the sign-in that was begun here. On a mismatch both records go,
  // and the user has to begin again with a new one.
  if (callback->state != sign_in.state) {
    if (auto cleared = in_order(clear_pending, clear_callback); !cleared) return tl::unexpected(cleared.error());
    return tl::unexpected(std::string("授权回调状态不匹配，请重新尝试"));
  }
  // Redirect address, code verifier and device id come from the saved record, so they are the ones
  // the sign-in was begun with; only the code is taken from the callback.
  auto auth = session.complete_auth_session(api_base_url, callback->code, sign_in.redirect_uri, sign_in.code_verifier,
                                            sign_in.device_id, std::move(stop));
  // A failed exchange, for instance through a lost connection, leaves both records in place for
  // another try.
  if (!auth) return auth;
  // Cleared only once the exchange has succeeded. If the clearing fails, the call answers with
  // that error even though the exchange itself went through.
  if (auto cleared = in_order(clear_pending, clear_callback); !cleared) return tl::unexpected(cleared.error());
  return auth;
}

Result<std::optional<core::AuthData>> consume_pending_auth_callback(const std::string& api_base_url,
                                                                    const SessionPtr& session, const Store& store,
                                                                    std::stop_token stop) {
  auto callback_url = store->get_pending_auth_callback_url();
  if (!callback_url) return tl::unexpected(callback_url.error());
  // No stored callback is an ordinary case, answered as an empty success, so the page can ask
  // without knowing whether one has arrived.
  if (!*callback_url) return std::optional<core::AuthData>{};
  // The stored callback is not cleared here; complete_auth_from_callback decides by the outcome
  // whether it goes or stays.
  auto auth = complete_auth_from_callback(*store, *session, api_base_url, **callback_url, std::move(stop));
  if (!auth) return tl::unexpected(auth.error());
  return std::optional<core::AuthData>{std::move(*auth)};
}

// Ends the session at the platform, then forgets it; a reply that cannot be read keeps it.
Result<void> logout_session(const std::string& api_base_url, const SessionPtr& session, std::stop_token stop) {
  auto stored = session->get_auth();
  if (!stored) return tl::unexpected(stored.error());
  // With nobody signed in there is no token to send, so the local clearing is the whole logout.
  if (!*stored) return session->clear_auth();
  // Logged ahead of the request, so the attempt is on record even when the platform cannot be
  // reached.
  log::info(kAuthTarget, core::build_auth_log_message("auth.logout.session", (*stored)->user_id, (*stored)->username,
                                                      std::nullopt, std::nullopt, std::nullopt));
  // The lambda builds the request anew for each access token it is given, because the session may
  // refresh after a 401 and send a second time.
  auto response = session->send_authorized_request(
      api_base_url,
      [&](std::string_view access_token) {
        // After a refresh the stored pair is the new one: its refresh token goes with its access token.
        auto current = session->get_auth();
        // Falls back to the pair read at the start when the store cannot be read or holds nothing
        // now. The reference leads into `current` or `stored`, both of which outlive the building
        // of the request.
        const auto& refresh_token = current && *current ? (*current)->refresh_token : (*stored)->refresh_token;
        return core::build_logout_request(api_base_url, access_token, refresh_token);
      },
      std::move(stop));
  // Without a response the local session is kept, so the logout can be tried again with the same
  // tokens.
  if (!response) return tl::unexpected(response.error().message);
  // Comes before the status is judged: a reply that fails to decode stops here whatever its
  // status, a 401 included.
  auto reply = core::decode_body<LogoutReply>(*response, "解析注销结果失败");
  if (!reply) return tl::unexpected(reply.error());
  // Keeps the refusal until the session has been cleared. Status 200 with success false sets it; a
  // 401 leaves it empty whatever the body says, as the platform no longer accepts the session
  // anyway.
  std::optional<std::string> refused;
  // Masked while the tokens are still known: forgetting them below also forgets what to mask.
  if (response->status != 401 && !(core::is_success_status(response->status) && reply->success)) {
    refused = log::redact_secrets(reply->message.value_or("注销失败"));
  }
  // Runs after a refusal too, so the user is signed out locally in both cases. If the clearing
  // fails, its error is answered in place of the refusal.
  if (auto cleared = session->clear_auth(); !cleared) return cleared;
  if (refused) return tl::unexpected(std::move(*refused));
  return {};
}

}  // namespace

// Commands on the platform session are asynchronous, since they may wait for the network, and take
// the exit token as their last argument; those on the profile store are answered at once. As
// elsewhere, the readers must follow the order of the function's parameters.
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
      async_command(consume_pending_auth_callback, text("apiBaseUrl"), state<Session>("session"),
                    state<ProfileStore>("store"), exit_token());
  // Takes the callback from the page instead of the profile, but ends in the same function as
  // consume_pending_auth_callback, so the same checks and the same clearing apply.
  table["consume_auth_callback"] = async_command(
      [](const std::string& api_base_url, const std::string& callback_url, const SessionPtr& session,
         const Store& store, std::stop_token stop) {
        return complete_auth_from_callback(*store, *session, api_base_url, callback_url, std::move(stop));
      },
      text("apiBaseUrl"), text("callbackUrl"), state<Session>("session"), state<ProfileStore>("store"), exit_token());
  table["restore_auth_session"] =
      async_command([](const std::string& api_base_url, const SessionPtr& session,
                       std::stop_token stop) { return session->restore_auth_session(api_base_url, std::move(stop)); },
                    text("apiBaseUrl"), state<Session>("session"), exit_token());
  table["refresh_auth_session"] = async_command(
      [](const std::string& api_base_url, const SessionPtr& session, std::stop_token stop) {
        return session->refresh_auth_inner(api_base_url, true, std::move(stop));
      },
      text("apiBaseUrl"), state<Session>("session"), exit_token());
  // Exchanges a code with values the page supplies itself. This command neither reads nor clears
  // the pending records, unlike the two callback commands above.
  table["complete_auth_session"] = async_command(
      [](const std::string& api_base_url, const std::string& code, const std::string& redirect_uri,
         const std::string& code_verifier, const std::string& device_id, const SessionPtr& session,
         std::stop_token stop) {
        return session->complete_auth_session(api_base_url, code, redirect_uri, code_verifier, device_id,
                                              std::move(stop));
      },
      text("apiBaseUrl"), text("code"), text("redirectUri"), text("codeVerifier"), text("deviceId"),
      state<Session>("session"), exit_token());
  table["logout_session"] = async_command(logout_session, text("apiBaseUrl"), state<Session>("session"), exit_token());
}

}  // namespace kestro::shell::commands
