/*
 * Keeps a stream connection going until a stop: connect, wait for it to open, feed its events and
 * timed ticks to the handler, then back off and connect again. A failed tick or event only ends
 * the connection, and its text goes into the reconnecting mark; a failed mark ends the whole loop
 * with that error. A stop ends it without an error.
 */
#include "engine/flow_loop.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "engine/reconnect_backoff.hpp"

namespace kestro::core {
namespace {

using Clock = StreamMailbox::Clock;
using Wake = StreamMailbox::Wake;

// How one connection ended: stopped, or failed with a text (connect or stream).
struct ConnectionEnd {
  bool stopped = false;
  bool opened = false;
  std::string error = {};
};

// Waits for the connection to open or fail; no ticks before it is open.
std::optional<ConnectionEnd> await_open(StreamMailbox& mailbox, std::stop_token stop) {
  while (true) {
    // No deadline is given, so no tick is expected, and after the stop check the wake is taken to
    // carry a message.
    auto taken = mailbox.wait(std::nullopt, stop);
    if (taken.wake == Wake::stop) return ConnectionEnd{.stopped = true};
    if (std::holds_alternative<StreamOpened>(*taken.message)) return std::nullopt;
    if (auto* ended = std::get_if<StreamEnded>(&*taken.message)) {
      return ConnectionEnd{.opened = ended->opened, .error = std::move(ended->error)};
    }
  }
}

ConnectionEnd consume(StreamMailbox& mailbox, std::stop_token stop, std::chrono::milliseconds tick_interval,
                      FlowLoopHandler& handler) {
  handler.stream_opened();
  auto tick_due = Clock::now() + tick_interval;
  while (true) {
    if (stop.stop_requested()) return {.stopped = true, .opened = true};
    auto taken = mailbox.wait(tick_due, stop);
    if (taken.wake == Wake::stop) return {.stopped = true, .opened = true};
    if (taken.wake == Wake::tick) {
      if (auto done = handler.tick(); !done) return {.opened = true, .error = std::move(done.error())};
      // The next tick is counted from the end of this one, so a slow tick is not followed by a
      // burst. Messages leave the deadline alone, so a busy stream does not push it back.
      tick_due = Clock::now() + tick_interval;
      continue;
    }
    if (auto* ended = std::get_if<StreamEnded>(&*taken.message)) {
      return {.opened = true, .error = std::move(ended->error)};
    }
    if (auto* batch = std::get_if<StreamEvents>(&*taken.message)) {
      for (const auto& event : batch->events) {
        // A stop between two events drops the rest of the batch.
        if (stop.stop_requested()) return {.stopped = true, .opened = true};
        if (auto handled = handler.handle_event(event); !handled) {
          return {.opened = true, .error = std::move(handled.error())};
        }
      }
    }
  }
}

}  // namespace

tl::expected<void, std::string> drive_flow_loop(std::stop_token stop, const FlowLoopSettings& settings,
                                                const StreamConnector& connect, FlowLoopHandler& handler) {
  std::string reason = "startup";
  ReconnectBackoff backoff(settings.reconnect_initial_delay, settings.reconnect_max_delay);
  if (auto marked = handler.mark_loop_event(RuntimeFlowLoopEvent::starting(reason), false); !marked) return marked;
  while (true) {
    if (stop.stop_requested()) return {};
    if (auto marked = handler.mark_loop_event(RuntimeFlowLoopEvent::starting(reason), true); !marked) return marked;

    ConnectionEnd end;
    {
      auto connection = connect();
      auto& mailbox = connection->mailbox();
      if (auto failed = await_open(mailbox, stop)) {
        end = std::move(*failed);
      } else {
        // Only an opened stream resets the delay, so repeated connection failures keep advancing
        // it.
        backoff.reset();
        if (auto marked = handler.mark_loop_event(RuntimeFlowLoopEvent::running_connected(), true); !marked) {
          return marked;
        }
        end = consume(mailbox, stop, settings.tick_interval, handler);
      }
    }  // the connection is stopped and joined here, before any wait

    // The token is looked at again because a stop may arrive while the connection ends with an
    // error; then no reconnect is announced.
    if (end.stopped || stop.stop_requested()) return {};
    if (auto marked = handler.mark_loop_event(RuntimeFlowLoopEvent::reconnecting(std::move(end.error)), true);
        !marked) {
      return marked;
    }
    if (stop.stop_requested()) return {};
    // The delay is used before it is advanced, so the first wait after a reset gets the unadvanced
    // delay.
    sleep_or_shutdown(stop, backoff.delay());
    backoff.advance();
    reason = "reconnect";
  }
}

}  // namespace kestro::core
