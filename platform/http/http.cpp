/*
 * Sends HTTP requests through libcurl and returns either a response or one error text. Plain and
 * streamed requests both go through Impl::execute, which checks the request and then loops once
 * per hop: it borrows a channel, configures its easy handle, drives the transfer in run and gives
 * the channel back. Meanwhile libcurl's callbacks fill an Attempt on execute's stack, from which
 * execute then decides what to return. Redirects are followed by this loop and not by libcurl, so
 * a new address is checked before anything is sent to it. A transfer that fails before the
 * response head is complete gives an error result; a later failure goes into the response's
 * body_error.
 */
#include "platform/http/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <mutex>

#include "platform/text/utf8.hpp"

namespace kestro::http {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Same limit as common HTTP clients; a longer chain is almost always a loop.
constexpr int kMaxRedirects = 10;
// Upper bound of one wait: stop requests wake the wait at once through curl_multi_wakeup.
constexpr milliseconds kPollBound{1000};
// Idle transfer channels kept for reuse; each keeps its own open connections.
constexpr std::size_t kMaxIdleChannels = 8;

constexpr std::string_view kInitError = "error building client: libcurl could not be initialised";
constexpr std::string_view kInvalidUrl = "builder error: invalid URL";
constexpr std::string_view kSchemeNotAllowed = "builder error: URL scheme is not allowed";
constexpr std::string_view kResolveError = "error sending request: could not resolve host";
constexpr std::string_view kInvalidMethod = "builder error: invalid HTTP method";
constexpr std::string_view kInvalidHeaderName = "builder error: invalid header name";
constexpr std::string_view kInvalidHeaderValue = "builder error: invalid header value";
constexpr std::string_view kTooManyRedirects = "error following redirect: too many redirects";
constexpr std::string_view kBadRedirect = "error following redirect: invalid or disallowed location";
// The three body texts end up in Response::body_error of a result that still carries status and
// headers; the texts above are returned as the error of the whole call.
constexpr std::string_view kBodyTimeout = "error reading response body: operation timed out";
constexpr std::string_view kBodyCut = "error reading response body: connection closed before the body was complete";
constexpr std::string_view kBodyFailed = "error reading response body: transfer failed";

// Folds ASCII letters only, independent of the locale. The size test must come first, because
// std::equal reads as many characters from b as a has.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// RFC 9110 token characters (header names, methods).
bool is_token(std::string_view text) {
  // all_of is true for an empty range, so an empty name or method has to be refused here.
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// A value with CR, LF or another control character could split or forge header lines.
bool is_safe_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20; the
    // cast lets non-ASCII values through.
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7F;
  });
}

// Picks the headers that apply_redirect drops when a hop leaves the origin: those the caller
// marked, and three names that carry credentials whether marked or not.
bool is_sensitive(const Header& header) {
  return header.sensitive || iequals(header.name, "Authorization") || iequals(header.name, "Proxy-Authorization") ||
         iequals(header.name, "Cookie");
}

bool has_header(const std::vector<Header>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return iequals(h.name, name); });
}

// Runs once, before the first hop. The method and the header names are tokens from then on, which
// configure relies on when it joins name and value into one header line.
tl::expected<void, std::string> check_request(const Request& request) {
  if (!is_token(request.method)) return tl::unexpected(std::string(kInvalidMethod));
  for (const auto& header : request.headers) {
    if (!is_token(header.name)) return tl::unexpected(std::string(kInvalidHeaderName));
    if (!is_safe_value(header.value)) return tl::unexpected(std::string(kInvalidHeaderValue));
  }
  return {};
}

// Scheme, host and port of an address: a redirect that changes any of them leaves the origin.
struct Target {
  std::string url;
  std::string scheme;
  std::string host;
  std::string port;
  bool same_origin(const Target& other) const {
    return scheme == other.scheme && iequals(host, other.host) && port == other.port;
  }
};

// Owns the handle and frees it once, so an instance must not be copied. The handle is null when
// libcurl could not allocate it; users test that before the first call.
struct UrlHandle {
  CURLU* handle = curl_url();
  ~UrlHandle() { curl_url_cleanup(handle); }
  // Empty when the address lacks the part or libcurl cannot produce it. The text belongs to
  // libcurl, so it is copied and then released with curl_free.
  std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const {
    char* text = nullptr;
    if (curl_url_get(handle, which, &text, flags) != CURLUE_OK) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
  }
};

