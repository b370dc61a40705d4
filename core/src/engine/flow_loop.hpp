#pragma once
// The engine's event-stream loop, on the engine thread: it records the loop's status in the
// invitation flow (starting, running and connected, reconnecting), opens a stream connection,
// consumes it (a work tick every tick interval, counted from the end of the last tick's work; the
// events of each chunk in order) until it fails, waits with a growing delay and connects again,
// until the stop. The one wait takes stop, then a due tick, then one stream message.
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include <tl/expected.hpp>

#include "engine/loop_events.hpp"
#include "engine/stream_connection.hpp"
#include "platform_client/sse_parser.hpp"

namespace kestro::core {

struct FlowLoopSettings {
  std::chrono::milliseconds tick_interval{2000};
  std::chrono::milliseconds reconnect_initial_delay{2000};
  std::chrono::milliseconds reconnect_max_delay{30000};
};

// What the loop does with its moments; all of it runs on the engine thread.
class FlowLoopHandler {
 public:
  virtual ~FlowLoopHandler() = default;
  // Load, apply and save the invitation flow's loop status; a `shown` mark also hands the saved
  // state to the window (every mark but the loop's very first). A failure ends the loop with its text.
  virtual tl::expected<void, std::string> mark_loop_event(const RuntimeFlowLoopEvent& event, bool shown) = 0;
  // The stream opened (before any of its events).
  virtual void stream_opened() = 0;
  // A due tick: presence, then the work rounds. A failure drops the connection.
  virtual tl::expected<void, std::string> tick() = 0;
  // One stream event. A failure drops the connection and the chunk's remaining events.
  virtual tl::expected<void, std::string> handle_event(const SseEvent& event) = 0;
};

// Opens one connection of the event stream.
using StreamConnector = std::function<std::unique_ptr<StreamConnection>()>;

// Returns success once it saw the stop, and an error only when a status mark failed.
tl::expected<void, std::string> drive_flow_loop(std::stop_token stop, const FlowLoopSettings& settings,
                                                const StreamConnector& connect, FlowLoopHandler& handler);

}  // namespace kestro::core
