#pragma once
// What the engine's platform calls share: the error of a failed call (with the HTTP status the
// engine's claim-conflict and rate-limit rules read), the untyped response envelope, the two reading
// rules that judge a response by its status and envelope, and the send functions that callers
// supply to the platform operations.
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "platform/http/http.hpp"
#include "platform/json/record.hpp"

namespace kestro::core {

// A failed platform call. `status` is present whenever a response was received.
struct RequestError {
  std::string message;
  std::optional<std::uint16_t> status;

  bool operator==(const RequestError&) const = default;
};

// The platform's envelope with its payload kept as an untyped value (null reads as absent).
struct ApiResponse {
  bool success = false;
  std::optional<nlohmann::json> data;
  std::optional<std::string> message;
};
inline const auto& json_schema(const ApiResponse*) {
  namespace j = kestro::json;
  static const auto schema =
      j::record<ApiResponse>("ApiResponse", j::required("success", &ApiResponse::success),
                             j::optional("data", &ApiResponse::data), j::optional("message", &ApiResponse::message));
  return schema;
}

// "{context}: {cause}", the one way a context text is put before its cause.
std::string with_cause(std::string_view context, std::string_view cause);

// Reads a whole response body straight from its JSON text into T. A body that could not be read
// gives the HTTP layer's text; one that does not decode gives the fixed decode text, never the
// JSON reader's detail (its positions could look like a status code).
template <class T>
tl::expected<T, std::string> decode_body(const http::Response& response, std::string_view context) {
  if (response.body_error) return tl::unexpected(with_cause(context, *response.body_error));
  auto decoded = json::read_text<T>(response.body);
  if (!decoded) return tl::unexpected(with_cause(context, http::kDecodeBodyError));
  return std::move(*decoded);
}

inline bool is_success_status(std::uint16_t status) { return status >= 200 && status <= 299; }

// The status, the success flag and the data together: only a 2xx answer with `success` true and a
// `data` that fits T is a result. Every failure carries the response's status.
template <class T>
tl::expected<T, RequestError> read_enveloped_data(const http::Response& response, std::string_view context) {
  auto envelope = decode_body<ApiResponse>(response, context);
  if (!envelope) return tl::unexpected(RequestError{std::move(envelope.error()), response.status});
  if (is_success_status(response.status) && envelope->success) {
    if (!envelope->data) return tl::unexpected(RequestError{std::string(context), response.status});
    auto record = json::read<T>(*envelope->data);
    if (!record) return tl::unexpected(RequestError{with_cause(context, record.error()), response.status});
    return std::move(*record);
  }
  return tl::unexpected(RequestError{envelope->message.value_or(std::string(context)), response.status});
}

// The success check alone: a 2xx answer with `success` true; `data` and `message` are not looked at
// on success.
tl::expected<void, RequestError> ensure_backend_success(const http::Response& response, std::string_view context);

// The send functions of the platform operations. Each carries out one authorised request (bearer
// token, one forced refresh and a second attempt on status 401) and returns any answered status as
// the response, unread; a request that got no answer is a RequestError (with the status of the
// last answer when a forced refresh after a 401 failed).
class PlatformGetSender {
 public:
  virtual ~PlatformGetSender() = default;
  virtual tl::expected<http::Response, RequestError> get_authorized(const std::string& url) = 0;
};

class PlatformSender : public PlatformGetSender {
 public:
  // The body goes out compact with its keys in ascending order, as application/json.
  virtual tl::expected<http::Response, RequestError> post_authorized_json(const std::string& url,
                                                                          const nlohmann::json& body) = 0;
};

// The authorised streaming GET of the event stream: no time-out of its own, since the response stays
// open as long as the stream lasts; it ends when the body ends, a callback ends it, or `stop` fires.
// `on_head` sees only the final answer (not a 401 that was answered by a refresh).
class PlatformStreamSender {
 public:
  virtual ~PlatformStreamSender() = default;
  virtual tl::expected<http::Response, RequestError> stream_authorized(
      const std::string& url, const std::function<bool(const http::Response& head)>& on_head,
      const std::function<bool(std::string_view chunk)>& on_chunk, std::stop_token stop) = 0;
};

}  // namespace kestro::core
