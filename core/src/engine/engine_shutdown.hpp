#pragma once
// The stop handle shared by the engine host and the engine's waits. Copies share one state. A stop
// from any thread wakes every wait at once; a wait on a stopped handle returns at once. The handle's
// stop token ends HTTP transfers and condition_variable_any waits elsewhere.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

namespace kestro::core {

class EngineShutdown {
 public:
  EngineShutdown();

  // Idempotent; never blocks.
  void stop() const;
  bool is_stopped() const;
  std::stop_token stop_token() const;

  // Blocks until the handle is stopped.
  void cancelled() const;
  // True once stopped; false when the time ran out first.
  bool wait_for(std::chrono::nanoseconds timeout) const;
  bool wait_until(std::chrono::steady_clock::time_point deadline) const;

 private:
  struct Shared {
    std::stop_source source;
    std::mutex mutex;
    std::condition_variable_any wake;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace kestro::core
