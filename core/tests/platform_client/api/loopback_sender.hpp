/*
 * Puts an authorized request together, runs it through the real HTTP client and turns a transport
 * failure into a RequestError without a status. A second sender answers each call with one preset
 * error and counts the calls. Both implement the plain and the stream interface, so a test can
 * pass one object to either kind of operation.
 */
#pragma once
// Send functions for the operations' tests: the platform client itself with a fixed bearer token,
// as the sessions will send them (or a send that fails before any request).
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/json/write.hpp"
#include "platform_client/platform_api.hpp"
#include "platform_client/request_error.hpp"

namespace kestro::core::testing {

// The tests compare the header with the literal "Bearer token-1", so a change here has to be made
// there too.
inline constexpr std::string_view kTestToken = "token-1";

class LoopbackSender final : public PlatformSender, public PlatformStreamSender {
 public:
  LoopbackSender() : client_(build_platform_client()) {}

  tl::expected<http::Response, RequestError> get_authorized(const std::string& url) override {
    return send(request("GET", url));
  }
  tl::expected<http::Response, RequestError> post_authorized_json(const std::string& url,
                                                                  const nlohmann::json& body) override {
    auto post = request("POST", url);
    post.headers.push_back({"Content-Type", "application/json"});
    // The operations' tests compare this body byte for byte, so its spacing and member order
    // matter.
    post.body = json::compact_text(body);
    return send(post);
  }
  tl::expected<http::Response, RequestError> stream_authorized(
      const std::string& url, const std::function<bool(const http::Response&)>& on_head,
      const std::function<bool(std::string_view)>& on_chunk, std::stop_token stop) override {
    // Passes no timeout in place of the 30 second default, because an event stream is meant to
    // stay open for as long as the caller wants.
    auto head = client_->stream(request("GET", url, std::nullopt), on_head, on_chunk, std::move(stop));
    // No status is set because the failure isn't an HTTP answer; callers can tell the two apart by
    // that.
    if (!head) return tl::unexpected(RequestError{head.error(), std::nullopt});
    return std::move(*head);
  }

 private:
  static http::Request request(std::string method, std::string url,
                               std::optional<std::chrono::milliseconds> timeout = std::chrono::seconds(30)) {
    http::Request request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers.push_back({"Authorization", "Bearer " + std::string(kTestToken), true});
    request.timeout = timeout;
    return request;
  }
  // An answer with an error status, such as 409 or 502, counts as a success here. Judging status
  // and body is left to the operation that sent the request.
  tl::expected<http::Response, RequestError> send(const http::Request& request) {
    auto response = client_->send(request);
    if (!response) return tl::unexpected(RequestError{response.error(), std::nullopt});
    return std::move(*response);
  }

  std::shared_ptr<http::Client> client_;
};

// A send that fails before any request, as when nobody is signed in or a forced refresh failed.
class FailingSender final : public PlatformSender, public PlatformStreamSender {
 public:
  explicit FailingSender(RequestError error) : error_(std::move(error)) {}

  tl::expected<http::Response, RequestError> get_authorized(const std::string&) override { return fail(); }
  tl::expected<http::Response, RequestError> post_authorized_json(const std::string&, const nlohmann::json&) override {
    return fail();
  }
  tl::expected<http::Response, RequestError> stream_authorized(const std::string&,
                                                               const std::function<bool(const http::Response&)>&,
                                                               const std::function<bool(std::string_view)>&,
                                                               std::stop_token) override {
    return fail();
  }
  // Public so that a test can check how often an operation tried to send; it counts the calls of
  // the three methods together.
  int calls = 0;

 private:
  // The stored error is copied, not moved out, so the same sender can fail any number of times
  // with the same text and status.
  tl::expected<http::Response, RequestError> fail() {
    ++calls;
    return tl::unexpected(error_);
  }
  RequestError error_;
};

}  // namespace kestro::core::testing
