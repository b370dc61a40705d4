#pragma once
// Counter and delay arithmetic of the flows. Counts and delays come partly from the platform (attempt
// counts) and from long-lived stored counters, so every sum and doubling stops at the type's largest
// value instead of wrapping.
#include <chrono>
#include <cstdint>
#include <limits>

#include "platform/time/time.hpp"

namespace kestro::core {

template <class Unsigned>
constexpr Unsigned saturating_add(Unsigned a, Unsigned b) {
  Unsigned sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<Unsigned>::max() : sum;
}

template <class Unsigned>
constexpr void saturating_increment(Unsigned& counter) {
  counter = saturating_add<Unsigned>(counter, 1);
}

// base × 2^(exponent), stopping at the largest 64-bit value.
constexpr std::uint64_t saturating_doubled(std::uint64_t base, std::uint32_t exponent) {
  if (base == 0) return 0;
  if (exponent >= 64) return std::numeric_limits<std::uint64_t>::max();
  std::uint64_t factor = std::uint64_t{1} << exponent;
  std::uint64_t product = 0;
  return __builtin_mul_overflow(base, factor, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

// `at` plus whole seconds, stopping at the latest time a TimePoint holds.
inline time::TimePoint saturating_add_seconds(time::TimePoint at, std::uint64_t seconds) {
  using Nanos = std::chrono::nanoseconds;
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  const std::int64_t now = at.time_since_epoch().count();
  const std::int64_t room = std::numeric_limits<std::int64_t>::max() - now;
  if (seconds > static_cast<std::uint64_t>(room / kNanosPerSecond)) return time::TimePoint::max();
  return at + Nanos(static_cast<std::int64_t>(seconds) * kNanosPerSecond);
}

// Whole seconds from `from` to `to`, truncated toward zero (negative when `to` is earlier).
inline std::int64_t whole_seconds_between(time::TimePoint from, time::TimePoint to) {
  std::int64_t nanos = 0;
  if (__builtin_sub_overflow(to.time_since_epoch().count(), from.time_since_epoch().count(), &nanos)) {
    return to > from ? std::numeric_limits<std::int64_t>::max() / 1'000'000'000
                     : std::numeric_limits<std::int64_t>::min() / 1'000'000'000;
  }
  return nanos / 1'000'000'000;
}

}  // namespace kestro::core
