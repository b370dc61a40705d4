#include "engine/reconnect_backoff.hpp"

#include <condition_variable>
#include <mutex>

namespace kestro::core {

void sleep_or_shutdown(std::stop_token stop, std::chrono::milliseconds delay) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait_for(lock, stop, delay, [] { return false; });
}

}  // namespace kestro::core
