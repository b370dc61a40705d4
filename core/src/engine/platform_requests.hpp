#pragma once
// The engine's send functions: every platform request of the engine goes through its own session's
// authorised request (bearer token, one forced refresh and one resend on status 401) with the
// engine's API base address, and each attempt has 30 seconds for the whole exchange. The event
// stream has no time-out: it stays open for as long as it lasts.
#include <chrono>
#include <memory>
#include <string>

#include "platform_client/request_error.hpp"
#include "platform_client/session.hpp"

namespace kestro::core {

inline constexpr std::chrono::milliseconds kEngineRequestTimeout = std::chrono::seconds(30);

class EnginePlatformRequests final : public PlatformSender, public PlatformStreamSender {
 public:
  EnginePlatformRequests(std::shared_ptr<PlatformSession> session, std::string api_base_url,
                         std::chrono::milliseconds timeout = kEngineRequestTimeout)
      : session_(std::move(session)), api_base_url_(std::move(api_base_url)), timeout_(timeout) {}

  const std::string& api_base_url() const { return api_base_url_; }

  tl::expected<http::Response, RequestError> get_authorized(const std::string& url) override;
  tl::expected<http::Response, RequestError> post_authorized_json(const std::string& url,
                                                                  const nlohmann::json& body) override;
  tl::expected<http::Response, RequestError> stream_authorized(
      const std::string& url, const std::function<bool(const http::Response& head)>& on_head,
      const std::function<bool(std::string_view chunk)>& on_chunk, std::stop_token stop) override;

 private:
  std::shared_ptr<PlatformSession> session_;
  std::string api_base_url_;
  std::chrono::milliseconds timeout_;
};

}  // namespace kestro::core