// The scheme is judged first, so an address of another protocol is reported as a disallowed scheme
// even when it also lacks a host or a port.
tl::expected<Target, std::string> target_of(const UrlHandle& url) {
  auto scheme = url.part(CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https")) return tl::unexpected(std::string(kSchemeNotAllowed));
  auto full = url.part(CURLUPART_URL);
  auto host = url.part(CURLUPART_HOST);
  auto port = url.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!full || !host || !port) return tl::unexpected(std::string(kInvalidUrl));
  return Target{*full, *scheme, *host, *port};
}

// Names under the reserved top-level domain "invalid" never resolve, so they are answered here without
// asking a name server (the build's placeholder addresses use it).
bool never_resolves(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  constexpr std::string_view tld = "invalid";
  if (host.size() < tld.size() || !iequals(host.substr(host.size() - tld.size()), tld)) return false;
  // The equal-size test guards the index: for "invalid" itself, size - 7 - 1 would wrap around.
  // "a.invalid" matches because a dot precedes the suffix; "myinvalid" does not, as index 9 - 7 -
  // 1 = 1 holds 'y'.
  return host.size() == tld.size() || host[host.size() - tld.size() - 1] == '.';
}

tl::expected<Target, std::string> parse_target(const std::string& text) {
  UrlHandle url;
  if (url.handle == nullptr) return tl::unexpected(std::string(kInvalidUrl));
  // Without CURLU_NON_SUPPORT_SCHEME unknown schemes fail here; known non-HTTP ones fail below.
  if (curl_url_set(url.handle, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    auto scheme_end = text.find("://");
    bool http_like = scheme_end != std::string::npos &&
                     (iequals(text.substr(0, scheme_end), "http") || iequals(text.substr(0, scheme_end), "https"));
    return tl::unexpected(std::string(http_like || scheme_end == std::string::npos ? kInvalidUrl : kSchemeNotAllowed));
  }
  return target_of(url);
}

// The absolute address of a Location header, relative references resolved against the current address.
tl::expected<Target, std::string> resolve_location(const std::string& current, std::string_view location) {
  UrlHandle url;
  if (url.handle == nullptr || !is_safe_value(location) ||
      curl_url_set(url.handle, CURLUPART_URL, current.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.handle, CURLUPART_URL, std::string(location).c_str(), 0) != CURLUE_OK) {
    return tl::unexpected(std::string(kBadRedirect));
  }
  auto target = target_of(url);
  if (!target) return tl::unexpected(std::string(kBadRedirect));
  return target;
}

// Other 3xx answers, such as 304, are handed to the caller as ordinary responses.
bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// CR and LF are trimmed at the end only, because libcurl passes each header line with its line
// ending.
std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Holds references to the caller's functions, which is enough because execute returns only after
// its last transfer has ended.
struct StreamCallbacks {
  const std::function<bool(const Response&)>& on_head;
  const std::function<bool(std::string_view)>& on_chunk;
};

// The state of one transfer (one hop of a redirect chain), fed by libcurl's callbacks.
struct Attempt {
  // Null for a plain send; the body is then collected in response.body instead of being passed on.
  const StreamCallbacks* stream = nullptr;
  bool follow_redirects = true;
  Response response;
  // Set at the blank line that ends a final (not 1xx) head. execute uses it to tell a failed
  // request from a failed body.
  bool head_done = false;
  bool redirecting = false;      // a redirect to follow: the transfer was ended on purpose
  bool ended_by_caller = false;  // a stream callback returned false
  bool too_large = false;        // the body passed max_body_bytes
  std::size_t max_body_bytes = kMaxBodyBytes;
  std::exception_ptr failure;  // thrown by a stream callback; rethrown once libcurl is out of the way
  // Read by run to measure the idle time. It starts at construction, so connecting and waiting for
  // the first header line count as idle too.
  Clock::time_point last_activity = Clock::now();

  // Returns false to end the transfer.
  bool on_header_line(std::string_view line) {
    last_activity = Clock::now();
    if (head_done) return true;  // trailers
    if (line.starts_with("HTTP/")) {
      // Starts afresh at each status line: an interim answer such as 103 comes through the same
      // callback, and its headers must not mix with those of the final one.
      response = Response{};
      auto space = line.find(' ');
      // In "HTTP/1.1 200 OK" the space is at 8, the code takes 9 to 11 and the reason starts at
      // 12. The line needs at least 12 characters, or substr would yield a short code and code[2]
      // would be out of range.
      if (space != std::string_view::npos && line.size() >= space + 4) {
        auto code = line.substr(space + 1, 3);
        if (std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
          response.status = static_cast<std::uint16_t>((code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0'));
        }
        response.reason = std::string(trim_ows(line.substr(std::min(line.size(), space + 4))));
      }
      return true;
    }
    auto content = trim_ows(line);
    if (content.empty()) return on_head_end();
    // A folded header: "A: x" followed by "  y" gives the value "x y". The test looks at line,
    // since content has already lost its leading blanks.
    if ((line.front() == ' ' || line.front() == '\t') && !response.headers.empty()) {
      response.headers.back().second += " ";
      response.headers.back().second += content;
      return true;
    }
    auto colon = content.find(':');
    // A line without a colon is skipped and does not fail the transfer.
    if (colon == std::string_view::npos) return true;
    response.headers.emplace_back(std::string(trim_ows(content.substr(0, colon))),
                                  std::string(trim_ows(content.substr(colon + 1))));
    return true;
  }

  // Runs at the blank line after a head. The redirect test precedes on_head, so a stream caller
  // never sees the head of a redirect that will be followed. A redirect status without a Location
  // header counts as the final answer.
  bool on_head_end() {
    if (response.status >= 100 && response.status < 200) return true;  // an interim answer; the real one follows
    head_done = true;
    if (follow_redirects && is_redirect(response.status) && response.header("Location")) {
      redirecting = true;
      // Returning false makes libcurl abort the transfer, so the body of the redirect answer is
      // not read.
      return false;
    }
    if (stream != nullptr && !stream->on_head(response)) {
      ended_by_caller = true;
      return false;
    }
    return true;
  }

  bool on_body(std::string_view bytes) {
    last_activity = Clock::now();
    if (stream == nullptr) {
      // Written as a subtraction so that the sum cannot overflow; body.size() never exceeds the
      // limit, so the difference cannot wrap. With a limit of 10 and 8 bytes held, a chunk of 3 is
      // refused whole and the 8 bytes stay. Streamed bodies have no such limit.
      if (bytes.size() > max_body_bytes - response.body.size()) {
        too_large = true;
        return false;
      }
      response.body.append(bytes);
      return true;
    }
    if (!stream->on_chunk(bytes)) {
      ended_by_caller = true;
      return false;
    }
    return true;
  }
};

// No exception may unwind through libcurl's C frames.
template <bool (Attempt::*handle)(std::string_view)>
size_t guarded_callback(char* data, size_t size, size_t count, void* user) {
  auto* attempt = static_cast<Attempt*>(user);
  auto total = size * count;
  try {
    // libcurl treats a count other than the one it passed as a failure and ends the transfer,
    // which is how a handler's false stops it.
    return (attempt->*handle)({data, total}) ? total : 0;
  } catch (...) {
    attempt->failure = std::current_exception();
    return 0;
  }
}

// How run ended. When run itself gives up, through cancellation or the idle limit, code keeps
// CURLE_OK, so the two flags have to be tested before code.
struct Outcome {
  CURLcode code = CURLE_OK;
  bool cancelled = false;
  bool idle_timed_out = false;
  long os_errno = 0;
};

// The error text for a transfer that ended before its head was complete.
std::string send_error(const Outcome& outcome) {
  if (outcome.cancelled) return std::string(kCancelledError);
  if (outcome.idle_timed_out) return std::string(kTimeoutError);
  switch (outcome.code) {
    case CURLE_OPERATION_TIMEDOUT:
      return std::string(kTimeoutError);
    case CURLE_URL_MALFORMAT:
      return std::string(kInvalidUrl);
    case CURLE_UNSUPPORTED_PROTOCOL:
      return std::string(kSchemeNotAllowed);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return std::string(kResolveError);
    case CURLE_COULDNT_CONNECT:
      // libcurl reports every failed connect with the same code; the saved errno singles out a
      // refused connection.
      return outcome.os_errno == ECONNREFUSED ? "error sending request: connection refused"
                                              : "error sending request: could not connect";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return "error sending request: TLS certificate verification failed";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return "error sending request: TLS handshake failed";
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return "error sending request: connection closed before a response arrived";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
      return "error sending request: invalid response from server";
    case CURLE_OUT_OF_MEMORY:
      return "error sending request: out of memory";
    default:
      return "error sending request: transfer failed";
  }
}

std::optional<std::string> body_error(const Outcome& outcome, bool streaming) {
  // Stopping a stream is a normal way to end it and leaves no error. A plain send has promised a
  // whole body, so there the cut is reported.
  if (outcome.cancelled) return streaming ? std::nullopt : std::optional<std::string>(kCancelledError);
  if (outcome.idle_timed_out || outcome.code == CURLE_OPERATION_TIMEDOUT) return std::string(kBodyTimeout);
  switch (outcome.code) {
    case CURLE_OK:
      return std::nullopt;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2_STREAM:
      return std::string(kBodyCut);
    default:
      return std::string(kBodyFailed);
  }
}

std::once_flag global_once;
bool global_ready = false;

// Runs curl_global_init once per process, however many threads arrive together. The result is
// kept, so a failed initialisation is not tried again and later calls also return false.
bool init_global() {
  std::call_once(global_once, [] { global_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return global_ready;
}

// Owns the list that configure fills. libcurl keeps only the pointer, so the list must live until
// the transfer has ended.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    // On failure libcurl returns null and leaves the old list alone; assigning only after the test
    // keeps that list for the destructor to free.
    auto* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

// A multi handle with its connection cache and the easy handle that runs its transfers; the options
// every request shares are set once, when the easy handle is made.
struct Channel {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

// Accepts a half-made channel from acquire, in which either handle may be null. The easy handle
// goes first and must not be attached to the multi handle any more; run detaches it before
// returning.
void close_channel(Channel channel) {
  if (channel.easy != nullptr) curl_easy_cleanup(channel.easy);
  if (channel.multi != nullptr) curl_multi_cleanup(channel.multi);
}

// One hop of a request as it goes out: redirects change the address, method, body and headers.
struct Hop {
  Target target;
  std::string method;
  std::optional<std::string> body;
  std::vector<Header> headers;
};

// After a 301/302 answer to a POST and a 303 answer to anything but HEAD, the next hop is a GET
// without the body, as browsers and common clients do.
void apply_redirect(Hop& hop, std::uint16_t status, Target next) {
  // Examples: 302 to a POST becomes GET, 302 to a PUT stays PUT, and 307 or 308 keeps method and
  // body for any method.
  bool to_get = (status == 303 && hop.method != "HEAD") || ((status == 301 || status == 302) && hop.method == "POST");
  if (to_get) {
    hop.method = "GET";
    hop.body.reset();
    // These headers described the body that was just dropped.
    std::erase_if(hop.headers,
                  [](const Header& h) { return iequals(h.name, "Content-Type") || iequals(h.name, "Content-Length"); });
  }
  // Must compare before hop.target is replaced. The headers are erased from the hop itself, so
  // they stay gone even if a later redirect leads back to the first origin.
  if (!hop.target.same_origin(next)) std::erase_if(hop.headers, is_sensitive);
  hop.target = std::move(next);
}

}  // namespace

// Returns the first match, ignoring case. The view points into this response and is valid only
// while its headers are unchanged.
std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

struct Client::Impl {
  // Set once by the Client constructor and only read afterwards, so it is used without the mutex.
  ClientOptions options;
  // Guards idle_channels only; a borrowed channel belongs to one execute call and needs no lock.
  std::mutex mutex;
  // Channels with their connection caches; a transfer borrows one, so connections are reused
  // without sharing a cache between threads.
  std::vector<Channel> idle_channels;

  ~Impl() {
    for (auto channel : idle_channels) close_channel(channel);
  }

  // Takes the channel released last, whose connections are the most likely to be still open. A new
  // one is made outside the lock, so other threads do not wait for it; the result is empty if that
  // fails.
  std::optional<Channel> acquire() {
    {
      std::lock_guard lock(mutex);
      if (!idle_channels.empty()) {
        auto channel = idle_channels.back();
        idle_channels.pop_back();
        return channel;
      }
    }
    Channel channel{curl_multi_init(), curl_easy_init()};
    if (channel.multi == nullptr || channel.easy == nullptr || !configure_shared(channel.easy)) {
      close_channel(channel);
      return std::nullopt;
    }
    return channel;
  }

  // Does not limit how many transfers run at once: when 8 channels are already idle, a ninth is
  // closed, and that happens after the lock is dropped.
  void release(Channel channel) {
    {
      std::lock_guard lock(mutex);
      if (idle_channels.size() < kMaxIdleChannels) {
        idle_channels.push_back(channel);
        return;
      }
    }
    close_channel(channel);
  }

  tl::expected<Response, std::string> execute(const Request& request, const StreamCallbacks* stream,
                                              std::stop_token stop);
  bool configure_shared(CURL* easy) const;
  bool configure(CURL* easy, HeaderList& header_list, const Hop& hop, const Request& request, Attempt& attempt,
                 std::optional<Clock::time_point> deadline);
  Outcome run(CURLM* channel, CURL* easy, Attempt& attempt, std::optional<milliseconds> idle,
              const std::stop_token& stop);
};

// Sets everything that differs between hops. The easy handle keeps its options from one request to
// the next, so whatever is set here must be set on every call, also to its neutral value. After a
// false return the handle is half configured and must not go back to the idle list.
bool Client::Impl::configure(CURL* easy, HeaderList& header_list, const Hop& hop, const Request& request,
                             Attempt& attempt, std::optional<Clock::time_point> deadline) {
  for (const auto& header : hop.headers) {
    // "Name;" is libcurl's way to send a header with an empty value ("Name:" would remove it).
    if (!header_list.add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value)) return false;
  }
  if (!options.user_agent.empty() && !has_header(hop.headers, "User-Agent")) {
    if (!header_list.add("User-Agent: " + options.user_agent)) return false;
  }
  // Keep libcurl from adding a form content type or an Expect: 100-continue wait.
  if (hop.body && !has_header(hop.headers, "Content-Type") && !header_list.add("Content-Type:")) return false;
  if (!has_header(hop.headers, "Expect") && !header_list.add("Expect:")) return false;

  bool ok = curl_easy_setopt(easy, CURLOPT_URL, hop.target.url.c_str()) == CURLE_OK;
  // A quiet stream is normal, so no low-speed limit; probes notice a peer that died (a machine
  // that slept) within about two minutes. Other requests keep libcurl's default interval.
  ok = ok && curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, 60L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, attempt.stream != nullptr ? 15L : 60L) == CURLE_OK;
  // The list, the attempt and the body below are passed as pointers that libcurl does not copy;
  // execute keeps all three alive until run returns.
  ok = ok && curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list.list) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_HEADERDATA, &attempt) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEDATA, &attempt) == CURLE_OK;

  // The handle ran other requests before: the method and body start from a plain GET.
  ok = ok && curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1)) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr) == CURLE_OK;
  // Has to follow POSTFIELDS, which switches the handle to POST. It also clears the NOBODY left by
  // an earlier HEAD.
  ok = ok && curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr) == CURLE_OK;
  // A POST with a body needs no branch, because setting POSTFIELDS below selects POST. Other
  // methods, and a POST without a body, are sent by name through CUSTOMREQUEST; a PUT with a body
  // is libcurl's POST with the name replaced.
  if (hop.method == "GET" && !hop.body) {
    // the plain GET set above
  } else if (hop.method == "HEAD") {
    ok = ok && curl_easy_setopt(easy, CURLOPT_NOBODY, 1L) == CURLE_OK;
  } else if (hop.method != "POST" || !hop.body) {
    ok = ok && curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.method.c_str()) == CURLE_OK;
  }
  // A connection of its own, closed afterwards: libcurl resends a request unseen when a reused
  // connection turns out closed, which must never happen to a request that changes something.
  const long own_connection = hop.method != "GET" && hop.method != "HEAD" ? 1L : 0L;
  ok = ok && curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, own_connection) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, own_connection) == CURLE_OK;
  if (hop.body) {
    // The explicit size lets the body contain NUL bytes; without it libcurl would measure the data
    // with strlen.
    ok = ok &&
         curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size())) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_POSTFIELDS, hop.body->data()) == CURLE_OK;
  }

  auto connect_timeout = request.connect_timeout ? request.connect_timeout : options.default_connect_timeout;
  // libcurl reads 0 as its own default connect timeout, so a given timeout is raised to at least 1
  // ms.
  long connect_ms = connect_timeout ? static_cast<long>(std::max<milliseconds::rep>(1, connect_timeout->count())) : 0L;
  ok = ok && curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connect_ms) == CURLE_OK;
  long total_ms = 0;  // none
  if (deadline) {
    // Each hop gets only what is left of the whole request's time: with 10 s allowed and 4 s
    // spent, 6000 ms. At least 1 is passed, because 0 would mean no limit.
    auto left = std::chrono::ceil<milliseconds>(*deadline - Clock::now()).count();
    total_ms = static_cast<long>(std::max<milliseconds::rep>(1, left));
  }
  ok = ok && curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, total_ms) == CURLE_OK;
  return ok;
}

