#pragma once
// POST {base}/token, shared by the refresh and the code exchange: the same request shape, the same
// whole-request time-out and the same reading of the envelope, with each caller's own texts.
#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "platform_client/platform_api.hpp"
#include "platform_client/session.hpp"

namespace kestro::core::token_endpoint {

struct Texts {
  std::string_view failed;      // with ": " and the client's text when not sent; alone when refused
  std::string_view unreadable;  // with ": " and the client's text
  std::string_view no_data;     // a 2xx success without data
};

template <class T>
tl::expected<T, std::string> post(http::Client& client, std::string_view api_base_url, const nlohmann::json& body,
                                  std::chrono::milliseconds timeout, std::stop_token stop, const Texts& texts) {
  auto request = secret_post_request(fmt::format("{}/token", trim_base_url(api_base_url)), body);
  request.timeout = timeout;
  auto response = client.send(request, std::move(stop));
  if (!response) return tl::unexpected(with_cause(texts.failed, response.error()));
  // Decoded whatever the status, so an error page that is not JSON fails here.
  auto envelope = decode_body<ApiEnvelope<T>>(*response, texts.unreadable);
  if (!envelope) return tl::unexpected(std::move(envelope.error()));
  if (!is_success_status(response->status) || !envelope->success) {
    return tl::unexpected(envelope->message.value_or(std::string(texts.failed)));
  }
  if (!envelope->data) return tl::unexpected(std::string(texts.no_data));
  return std::move(*envelope->data);
}

}  // namespace kestro::core::token_endpoint
