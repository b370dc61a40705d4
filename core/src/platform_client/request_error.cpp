/*
 * Joins a context text to its cause, and judges a response by its decoded envelope and status
 * together.
 */
#include "platform_client/request_error.hpp"

namespace kestro::core {

std::string with_cause(std::string_view context, std::string_view cause) {
  std::string text(context);
  text += ": ";
  text += cause;
  return text;
}

tl::expected<void, RequestError> ensure_backend_success(const http::Response& response, std::string_view context) {
  auto envelope = decode_body<ApiResponse>(response, context);
  // Decoding comes before the status check: a 502 with an HTML body gives the decode text, with
  // status 502.
  if (!envelope) return tl::unexpected(RequestError{std::move(envelope.error()), response.status});
  if (is_success_status(response.status) && envelope->success) return {};
  return tl::unexpected(RequestError{envelope->message.value_or(std::string(context)), response.status});
}

}  // namespace kestro::core