// Runs once per easy handle, in acquire. Options that depend on a request belong in configure.
bool Client::Impl::configure_shared(CURL* easy) const {
  bool ok = curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
  // execute follows redirects itself, to check each address and drop sensitive headers.
  ok = ok && curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  // Transfers run on several threads, and libcurl's signal-based timeouts act on the whole
  // process.
  ok = ok && curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK;
  // This is the lowest version accepted, not the only one.
  ok = ok && curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  // The value 2 requires the certificate to match the host name.
  ok = ok && curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  if (options.ca_file) ok = ok && curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file->c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L) == CURLE_OK;
  // Otherwise a proxy's answer to CONNECT would reach on_header_line, and its blank line would be
  // taken for the end of the real head.
  ok = ok && curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L) == CURLE_OK;
  // The matching HEADERDATA and WRITEDATA pointers are set per hop in configure, as each hop has
  // its own Attempt.
  ok = ok && curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, guarded_callback<&Attempt::on_header_line>) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, guarded_callback<&Attempt::on_body>) == CURLE_OK;
  return ok;
}

// Drives one transfer until libcurl reports it done, a stop is requested or nothing has arrived
// for the idle time. On every path after a successful add the easy handle is detached again, so
// the channel can be reused.
Outcome Client::Impl::run(CURLM* channel, CURL* easy, Attempt& attempt, std::optional<milliseconds> idle,
                          const std::stop_token& stop) {
  Outcome outcome;
  if (curl_multi_add_handle(channel, easy) != CURLM_OK) {
    outcome.code = CURLE_FAILED_INIT;
    return outcome;
  }
  {
    // Runs on the thread that requests the stop; curl_multi_wakeup may be called from there, and a
    // wakeup sent before the poll still ends that poll. The enclosing block destroys the callback,
    // waiting for it if it is running, before the channel can be released or closed.
    std::stop_callback wake(stop, [channel] { curl_multi_wakeup(channel); });
    while (true) {
      int running = 0;
      if (curl_multi_perform(channel, &running) != CURLM_OK) {
        outcome.code = CURLE_FAILED_INIT;
        break;
      }
      bool done = false;
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(channel, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
          outcome.code = message->data.result;
          done = true;
        }
      }
      // Tested before the stop request, so a transfer that has finished is not reported as
      // cancelled.
      if (done) break;
      if (stop.stop_requested()) {
        outcome.cancelled = true;
        break;
      }
      auto wait = kPollBound;
      if (idle) {
        auto idle_end = attempt.last_activity + *idle;
        auto now = Clock::now();
        if (now >= idle_end) {
          outcome.idle_timed_out = true;
          break;
        }
        // With an idle limit of 300 ms and the last activity 100 ms ago, this waits 200 ms instead
        // of the full second. Rounding up avoids waits of 0 ms that would spin just before the
        // limit.
        wait = std::min(wait, std::chrono::ceil<milliseconds>(idle_end - now));
      }
      curl_multi_poll(channel, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
  }
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &outcome.os_errno);
  // Ends an unfinished transfer and frees the handle for the next one. The connection cache
  // belongs to the multi handle and stays.
  curl_multi_remove_handle(channel, easy);
  return outcome;
}

