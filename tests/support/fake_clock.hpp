#pragma once
// A clock whose time tests set and advance; safe to read from other threads.
#include <chrono>
#include <mutex>

#include "platform/time/time.hpp"

namespace kestro::testing {

class FakeClock final : public time::TimeSource {
 public:
  explicit FakeClock(time::TimePoint start = time::from_unix_seconds(1'767'225'600)) : now_(start) {}

  time::TimePoint now() const override {
    std::lock_guard guard(mutex_);
    return now_;
  }
  void set(time::TimePoint at) {
    std::lock_guard guard(mutex_);
    now_ = at;
  }
  template <class Rep, class Period>
  void advance(std::chrono::duration<Rep, Period> by) {
    std::lock_guard guard(mutex_);
    now_ += std::chrono::duration_cast<std::chrono::nanoseconds>(by);
  }

 private:
  mutable std::mutex mutex_;
  time::TimePoint now_;
};

}  // namespace kestro::testing
