#include "engine/engine_shutdown.hpp"

namespace kestro::core {

EngineShutdown::EngineShutdown() : shared_(std::make_shared<Shared>()) {}

// The waits below use the stop-token overloads of condition_variable_any, which register a
// notification with the token before they look at it, so a stop between the look and the sleep is
// not lost.
void EngineShutdown::stop() const { shared_->source.request_stop(); }

bool EngineShutdown::is_stopped() const { return shared_->source.stop_requested(); }

std::stop_token EngineShutdown::stop_token() const { return shared_->source.get_token(); }

void EngineShutdown::cancelled() const {
  std::unique_lock lock(shared_->mutex);
  shared_->wake.wait(lock, shared_->source.get_token(), [] { return false; });
}

bool EngineShutdown::wait_for(std::chrono::nanoseconds timeout) const {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  // A very long wait must not overflow the deadline into the past.
  const auto room = Clock::time_point::max() - now;
  const auto deadline = timeout >= room ? Clock::time_point::max() : now + timeout;
  return wait_until(deadline);
}

bool EngineShutdown::wait_until(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(shared_->mutex);
  shared_->wake.wait_until(lock, shared_->source.get_token(), deadline, [] { return false; });
  return is_stopped();
}

}  // namespace kestro::core
