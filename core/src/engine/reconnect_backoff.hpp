#pragma once
// The wait before the next connection attempt of the event stream: it starts at the first delay,
// doubles after every wait up to the largest, and starts over once a connection succeeded
// (2, 4, 8, 16, 30, 30, … seconds with the engine's settings).
#include <algorithm>
#include <chrono>
#include <stop_token>

namespace kestro::core {

class ReconnectBackoff {
 public:
  using Duration = std::chrono::milliseconds;

  ReconnectBackoff(Duration initial, Duration largest) : initial_(initial), largest_(largest), delay_(initial) {}

  Duration delay() const { return delay_; }
  void reset() { delay_ = initial_; }
  // After a wait: the next wait is twice as long, but never longer than the largest.
  void advance() { delay_ = std::min(delay_ * 2, largest_); }

 private:
  Duration initial_;
  Duration largest_;
  Duration delay_;
};

// Waits for the delay or the stop, whichever comes first; the caller checks the stop afterwards.
void sleep_or_shutdown(std::stop_token stop, std::chrono::milliseconds delay);

}  // namespace kestro::core