tl::expected<Response, std::string> Client::Impl::execute(const Request& request, const StreamCallbacks* stream,
                                                          std::stop_token stop) {
  if (auto checked = check_request(request); !checked) return tl::unexpected(checked.error());
  auto target = parse_target(request.url);
  if (!target) return tl::unexpected(target.error());
  if (request.https_only && target->scheme != "https") return tl::unexpected(std::string(kNotHttpsError));
  if (stop.stop_requested()) return tl::unexpected(std::string(kCancelledError));

  std::optional<Clock::time_point> deadline;
  // One deadline for the whole redirect chain, fixed before the first hop.
  if (request.timeout) deadline = Clock::now() + *request.timeout;
  auto idle = request.idle_timeout;
  // The client's default applies only to a plain send without limits of its own. A stream may stay
  // quiet for as long as it likes unless the request sets a limit.
  if (!idle && !request.timeout && stream == nullptr) idle = options.default_idle_timeout;
  // A copy, because redirects rewrite the method, body and headers while the caller's request
  // stays as it was.
  Hop hop{std::move(*target), request.method, request.body, request.headers};

  // The first request plus 10 redirects makes at most 11 transfers; a redirect in the eleventh
  // answer is refused below.
  for (int redirects = 0;; ++redirects) {
    if (deadline && Clock::now() >= *deadline) return tl::unexpected(std::string(kTimeoutError));
    // Checked for each hop, since a redirect can also lead to such a name.
    if (never_resolves(hop.target.host)) return tl::unexpected(std::string(kResolveError));
    Attempt attempt;
    attempt.stream = stream;
    attempt.follow_redirects = request.follow_redirects;
    attempt.max_body_bytes = request.max_body_bytes;
    Outcome outcome;
    {
      // Outlives run, as libcurl needs. The handle then goes back with a stale list pointer, which
      // the next configure replaces before any transfer.
      HeaderList header_list;
      auto channel = acquire();
      if (!channel) return tl::unexpected(std::string(kInitError));
      if (!configure(channel->easy, header_list, hop, request, attempt, deadline)) {
        close_channel(*channel);
        return tl::unexpected(std::string(kInitError));
      }
      outcome = run(channel->multi, channel->easy, attempt, idle, stop);
      release(*channel);
    }
    // Rethrown only after the channel is back in the idle list, so a throwing callback does not
    // leak it.
    if (attempt.failure) std::rethrow_exception(attempt.failure);

    if (!attempt.head_done) return tl::unexpected(send_error(outcome));
    if (!attempt.redirecting) {
      // Both ends made by the callbacks look like a write failure to libcurl, so they are sorted
      // out before body_error reads the code. A caller who ended the stream gets no error.
      if (attempt.too_large) {
        attempt.response.body_error = std::string(kBodyTooLargeError);
      } else if (!attempt.ended_by_caller) {
        attempt.response.body_error = body_error(outcome, stream != nullptr);
      }
      return std::move(attempt.response);
    }
    if (outcome.cancelled) return tl::unexpected(std::string(kCancelledError));
    if (redirects == kMaxRedirects) return tl::unexpected(std::string(kTooManyRedirects));
    // Location is present: on_head_end sets redirecting only after finding it.
    auto next = resolve_location(hop.target.url, *attempt.response.header("Location"));
    if (!next) return tl::unexpected(next.error());
    // The check before the loop covered only the first address; this one keeps a redirect from
    // leaving https.
    if (request.https_only && next->scheme != "https") return tl::unexpected(std::string(kNotHttpsError));
    apply_redirect(hop, attempt.response.status, std::move(*next));
  }
}

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>()) { impl_->options = std::move(options); }

