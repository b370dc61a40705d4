#pragma once
// The small bounded mailbox between one stream connection's thread and the engine thread. The
// connection posts; a full mailbox blocks it (its chunks wait in the HTTP layer), never the engine.
// The engine waits in one call on the mailbox, the next tick's deadline and the stop, and takes
// them in a fixed order: stop, then a due tick, then one message.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "platform_client/sse_parser.hpp"

namespace kestro::core {

struct StreamOpened {};
// The events that one chunk completed, in stream order.
struct StreamEvents {
  std::vector<SseEvent> events;
};
// The connection is over; `opened` tells a failed connect from a stream that ended.
struct StreamEnded {
  std::string error;
  bool opened = false;
};
using StreamMessage = std::variant<StreamOpened, StreamEvents, StreamEnded>;

inline constexpr std::size_t kStreamMailboxCapacity = 16;

class StreamMailbox {
 public:
  using Clock = std::chrono::steady_clock;

  explicit StreamMailbox(std::size_t capacity = kStreamMailboxCapacity) : capacity_(capacity) {}

  // Connection side: waits while the mailbox is full. False (and the message dropped) once `stop`
  // fired or the engine closed the mailbox.
  bool post(StreamMessage message, std::stop_token stop);
  // Engine side: no more messages are wanted; wakes a blocked poster.
  void close();

  enum class Wake { stop, tick, message };
  struct Taken {
    Wake wake = Wake::stop;
    std::optional<StreamMessage> message;  // with Wake::message
  };
  // Engine side: returns the first of the stop, the tick (when `tick_due` is set and has come) and
  // one message, checked in that order each time it wakes.
  Taken wait(std::optional<Clock::time_point> tick_due, std::stop_token stop);

 private:
  std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<StreamMessage> queue_;
  bool closed_ = false;
};

}  // namespace kestro::core
