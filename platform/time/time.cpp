#include "platform/time/time.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace kestro::time {
namespace {

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

// Howard Hinnant's days_from_civil / civil_from_days.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

unsigned days_in_month(std::int64_t y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

struct Parts {
  Civil date;
  unsigned hour, minute, second;
  std::int64_t nanos;
};

Parts split(TimePoint at) {
  std::int64_t ns = at.time_since_epoch().count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t frac = ns % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  return {civil_from_days(days), static_cast<unsigned>(rem / 3600), static_cast<unsigned>(rem % 3600 / 60),
          static_cast<unsigned>(rem % 60), frac};
}

bool digits(std::string_view s, std::size_t pos, std::size_t n, unsigned& out) {
  if (pos + n > s.size()) return false;
  unsigned v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  out = v;
  return true;
}

std::optional<TimePoint> compose(std::int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s,
                                 std::int64_t nanos, std::int64_t offset_seconds) {
  if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo) || h > 23 || mi > 59 || s > 60) return std::nullopt;
  std::int64_t secs = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s - offset_seconds;
  // Four-digit years reach far beyond what nanoseconds since 1970 hold (about 1678 to 2262).
  std::int64_t total = 0;
  if (__builtin_mul_overflow(secs, std::int64_t{1'000'000'000}, &total) ||
      __builtin_add_overflow(total, nanos, &total)) {
    return std::nullopt;
  }
  return TimePoint(std::chrono::nanoseconds(total));
}

// Seconds or milliseconds beyond the range of TimePoint saturate instead of overflowing.
template <std::int64_t PerSecond>
std::int64_t clamp_to_range(std::int64_t count) {
  constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / (1'000'000'000 / PerSecond);
  return std::clamp(count, -limit, limit);
}

}  // namespace

std::string format_rfc3339(TimePoint at) {
  Parts p = split(at);
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02u:%02u:%02u", static_cast<long long>(p.date.year),
                        p.date.month, p.date.day, p.hour, p.minute, p.second);
  std::string out(buffer, static_cast<std::size_t>(n));
  if (p.nanos != 0) {
    if (p.nanos % 1'000'000 == 0) {
      std::snprintf(buffer, sizeof buffer, ".%03lld", static_cast<long long>(p.nanos / 1'000'000));
    } else if (p.nanos % 1'000 == 0) {
      std::snprintf(buffer, sizeof buffer, ".%06lld", static_cast<long long>(p.nanos / 1'000));
    } else {
      std::snprintf(buffer, sizeof buffer, ".%09lld", static_cast<long long>(p.nanos));
    }
    out += buffer;
  }
  out += "+00:00";
  return out;
}

std::optional<TimePoint> parse_rfc3339(std::string_view s) {
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (s.size() < 20 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t count = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (count < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0) return std::nullopt;
    for (std::size_t k = count; k < 9; ++k) nanos *= 10;
  }
  if (pos >= s.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    unsigned oh = 0, om = 0;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (s[pos] == '-' ? -1 : 1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  return compose(y, mo, d, h, mi, sec, nanos, offset);
}

std::string format_compact_millis(TimePoint at) {
  Parts p = split(at);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04lld%02u%02u%02u%02u%02u%03lld", static_cast<long long>(p.date.year),
                p.date.month, p.date.day, p.hour, p.minute, p.second, static_cast<long long>(p.nanos / 1'000'000));
  return buffer;
}

std::optional<TimePoint> parse_compact_millis(std::string_view s) {
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
  if (s.size() != 17 || !digits(s, 0, 4, y) || !digits(s, 4, 2, mo) || !digits(s, 6, 2, d) || !digits(s, 8, 2, h) ||
      !digits(s, 10, 2, mi) || !digits(s, 12, 2, sec) || !digits(s, 14, 3, ms) || sec > 59) {
    return std::nullopt;
  }
  return compose(y, mo, d, h, mi, sec, static_cast<std::int64_t>(ms) * 1'000'000, 0);
}

std::int64_t unix_seconds(TimePoint at) {
  return std::chrono::floor<std::chrono::seconds>(at).time_since_epoch().count();
}
std::int64_t unix_millis(TimePoint at) {
  return std::chrono::floor<std::chrono::milliseconds>(at).time_since_epoch().count();
}
TimePoint from_unix_seconds(std::int64_t seconds) {
  return TimePoint(std::chrono::seconds(clamp_to_range<1>(seconds)));
}
TimePoint from_unix_millis(std::int64_t millis) {
  return TimePoint(std::chrono::milliseconds(clamp_to_range<1'000>(millis)));
}

TimePoint SystemTimeSource::now() const { return std::chrono::time_point_cast<std::chrono::nanoseconds>(Clock::now()); }

const TimeSource& system_time() {
  static const SystemTimeSource source;
  return source;
}

}  // namespace kestro::time
