#include "engine/stream_connection.hpp"

#include <utility>

#include "platform_client/platform_api.hpp"

namespace kestro::core {

StreamConnection::StreamConnection(std::string api_base_url, PlatformStreamSender& send, std::size_t mailbox_capacity)
    : api_base_url_(std::move(api_base_url)),
      send_(send),
      mailbox_(mailbox_capacity),
      thread_([this](std::stop_token stop) { run(std::move(stop)); }) {}

StreamConnection::~StreamConnection() {
  thread_.request_stop();
  mailbox_.close();
  // Every wait of the connection ends on the stop; only a refresh request in flight is waited for,
  // within its own time-out, so that its new tokens are stored before the engine's stop returns.
  if (thread_.joinable()) thread_.join();
}

void StreamConnection::run(std::stop_token stop) {
  bool opened = false;
  auto on_open = [&] {
    opened = true;
    return mailbox_.post(StreamOpened{}, stop);
  };
  auto on_events = [&](std::vector<SseEvent> events) { return mailbox_.post(StreamEvents{std::move(events)}, stop); };
  auto head = connect_agent_event_stream(api_base_url_, send_, on_open, on_events, stop);

  StreamEnded ended;
  ended.opened = opened;
  if (!head) {
    ended.error = std::move(head.error());
  } else if (head->body_error) {
    ended.error = with_cause(kStreamReadFailedContext, *head->body_error);
  } else {
    ended.error = std::string(kStreamClosedError);
  }
  mailbox_.post(std::move(ended), stop);
}

}  // namespace kestro::core
