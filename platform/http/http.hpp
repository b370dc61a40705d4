#pragma once
// The one HTTP client of the system (libcurl underneath): a reusable client with connection reuse
// and a default User-Agent, one-off clients with a whole-request time-out, and streaming GETs that
// a stop token cancels. Only http and https; HTTP/1.1 over TLS 1.2 or later; TLS verification always
// on; nothing is logged. A request other than GET and HEAD goes out once, on a connection of its own:
// libcurl would otherwise resend it unseen when a reused connection closes before the answer, and a
// claim or a token refresh must never arrive twice.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace kestro::http {

// The fixed text for a body that could not be decoded (not JSON, not the expected record).
// Callers use it instead of the JSON reader's message, whose byte positions could contain "429".
inline constexpr std::string_view kDecodeBodyError = "error decoding response body";

// Fixed texts of the HTTP layer that callers may meet (never with a URL or a header value in them).
inline constexpr std::string_view kTimeoutError = "operation timed out";
inline constexpr std::string_view kCancelledError = "request cancelled";
inline constexpr std::string_view kNotHttpsError = "refused: the address is not https";
// The body_error of an answer whose body passed its request's max_body_bytes.
inline constexpr std::string_view kBodyTooLargeError = "error reading response body: body too large";

// What `send` reads of a body at most: enough for any answer the system decodes.
inline constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;
// What an error text keeps of a body at most.
inline constexpr std::size_t kMaxErrorTextBytes = 64 * 1024;

struct Header {
  std::string name;
  std::string value;
  bool sensitive = false;  // never sent to another host after a redirect
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;                           // sent as is; the caller adds Content-Type
  std::optional<std::chrono::milliseconds> timeout;          // whole request, body included
  std::optional<std::chrono::milliseconds> connect_timeout;  // connection set-up only
  std::optional<std::chrono::milliseconds> idle_timeout;     // ends when no byte arrives for this long
  // Requests that carry secrets in their body (token requests) or in headers for one host only
  // (model calls) turn this off: a 3xx is then answered like any other status.
  bool follow_redirects = true;
  // `send` ends the transfer past this many body bytes and sets body_error to kBodyTooLargeError
  // (streams hand every chunk on and are not limited).
  std::size_t max_body_bytes = kMaxBodyBytes;
  // Refuses an address, or a redirect to one, that is not https (kNotHttpsError).
  bool https_only = false;
};

struct Response {
  std::uint16_t status = 0;
  std::string reason;  // the status line's reason phrase as the server sent it (may be empty)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set when the status and headers arrived but the body could not be read whole
  // (connection closed mid-way, time-out while reading): the HTTP layer's text.
  std::optional<std::string> body_error;

  // The value of the first header of that name (case-insensitive), if any.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct ClientOptions {
  std::string user_agent;
  std::optional<std::chrono::milliseconds> default_connect_timeout;
  // For `send` requests without a time-out or idle limit of their own, so that none hangs forever
  // on a silent peer. Streams never get it: they stay open for as long as their caller wants.
  std::optional<std::chrono::milliseconds> default_idle_timeout;
  // A PEM file of the only certificate authorities to trust instead of the system's (tests of a
  // loopback TLS server); verification stays on.
  std::optional<std::string> ca_file = std::nullopt;
};

class Client {
 public:
  // Builds a client; fails only when libcurl cannot be set up.
  static tl::expected<std::shared_ptr<Client>, std::string> create(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends one request and reads the whole body. An error is a request that got no answer
  // (refused address or header, connection failure, time-out before the status); the text is ours.
  tl::expected<Response, std::string> send(const Request& request, std::stop_token stop = {});

  // A streaming request: `on_head` gets the response (status, reason, headers, no body) before any
  // chunk and may return false to end the transfer; `on_chunk` gets the body's bytes as they arrive
  // and may return false to end it. Returns when the body ends, a callback ends it, the stop token
  // fires (within a fraction of a second, even on an idle connection), or the transfer fails.
  // The result is the response head (body empty; body_error set when the body failed mid-way),
  // or an error when no status was received.
  // An exception thrown by a callback ends the transfer and is rethrown here.
  tl::expected<Response, std::string> stream(const Request& request,
                                             const std::function<bool(const Response& head)>& on_head,
                                             const std::function<bool(std::string_view chunk)>& on_chunk,
                                             std::stop_token stop = {});

 private:
  explicit Client(ClientOptions options);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One call on a fresh client of its own (no shared connections), for callers that need their own
// whole-request time-out (model calls, the provider catalog).
tl::expected<Response, std::string> send_once(const Request& request, const ClientOptions& options,
                                              std::stop_token stop = {});

// The body as the text of an error: at most kMaxErrorTextBytes, cut on a character boundary, with
// invalid UTF-8 replaced by U+FFFD.
std::string body_text_for_error(std::string_view body);

// The standard reason phrase of a status code ("Bad Gateway"), or empty when the table has none.
std::string_view reason_phrase(std::uint16_t status);

}  // namespace kestro::http
