#pragma once
// A move-only piece of work: commands move their call (and its responder) into one. Work that may
// block takes a std::stop_token, which the framework requests at exit; other work takes nothing.
#include <memory>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace kestro::desktop {

class Task {
 public:
  Task() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task>>>
  Task(F&& fn) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(fn))) {}  // NOLINT: implicit by design

  void operator()(std::stop_token stop) { impl_->call(std::move(stop)); }
  void operator()() { impl_->call({}); }
  explicit operator bool() const { return static_cast<bool>(impl_); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void call(std::stop_token stop) = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F&& f) : fn(std::move(f)) {}
    explicit Impl(const F& f) : fn(f) {}
    void call(std::stop_token stop) override {
      if constexpr (std::is_invocable_v<F&, std::stop_token>) {
        fn(std::move(stop));
      } else {
        (void)stop;
        fn();
      }
    }
    F fn;
  };
  std::unique_ptr<Base> impl_;
};

}  // namespace kestro::desktop
