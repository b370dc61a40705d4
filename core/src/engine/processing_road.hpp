#pragma once
// What the invitation and the draft road share: the item, its attempt number, the lent operations,
// and the rule that every saved state goes to the snapshot callback at once.
#include <chrono>
#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "engine/failure_policy.hpp"
#include "engine/processing_operations.hpp"

namespace kestro::core::detail {

template <class Processor, class Item, class Operations>
class ProcessingRoad {
 protected:
  ProcessingRoad(const Processor& processor, const Item& item, const ProcessingContext& context, const Operations& ops)
      : processor_(processor),
        item_(item),
        context_(context),
        ops_(ops),
        attempt_(attempt_number_after(item.attempt_count)) {}

  // Hands a saved state to the snapshot callback; a failed marking's text ends the call.
  template <class State>
  tl::expected<void, std::string> snapshot(tl::expected<State, std::string> state) {
    if (!state) return tl::unexpected(std::move(state.error()));
    ops_.snapshot(std::move(*state));
    return {};
  }

  std::uint64_t duration() const { return context_.duration_ms(); }
  time::TimePoint now() const { return context_.clock->now(); }

  const Processor& processor_;
  const Item& item_;
  const ProcessingContext& context_;
  const Operations& ops_;
  const std::int32_t attempt_;
};

}  // namespace kestro::core::detail
