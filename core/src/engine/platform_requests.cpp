#include "engine/platform_requests.hpp"

namespace kestro::core {

tl::expected<http::Response, RequestError> EnginePlatformRequests::get_authorized(const std::string& url) {
  return session_->send_authorized_request(api_base_url_, [&](std::string_view token) {
    http::Request request;
    request.url = url;
    request.headers.push_back(bearer_header(token));
    request.timeout = timeout_;
    return request;
  });
}

tl::expected<http::Response, RequestError> EnginePlatformRequests::post_authorized_json(const std::string& url,
                                                                                        const nlohmann::json& body) {
  return session_->send_authorized_request(api_base_url_, [&](std::string_view token) {
    auto request = json_post_request(url, body);
    request.headers.push_back(bearer_header(token));
    request.timeout = timeout_;
    return request;
  });
}

tl::expected<http::Response, RequestError> EnginePlatformRequests::stream_authorized(
    const std::string& url, const std::function<bool(const http::Response& head)>& on_head,
    const std::function<bool(std::string_view chunk)>& on_chunk, std::stop_token stop) {
  return session_->stream_authorized_request(
      api_base_url_,
      [&](std::string_view token) {
        http::Request request;
        request.url = url;
        request.headers.push_back(bearer_header(token));
        return request;
      },
      on_head, on_chunk, std::move(stop));
}

}  // namespace kestro::core
