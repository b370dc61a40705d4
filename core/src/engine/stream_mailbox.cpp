#include "engine/stream_mailbox.hpp"

#include <utility>

namespace kestro::core {

bool StreamMailbox::post(StreamMessage message, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait(lock, stop, [&] { return closed_ || queue_.size() < capacity_; })) return false;
  if (closed_) return false;
  queue_.push_back(std::move(message));
  changed_.notify_all();
  return true;
}

void StreamMailbox::close() {
  std::lock_guard guard(mutex_);
  closed_ = true;
  queue_.clear();
  changed_.notify_all();
}

StreamMailbox::Taken StreamMailbox::wait(std::optional<Clock::time_point> tick_due, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  auto has_message = [&] { return !queue_.empty(); };
  while (true) {
    if (stop.stop_requested()) return {Wake::stop, std::nullopt};
    if (tick_due && Clock::now() >= *tick_due) return {Wake::tick, std::nullopt};
    if (has_message()) {
      Taken taken{Wake::message, std::move(queue_.front())};
      queue_.pop_front();
      changed_.notify_all();  // room for a blocked poster
      return taken;
    }
    if (tick_due) {
      changed_.wait_until(lock, stop, *tick_due, has_message);
    } else {
      changed_.wait(lock, stop, has_message);
    }
  }
}

}  // namespace kestro::core