Client::~Client() = default;

tl::expected<std::shared_ptr<Client>, std::string> Client::create(ClientOptions options) {
  // Must succeed before any handle is made; acquire relies on it.
  if (!init_global()) return tl::unexpected(std::string(kInitError));
  return std::shared_ptr<Client>(new Client(std::move(options)));
}

tl::expected<Response, std::string> Client::send(const Request& request, std::stop_token stop) {
  return impl_->execute(request, nullptr, std::move(stop));
}

// Both callbacks run on the calling thread, before this returns, and an exception from either
// reaches the caller. The result holds the head with an empty body, and body_error if the stream
// broke off.
tl::expected<Response, std::string> Client::stream(const Request& request,
                                                   const std::function<bool(const Response& head)>& on_head,
                                                   const std::function<bool(std::string_view chunk)>& on_chunk,
                                                   std::stop_token stop) {
  StreamCallbacks callbacks{on_head, on_chunk};
  auto result = impl_->execute(request, &callbacks, std::move(stop));
  if (result) result->body.clear();
  return result;
}

std::string body_text_for_error(std::string_view body) {
  // Whole sequences only: a character cut in two at the limit would become a stray U+FFFD.
  return text::lossy_utf8(text::utf8_prefix(body, kMaxErrorTextBytes));
}

// Builds a client for one request and destroys it on return, so no connection is reused; callers
// with many requests should keep a Client.
tl::expected<Response, std::string> send_once(const Request& request, const ClientOptions& options,
                                              std::stop_token stop) {
  auto client = Client::create(options);
  if (!client) return tl::unexpected(client.error());
  return (*client)->send(request, std::move(stop));
}

}  // namespace kestro::http
