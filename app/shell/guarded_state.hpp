#pragma once
// A value behind a plain mutex that remembers a holder that failed: once an exception has left a
// holder's work, every later lock answers the owner's fixed text instead of touching a value that
// may be half changed.
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

namespace kestro::shell {

template <class T>
class GuardedState {
 public:
  explicit GuardedState(std::string poisoned_text, T value = T{})
      : poisoned_text_(std::move(poisoned_text)), value_(std::move(value)) {}

  // Runs fn(value) under the mutex; its result comes back wrapped (void stays void).
  template <class F>
  auto with(F&& fn) -> tl::expected<std::invoke_result_t<F, T&>, std::string> {
    std::unique_lock lock(mutex_);
    if (poisoned_) return tl::unexpected(poisoned_text_);
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
        std::forward<F>(fn)(value_);
        return {};
      } else {
        return std::forward<F>(fn)(value_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  const std::string& poisoned_text() const { return poisoned_text_; }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  std::string poisoned_text_;
  T value_;
};

}  // namespace kestro::shell
