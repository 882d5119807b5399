/*
 * Checks how RFC 3339 text and clock readings turn into a Time and back. Rows of text go through
 * ParseRFC3339, whose result is read through its accessors and both formatters, so a slip in
 * parsing or in printing shows against the same row. The remaining tests compare times with
 * different offsets, pin down the zero value, and build times from Unix seconds and the system
 * clock. Two rules run through them: the offset affects only how a time is shown, and nanoseconds
 * count forward from the second, even before 1970.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick {
namespace {

TEST(TimeParse, AcceptsRFC3339AndKeepsTheOffset) {
  struct Case {
    std::string in;
    // The instant in UTC, so the offset is already taken off: 12:00:00+07:00 is 05:00:00Z,
    // 1748754000.
    std::int64_t unix_seconds;
    // Counts forward from unix_seconds: 1969-12-31T23:59:59.25Z is second -1 plus 250,000,000, not
    // second 0 minus 750,000,000.
    std::int32_t nanos;
    // Seconds east of UTC. The sign covers the minutes too, so -05:30 is -19800.
    std::int32_t offset;
    // The fraction is cut off, not rounded: 02.999999999 still prints as 02.
    std::string whole;  // FormatRFC3339
    // Trailing zeros go, and the point with them when nothing is left: .0001 stays, .000 vanishes.
    // A zero offset prints as Z even when the input said +00:00.
    std::string nano;   // FormatRFC3339Nano
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0, 0, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
      {"2025-01-31T09:15:02.5Z", 1738314902, 500'000'000, 0, "2025-01-31T09:15:02Z",
       "2025-01-31T09:15:02.5Z"},
      {"2025-01-31T09:15:02.999999999Z", 1738314902, 999'999'999, 0, "2025-01-31T09:15:02Z",
       "2025-01-31T09:15:02.999999999Z"},
      {"2025-01-31T09:15:02.000Z", 1738314902, 0, 0, "2025-01-31T09:15:02Z",
       "2025-01-31T09:15:02Z"},
      {"2025-01-31T09:15:02.0001+00:00", 1738314902, 100'000, 0, "2025-01-31T09:15:02Z",
       "2025-01-31T09:15:02.0001Z"},
      {"2025-06-01T12:00:00+07:00", 1748754000, 0, 7 * 3600, "2025-06-01T12:00:00+07:00",
       "2025-06-01T12:00:00+07:00"},
      {"2025-06-01T01:30:00-05:30", 1748761200, 0, -(5 * 3600 + 30 * 60),
       "2025-06-01T01:30:00-05:30", "2025-06-01T01:30:00-05:30"},
      {"2025-01-01T00:00:00+23:59", 1735603260, 0, 23 * 3600 + 59 * 60, "2025-01-01T00:00:00+23:59",
       "2025-01-01T00:00:00+23:59"},
      {"2024-02-29T23:59:59Z", 1709251199, 0, 0, "2024-02-29T23:59:59Z", "2024-02-29T23:59:59Z"},
      {"2000-02-29T00:00:00Z", 951782400, 0, 0, "2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z"},
      {"1969-12-31T23:59:59.25Z", -1, 250'000'000, 0, "1969-12-31T23:59:59Z",
       "1969-12-31T23:59:59.25Z"},
      {"0001-01-01T00:00:00Z", Time::kZeroSeconds, 0, 0, "0001-01-01T00:00:00Z",
       "0001-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59Z", 253402300799, 0, 0, "9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
      // A fraction of any length: nanoseconds are kept, further digits read over.
      {"2025-01-31T09:15:02.1234567890Z", 1738314902, 123'456'789, 0, "2025-01-31T09:15:02Z",
       "2025-01-31T09:15:02.123456789Z"},
      {"2025-01-31T09:15:02.999999999999999999999+01:00", 1738311302, 999'999'999, 3600,
       "2025-01-31T09:15:02+01:00", "2025-01-31T09:15:02.999999999+01:00"},
      {"2025-01-31T09:15:02." + std::string(5000, '0') + "7Z", 1738314902, 0, 0,
       "2025-01-31T09:15:02Z", "2025-01-31T09:15:02Z"},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    // Stops the test at a refused row, since the lines below read through t.
    ASSERT_TRUE(t.has_value()) << c.in << ": " << t.error().message();
    EXPECT_EQ(t->unix_seconds(), c.unix_seconds) << c.in;
    EXPECT_EQ(t->nanos(), c.nanos) << c.in;
    EXPECT_EQ(t->offset(), c.offset) << c.in;
    EXPECT_EQ(FormatRFC3339(*t), c.whole) << c.in;
    EXPECT_EQ(FormatRFC3339Nano(*t), c.nano) << c.in;
  }
}

TEST(TimeParse, RejectsEverythingElse) {
  // Most rows bend a valid text in one place, so a reader that forgives a missing digit, a
  // lower-case letter, outer space or a day the month lacks fails here. The last two use
  // full-width characters that look like Z and like digits.
  const std::string cases[] = {
      "",
      " ",
      "2025-01-31",
      "2025-01-31T09:15:02",  // no zone
      "2025-01-31 09:15:02Z",
      "2025-01-31t09:15:02Z",
      "2025-01-31T09:15:02z",
      "2025-01-31T09:15:02Zjunk",
      " 2025-01-31T09:15:02Z",
      "2025-01-31T09:15:02Z ",
      "25-01-31T09:15:02Z",
      "+2025-01-31T09:15:02Z",
      "2025-1-31T09:15:02Z",
      "2025-01-31T9:15:02Z",
      "2025-00-10T00:00:00Z",
      "2025-13-10T00:00:00Z",
      "2025-01-00T00:00:00Z",
      "2025-01-32T00:00:00Z",
      "2025-02-29T00:00:00Z",  // not a leap year
      "1900-02-29T00:00:00Z",  // nor is 1900
      "2025-04-31T00:00:00Z",
      "2025-01-31T24:00:00Z",
      "2025-01-31T23:60:00Z",
      "2025-01-31T23:59:60Z",  // leap seconds are not accepted
      "2025-01-31T09:15:02.Z",
      "2025-01-31T09:15:02.1234567890",
      "2025-01-31T09:15:02,5Z",
      "2025-01-31T09:15:02+0700",
      "2025-01-31T09:15:02+07",
      "2025-01-31T09:15:02+7:00",
      "2025-01-31T09:15:02+24:00",
      "2025-01-31T09:15:02+07:60",
      "2025-01-31T09:15:02+07:00:00",
      "2025-01-31T09:15:02UTC",
      "2025-01-31T09:15:02\xef\xbc\xba",
      "２０２５-01-31T09:15:02Z",
  };
  for (const auto& in : cases) {
    auto t = ParseRFC3339(in);
    EXPECT_FALSE(t.has_value()) << "accepted: " << in;
    // The check above lets the loop go on after a failure, so error() is read only when there is
    // one.
    if (!t) {
      EXPECT_NE(t.error().message().find("parsing time"), std::string::npos);
    }
  }
  // A text of any length is quoted only in part.
  auto long_text = ParseRFC3339("2025-01-31T09:15:02." + std::string(100000, '1') + "x");
  ASSERT_FALSE(long_text.has_value());
  // The input is over 100,000 bytes long, so a message that quoted it whole would break this
  // bound.
  EXPECT_LT(long_text.error().message().size(), 600u) << long_text.error().message();
}

TEST(TimeCompare, LooksAtTheInstantOnly) {
  auto utc = ParseRFC3339("2025-06-01T05:00:00Z");
  auto plus7 = ParseRFC3339("2025-06-01T12:00:00+07:00");
  auto later = ParseRFC3339("2025-06-01T12:00:00.000000001+07:00");
  ASSERT_TRUE(utc && plus7 && later);
  // Both are second 1748754000; their differing offsets must not count.
  EXPECT_EQ(*utc, *plus7);
  // The seconds are equal, so the single nanosecond has to decide.
  EXPECT_LT(*plus7, *later);
  EXPECT_EQ(FormatRFC3339(plus7->UTC()), "2025-06-01T05:00:00Z");
  // Changing the offset keeps the instant and moves the clock face: 05:00 in UTC reads 04:00 at
  // -01:00.
  EXPECT_EQ(FormatRFC3339(utc->WithOffset(-3600)), "2025-06-01T04:00:00-01:00");
  EXPECT_EQ(FormatRFC3339(utc->AddSeconds(-15)), "2025-06-01T04:59:45Z");
}

TEST(TimeZero, FormatsAsYearOne) {
  // A default Time is the start of year 1, not 1970, so Unix second 0 below counts as a set time.
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(FormatRFC3339(zero), "0001-01-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339Nano(zero), "0001-01-01T00:00:00Z");
  EXPECT_FALSE(Time::FromUnix(0).IsZero());
}

TEST(TimeFromSystem, KeepsNanosecondsAndNormalises) {
  using namespace std::chrono;
  // The clock's tick may be coarser than a nanosecond, and such a conversion compiles only with an
  // explicit cast. Half a second survives it on the usual clocks.
  auto tp = system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(1738314902) + nanoseconds(500'000'000)));
  Time t = Time::FromSystem(tp);
  EXPECT_EQ(FormatRFC3339Nano(t), "2025-01-31T09:15:02.5Z");
  EXPECT_EQ(t.offset(), 0);

  // One millisecond before 1970 must round down to second -1 with 999,000,000 ns; plain division
  // would give second 0 and a negative remainder.
  auto before = system_clock::time_point(duration_cast<system_clock::duration>(milliseconds(-1)));
  EXPECT_EQ(FormatRFC3339Nano(Time::FromSystem(before)), "1969-12-31T23:59:59.999Z");

  // Too many nanoseconds carry into the seconds: 1,500,000,000 adds 1 to 10 and leaves
  // 500,000,000.
  Time n = Time::FromUnix(10, 1'500'000'000);
  EXPECT_EQ(n.unix_seconds(), 11);
  EXPECT_EQ(n.nanos(), 500'000'000);
  // Negative ones borrow: 10 s less 1 ns is second 9 and 999,999,999 ns.
  Time m = Time::FromUnix(10, -1);
  EXPECT_EQ(m.unix_seconds(), 9);
  EXPECT_EQ(m.nanos(), 999'999'999);

  // The clock reads near now, not at the zero time.
  EXPECT_GT(Time::Now().unix_seconds(), 1'700'000'000);
}

}  // namespace
}  // namespace tarnwick
