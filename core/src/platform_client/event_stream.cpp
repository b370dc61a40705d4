#include <string>

#include "platform/text/trim.hpp"
#include "platform_client/platform_api.hpp"

namespace kestro::core {

namespace {

constexpr std::string_view kConnectFailed = "连接 SSE 失败: ";
// A refused stream's body is only an error text; a peer that keeps sending must not fill memory.
// Three bytes past the text's limit complete a character that straddles it.
constexpr std::size_t kMaxErrorBody = http::kMaxErrorTextBytes + 3;
constexpr std::string_view kEventTooLarge = "SSE 事件超过 8 MiB";

std::string status_text(std::uint16_t status) {
  std::string text = std::to_string(status);
  auto reason = http::reason_phrase(status);
  if (!reason.empty()) {
    text += ' ';
    text += reason;
  }
  return text;
}

}  // namespace

tl::expected<http::Response, std::string> connect_agent_event_stream(
    std::string_view base_url, PlatformStreamSender& send, const std::function<bool()>& on_open,
    const std::function<bool(std::vector<SseEvent> events)>& on_events, std::stop_token stop) {
  bool opened = false;
  bool too_large = false;
  std::string error_body;
  SseParser parser;  // one per connection: a dropped connection's leftover is never joined with the next
  auto on_head = [&](const http::Response& head) {
    opened = is_success_status(head.status);
    return opened ? on_open() : true;
  };
  auto on_chunk = [&](std::string_view chunk) {
    if (!opened) {
      error_body.append(chunk.substr(0, kMaxErrorBody - error_body.size()));
      return error_body.size() < kMaxErrorBody;
    }
    auto events = parser.push(chunk);
    if (!events.empty() && !on_events(std::move(events))) return false;
    // A stream that never ends its block would otherwise grow the buffer without end.
    too_large = parser.pending_text().size() > kMaxSseEventBytes;
    return !too_large;
  };
  auto head = send.stream_authorized(invitation_stream_url(base_url), on_head, on_chunk, std::move(stop));
  if (!head) return tl::unexpected(std::string(kConnectFailed) + head.error().message);
  if (is_success_status(head->status)) {
    if (too_large) head->body_error = std::string(kEventTooLarge);
    return std::move(*head);
  }

  std::string detail;
  // The text goes on to the window, so invalid bytes become U+FFFD first.
  if (!head->body_error) detail = text::trim(http::body_text_for_error(error_body));
  if (detail.empty()) detail = status_text(head->status);
  return tl::unexpected(std::string(kConnectFailed) + detail);
}

tl::expected<http::Response, std::string> connect_agent_event_stream(
    std::string_view base_url, PlatformStreamSender& send, const std::function<bool()>& on_open,
    const std::function<bool(SseEvent event)>& on_event, std::stop_token stop) {
  auto each = [&](std::vector<SseEvent> events) {
    for (auto& event : events) {
      if (!on_event(std::move(event))) return false;
    }
    return true;
  };
  return connect_agent_event_stream(base_url, send, on_open, std::function<bool(std::vector<SseEvent>)>(each),
                                    std::move(stop));
}

}  // namespace kestro::core
