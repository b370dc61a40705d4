/*
 * Covers conversion between time points and RFC 3339 text, a compact form made of digits, and Unix
 * counts. A time point counts nanoseconds in a signed 64-bit integer, so it ends in the year 2262.
 * The two directions treat that limit differently: parsers return no value for a time outside it,
 * while conversions from Unix counts stop at the nearest end.
 */
#include "platform/time/time.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace {
namespace t = kestro::time;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

const t::TimePoint kNewYear = t::from_unix_seconds(1'767'225'600);  // 2026-01-01T00:00:00Z

TEST(Rfc3339, FormatUsesOffsetAndTheFewestExactFractionDigits) {
  struct Case {
    t::TimePoint at;
    std::string_view text;
  };
  // The fraction has zero, three, six or nine digits, whichever is the fewest that loses nothing:
  // 123400 microseconds give .123400, not .1234.
  const Case cases[] = {
      {kNewYear, "2026-01-01T00:00:00+00:00"},
      {kNewYear + milliseconds(500), "2026-01-01T00:00:00.500+00:00"},
      {kNewYear + microseconds(1), "2026-01-01T00:00:00.000001+00:00"},
      {kNewYear + microseconds(123400), "2026-01-01T00:00:00.123400+00:00"},
      {kNewYear + nanoseconds(1), "2026-01-01T00:00:00.000000001+00:00"},
      {t::from_unix_seconds(0), "1970-01-01T00:00:00+00:00"},
      {t::from_unix_millis(-1), "1969-12-31T23:59:59.999+00:00"},
      {t::from_unix_seconds(951'782'400), "2000-02-29T00:00:00+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t::format_rfc3339(c.at), c.text);
    // Parsing must return the same time point to the nanosecond.
    EXPECT_EQ(t::parse_rfc3339(c.text), c.at) << c.text;
  }
}

TEST(Rfc3339, ParseTakesAnyOffsetAndRefusesWhatIsNoTime) {
  struct Case {
    std::string_view text;
    std::optional<t::TimePoint> at;
  };
  // The offset is subtracted to reach UTC: 19:30 at -04:30 is 24:00, which is midnight of the next
  // day. Fraction digits after the ninth are dropped, not rounded. The last entry is the latest
  // whole second that fits, 9,223,372,036 seconds after 1970.
  const Case cases[] = {
      {"2026-01-01T00:00:00Z", kNewYear},
      {"2026-01-01t00:00:00z", kNewYear},
      {"2026-01-01 08:00:00+08:00", kNewYear},
      {"2025-12-31T19:30:00-04:30", kNewYear},
      {"2026-01-01T00:00:00.5Z", kNewYear + milliseconds(500)},
      {"2026-01-01T00:00:00.1234567891Z", kNewYear + nanoseconds(123456789)},
      {"2026-01-01T00:00:00", std::nullopt},
      {"2026-01-01T00:00:00.Z", std::nullopt},
      {"2026-01-01T00:00:00+0000", std::nullopt},
      {"2026-01-01T00:00:00+24:00", std::nullopt},
      {"2026-01-01T00:00:00Z ", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-02-29T00:00:00Z", std::nullopt},
      {"2026-01-01T24:00:00Z", std::nullopt},
      {"2026-01-01T00:60:00Z", std::nullopt},
      {"2026/01/01T00:00:00Z", std::nullopt},
      // Outside what a TimePoint holds: none rather than a wrapped-around time.
      {"9999-12-31T23:59:59Z", std::nullopt},
      {"1000-01-01T00:00:00Z", std::nullopt},
      {"2262-04-11T23:47:16Z", t::from_unix_seconds(9'223'372'036)},
  };
  for (const auto& c : cases) EXPECT_EQ(t::parse_rfc3339(c.text), c.at) << c.text;
}

TEST(CompactMillis, SeventeenDigitsOfAValidTime) {
  EXPECT_EQ(t::format_compact_millis(kNewYear + milliseconds(123)), "20260101000000123");
  EXPECT_EQ(t::format_compact_millis(kNewYear + microseconds(999)), "20260101000000000");  // truncated
  struct Case {
    std::string_view text;
    std::optional<t::TimePoint> at;
  };
  // Length and digits are both checked: the entry with a plus sign is 17 characters long and still
  // refused. Fields must be in range too, so second 60 and 30 February fail.
  const Case cases[] = {
      {"20260101000000123", kNewYear + milliseconds(123)},
      {"20000229235959999", t::from_unix_millis(951'868'799'999)},
      {"2026010100000012", std::nullopt},
      {"202601010000001234", std::nullopt},
      {"20260101000060000", std::nullopt},
      {"20260230000000000", std::nullopt},
      {"2026010100000012x", std::nullopt},
      {"+2026010100000012", std::nullopt},
      {"99991231235959999", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(t::parse_compact_millis(c.text), c.at) << c.text;
}

TEST(UnixTime, FloorsTowardsThePastAndSaturatesAtTheEnds) {
  EXPECT_EQ(t::unix_seconds(kNewYear + milliseconds(999)), 1'767'225'600);
  // Rounding towards zero would give 0 here.
  EXPECT_EQ(t::unix_seconds(t::from_unix_millis(-1)), -1);
  // This is -1999.999 milliseconds, which floors to -2000; rounding towards zero would give -1999.
  EXPECT_EQ(t::unix_millis(t::from_unix_seconds(-2) + microseconds(1)), -2000);
  EXPECT_EQ(t::from_unix_millis(1'767'225'600'000), kNewYear);

  const auto max = std::numeric_limits<std::int64_t>::max();
  const auto min = std::numeric_limits<std::int64_t>::min();
  // That many seconds would overflow the nanosecond count, so the result is held at the last whole
  // second.
  EXPECT_EQ(t::from_unix_seconds(max), t::from_unix_seconds(max / 1'000'000'000));
  // The lower end mirrors the upper one, at the same number of whole seconds before 1970.
  EXPECT_EQ(t::from_unix_seconds(min), t::from_unix_seconds(-(max / 1'000'000'000)));
  // Only the side is checked for milliseconds: a product that wrapped around could land on the
  // wrong side of these times.
  EXPECT_GT(t::from_unix_millis(max), kNewYear);
  EXPECT_LT(t::from_unix_millis(min), t::from_unix_seconds(0));
}

}  // namespace
