// The session: its lock, restore, refresh and the authorised request.
#include <utility>

#include "platform/text/trim.hpp"
#include "platform_client/platform_api.hpp"
#include "platform_client/session.hpp"

namespace kestro::core {
namespace {

constexpr std::string_view kNotSignedIn = "当前未登录";
constexpr std::uint16_t kUnauthorized = 401;

}  // namespace

std::shared_ptr<PlatformSession> PlatformSession::new_desktop(FileAuthStore store) {
  return std::make_shared<PlatformSession>(std::string(kPlatformClientId),
                                           std::make_shared<FileAuthStore>(std::move(store)));
}

std::shared_ptr<PlatformSession> PlatformSession::new_with_client_id(std::shared_ptr<AuthStore> store,
                                                                     std::string client_id) {
  return std::make_shared<PlatformSession>(std::move(client_id), std::move(store));
}

// Each option left empty gets its default here. The clock is kept as a plain pointer, so a clock
// passed in must outlive the session.
PlatformSession::PlatformSession(std::string client_id, std::shared_ptr<AuthStore> store,
                                 PlatformSessionOptions options)
    : client_id_(std::move(client_id)),
      auth_store_(std::move(store)),
      refresh_executor_(options.refresh_executor ? std::move(options.refresh_executor)
                                                 : std::make_shared<HttpRefreshExecutor>()),
      client_(options.client ? std::move(options.client) : build_platform_client()),
      clock_(options.clock ? options.clock : &time::system_time()),
      token_request_timeout_(options.token_request_timeout) {}

std::int64_t PlatformSession::now_seconds() const { return time::unix_seconds(clock_->now()); }

// Sessions over one sign-in file get the same lock from the process's table; a store without a
// file is serialised within this session only.
std::shared_ptr<RefreshLock> PlatformSession::refresh_lock() {
  auto file = auth_store_->sign_in_file();
  return file ? shared_refresh_lock(*file) : own_refresh_lock_;
}

tl::expected<std::optional<AuthData>, std::string> PlatformSession::get_auth() { return auth_store_->get_auth(); }

tl::expected<void, std::string> PlatformSession::clear_auth() { return auth_store_->clear_auth(); }

tl::expected<std::optional<AuthData>, std::string> PlatformSession::restore_auth_session(std::string_view api_base_url,
                                                                                         std::stop_token stop) {
  auto stored = auth_store_->get_auth();
  if (!stored) return tl::unexpected(std::move(stored.error()));
  // This first check takes no lock, so a sign-in that is still good costs one store read. With now
  // = 1000, an expiry of 1061 is returned as it is, while 1060 goes on to the refresh, which
  // checks again under the lock.
  if (!*stored || !auth_requires_refresh(**stored, now_seconds())) return stored;
  auto refreshed = refresh_auth_inner(api_base_url, false, std::move(stop));
  if (!refreshed) return tl::unexpected(std::move(refreshed.error()));
  return std::optional<AuthData>(std::move(*refreshed));
}

tl::expected<AuthData, std::string> PlatformSession::refresh_auth_inner(
    std::string_view api_base_url, bool force, std::stop_token stop,
    std::optional<std::string_view> rejected_access_token) {
  // The local pointer keeps the lock alive, as the table holds only a weak one. Declared before
  // `release`, it is destroyed after it, so the unlock still has its object.
  const auto lock = refresh_lock();
  // A false result means the stop fired and the lock was not taken; returning before `release`
  // exists avoids unlocking another task's hold.
  if (!lock->lock(stop)) return tl::unexpected(std::string(http::kCancelledError));
  struct Release {
    RefreshLock& lock;
    ~Release() { lock.unlock(); }
  } release{*lock};

  // Read again under the lock: a task that waited finds what the one before it stored.
  auto stored = auth_store_->get_auth();
  if (!stored) return tl::unexpected(std::move(stored.error()));
  if (!*stored) return tl::unexpected(std::string("当前未登录，请重新授权"));
  const AuthData& current = **stored;
  if (!force && !auth_requires_refresh(current, now_seconds())) return current;
  // Refreshed by another task since the platform refused the token: its pair is the answer.
  if (rejected_access_token && current.access_token != *rejected_access_token) return current;
  // Checked only once a refresh is really needed: a stored pair that is still usable has been
  // returned above even if its refresh token is blank.
  if (text::is_blank(current.refresh_token)) return tl::unexpected(std::string("缺少 refresh token，请重新授权"));

  // Not cancelled once sent: the platform may rotate the pair before a stop could cut the answer off.
  auto tokens = refresh_executor_->refresh(client_, api_base_url, current.refresh_token, std::stop_token{});
  if (!tokens) return tl::unexpected(std::move(tokens.error()));
  AuthData next = merge_refresh_auth(current, *tokens, now_seconds());
  // Saved while the lock is still held, so the next waiter reads the new pair and does not present
  // the old refresh token again.
  if (auto saved = auth_store_->save_auth(next); !saved) return tl::unexpected(std::move(saved.error()));
  return next;
}

tl::expected<http::Response, RequestError> PlatformSession::send_authorized_request(std::string_view api_base_url,
                                                                                    const RequestBuilder& build,
                                                                                    std::stop_token stop) {
  auto auth = restore_auth_session(api_base_url, stop);
  if (!auth) return tl::unexpected(RequestError{std::move(auth.error()), std::nullopt});
  if (!*auth) return tl::unexpected(RequestError{std::string(kNotSignedIn), std::nullopt});

  auto first = client_->send(build((*auth)->access_token), stop);
  if (!first) return tl::unexpected(RequestError{std::move(first.error()), std::nullopt});
  if (first->status != kUnauthorized) return std::move(*first);

  // Passing the refused token spares a second refresh. If two requests both sent token A and got
  // 401, the first to take the lock stores B; the other then finds B instead of A and retries with
  // B.
  auto refreshed = refresh_auth_inner(api_base_url, true, stop, (*auth)->access_token);
  // The text is the refresh's, but the status stays 401, the last answer the platform gave to this
  // request.
  if (!refreshed) return tl::unexpected(RequestError{std::move(refreshed.error()), kUnauthorized});
  auto second = client_->send(build(refreshed->access_token), std::move(stop));
  if (!second) return tl::unexpected(RequestError{std::move(second.error()), std::nullopt});
  // There is no loop: a second 401 goes back to the caller as an ordinary response.
  return std::move(*second);
}

tl::expected<http::Response, RequestError> PlatformSession::stream_authorized_request(
    std::string_view api_base_url, const RequestBuilder& build,
    const std::function<bool(const http::Response& head)>& on_head,
    const std::function<bool(std::string_view chunk)>& on_chunk, std::stop_token stop) {
  auto auth = restore_auth_session(api_base_url, stop);
  if (!auth) return tl::unexpected(RequestError{std::move(auth.error()), std::nullopt});
  if (!*auth) return tl::unexpected(RequestError{std::string(kNotSignedIn), std::nullopt});

  // Set by the head callback, this flag alone decides on the retry. A transfer that the caller's
  // own `on_head` ends leaves it false, and its outcome is returned without a second attempt.
  bool unauthorized = false;
  auto first_head = [&](const http::Response& head) {
    if (head.status == kUnauthorized) {
      unauthorized = true;
      // Returning false ends the transfer at its head, before the refused answer's body can reach
      // `on_chunk`.
      return false;
    }
    return on_head(head);
  };
  auto first = client_->stream(build((*auth)->access_token), first_head, on_chunk, stop);
  // The flag is tested before `first`, so a 401 leads to the refresh whether the ended transfer
  // came back as a response or as an error.
  if (!unauthorized) {
    if (!first) return tl::unexpected(RequestError{std::move(first.error()), std::nullopt});
    return std::move(*first);
  }

  auto refreshed = refresh_auth_inner(api_base_url, true, stop, (*auth)->access_token);
  if (!refreshed) return tl::unexpected(RequestError{std::move(refreshed.error()), kUnauthorized});
  // The caller's `on_head` is passed directly this time, so a second 401 reaches it like any other
  // final answer.
  auto second = client_->stream(build(refreshed->access_token), on_head, on_chunk, std::move(stop));
  if (!second) return tl::unexpected(RequestError{std::move(second.error()), std::nullopt});
  return std::move(*second);
}

}  // namespace kestro::core
