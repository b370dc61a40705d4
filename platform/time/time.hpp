#pragma once
// Times as the system writes them: RFC 3339 in UTC with "+00:00", and the compact archive pattern.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestro::time {

using Clock = std::chrono::system_clock;
using TimePoint = std::chrono::time_point<Clock, std::chrono::nanoseconds>;

// "2026-12-31T02:30:00+00:00", with the fewest exact fraction digits (0, 3, 6 or 9).
std::string format_rfc3339(TimePoint at);
// Accepts any RFC 3339 offset ("Z", "+08:00") and fraction length; none for times a TimePoint cannot
// hold (before 1678 or after 2262).
std::optional<TimePoint> parse_rfc3339(std::string_view text);

// "%Y%m%d%H%M%S%3f": "20261231023000123" (UTC, milliseconds).
std::string format_compact_millis(TimePoint at);
// Strict: exactly 17 digits forming a valid date and time within the range of TimePoint.
std::optional<TimePoint> parse_compact_millis(std::string_view text);

std::int64_t unix_seconds(TimePoint at);
std::int64_t unix_millis(TimePoint at);
// Counts beyond the range of TimePoint saturate at its ends.
TimePoint from_unix_seconds(std::int64_t seconds);
TimePoint from_unix_millis(std::int64_t millis);

// The source of "now"; production code takes one so that tests can use a fake clock.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual TimePoint now() const = 0;
};

class SystemTimeSource final : public TimeSource {
 public:
  TimePoint now() const override;
};

// The process-wide system clock.
const TimeSource& system_time();

}  // namespace kestro::time
