#pragma once
// The pattern both flow-state caches share: one flow state in memory behind a mutex, read from the
// profile's engine_state.json once (snapshot), read afresh and marked stopped by stop, reset by
// clear_snapshot. The engine's own saves never refresh the cache; the page follows them through the
// flow events. A variant gives its state type, store operations, stop rule, event and lock text.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "app/shell/guarded_state.hpp"
#include "app/shell/profile_store.hpp"
#include "engine/loop_events.hpp"
#include "platform/desktop/app.hpp"
#include "platform/time/time.hpp"

namespace kestro::shell {

template <class Variant>
class FlowStateCache {
 public:
  using State = typename Variant::State;

  explicit FlowStateCache(const time::TimeSource& clock = time::system_time())
      : clock_(&clock), cache_(std::make_shared<GuardedState<Cached>>(std::string(Variant::kPoisonedText))) {}

  // The cached state, read from the store the first time.
  tl::expected<State, std::string> snapshot(ProfileStore& store) {
    auto result = cache_->with([&](Cached& cached) -> tl::expected<State, std::string> {
      if (!cached.loaded) {
        auto read = Variant::load(store);
        if (!read) return tl::unexpected(read.error());
        cached.state = std::move(*read);
        cached.loaded = true;
      }
      return cached.state;
    });
    return flatten(std::move(result));
  }

  // The stored state, marked stopped, saved, sent to the page and answered.
  tl::expected<State, std::string> stop(desktop::App& app, ProfileStore& store) {
    auto result = cache_->with([&](Cached& cached) -> tl::expected<State, std::string> {
      auto read = Variant::load(store);
      if (!read) return tl::unexpected(read.error());
      cached.state = std::move(*read);
      cached.loaded = true;
      Variant::apply(cached.state, core::RuntimeFlowLoopEvent::stopped(), clock_->now());
      Variant::clear_active(cached.state);
      if (auto saved = Variant::save(store, cached.state); !saved) return tl::unexpected(saved.error());
      return cached.state;
    });
    auto stopped = flatten(std::move(result));
    if (stopped) app.emit_json(Variant::kEvent, json::window_text(*stopped));
    return stopped;
  }

  // Removes the stored entry, then caches the default state as loaded.
  tl::expected<void, std::string> clear_snapshot(ProfileStore& store) {
    if (auto cleared = Variant::clear(store); !cleared) return cleared;
    return cache_->with([](Cached& cached) {
      cached.state = State{};
      cached.loaded = true;
    });
  }

  // For tests of a holder that failed.
  template <class F>
  auto with_cache_for_test(F&& fn) {
    return cache_->with([&](Cached& cached) { return fn(cached.state); });
  }

 private:
  struct Cached {
    State state{};
    bool loaded = false;
  };

  static tl::expected<State, std::string> flatten(tl::expected<tl::expected<State, std::string>, std::string> r) {
    if (!r) return tl::unexpected(r.error());
    return std::move(*r);
  }

  const time::TimeSource* clock_;
  // Shared: copies of the registered object reach one cache.
  std::shared_ptr<GuardedState<Cached>> cache_;
};

}  // namespace kestro::shell
