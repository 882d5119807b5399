/*
 * Converts between Time and RFC 3339 text. A Time counts seconds from 1970 in UTC and carries its
 * zone offset apart, so parsing subtracts the offset and DateTime adds it back before splitting
 * the sum into a day and a second of the day. Instants before 1970 are negative, which is why days
 * and nanoseconds are split with FloorDiv. The methods that change a Time return a copy.
 */
#include "base/time.h"

#include <cstdio>

#include "base/format.h"
#include "base/text.h"

namespace tarnwick {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int32_t kNanosPerSecond = 1'000'000'000;

// Floor division, so that instants before 1970 land on the right day.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // Built-in division rounds toward zero. For -1 and 86400 it gives 0 with remainder -1, so the
  // result is lowered to -1; -86400 divides evenly and stays -1.
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Reads exactly `n` decimal digits at `pos`, or returns -1.
int Digits(std::string_view s, std::size_t pos, std::size_t n) {
  // Signs and blanks are refused too. -1 cannot be mistaken for a value, and `n` must be at most 9
  // for the number to be sure to fit a 32-bit int.
  if (pos + n > s.size()) {
    return -1;
  }
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') {
      return -1;
    }
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// False past the end, so the parser can probe positions without checking the length first.
bool At(std::string_view s, std::size_t pos, char c) {
  return pos < s.size() && s[pos] == c;
}

Error BadTime(std::string_view text, std::string_view why) {
  // The text may come from the service, in any length.
  return Errorf("parsing time %q: %s", {ShortenText(text), why});
}

// The calendar fields of `t` in its own offset, as "YYYY-MM-DDTHH:MM:SS".
std::string DateTime(const Time& t) {
  std::int64_t local = t.unix_seconds() + t.offset();
  std::int64_t day = FloorDiv(local, kSecondsPerDay);
  // Flooring keeps this within 0 to 86399: a local value of -1 is day -1 and second 86399, shown
  // as 1969-12-31T23:59:59.
  std::int64_t secs = local - day * kSecondsPerDay;
  std::chrono::year_month_day ymd{sys_days{days{day}}};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                static_cast<int>(secs % 60));
  return buf;
}

std::string Zone(const Time& t) {
  std::int32_t off = t.offset();
  if (off == 0) {
    return "Z";
  }
  char sign = off < 0 ? '-' : '+';
  // The sign is taken off first, or both fields would print negative: -12600 gives 210 minutes and
  // then -03:30.
  std::int32_t minutes = (off < 0 ? -off : off) / 60;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, static_cast<int>(minutes / 60),
                static_cast<int>(minutes % 60));
  return buf;
}

}  // namespace

// Carries `nanos` of either sign into the seconds so that nanos_ ends up within 0 to 999999999:
// (5, -1) becomes 4 seconds and 999999999. The comparisons look at the two fields in turn and need
// this single form for each instant.
Time Time::FromUnix(std::int64_t seconds, std::int32_t nanos) {
  Time t;
  t.seconds_ = seconds + FloorDiv(nanos, kNanosPerSecond);
  t.nanos_ = static_cast<std::int32_t>(nanos - FloorDiv(nanos, kNanosPerSecond) * kNanosPerSecond);
  return t;
}

Time Time::FromSystem(std::chrono::system_clock::time_point tp) {
  // The clock's tick differs between platforms, so it is brought to nanoseconds before the split.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  std::int64_t secs = FloorDiv(ns, kNanosPerSecond);
  return FromUnix(secs, static_cast<std::int32_t>(ns - secs * kNanosPerSecond));
}

Time Time::UTC() const {
  return WithOffset(0);
}

// Only the zone shown changes; the result still compares equal to the original.
Time Time::WithOffset(std::int32_t offset_seconds) const {
  Time t = *this;
  t.offset_ = offset_seconds;
  return t;
}

Time Time::AddSeconds(std::int64_t s) const {
  Time t = *this;
  t.seconds_ += s;
  return t;
}

ErrorOr<Time> ParseRFC3339(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS
  int year = Digits(text, 0, 4);
  int month = Digits(text, 5, 2);
  int day = Digits(text, 8, 2);
  int hour = Digits(text, 11, 2);
  int minute = Digits(text, 14, 2);
  int second = Digits(text, 17, 2);
  // Text that is too short is caught here as well, since Digits and At both fail past the end.
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 ||
      !At(text, 4, '-') || !At(text, 7, '-') || !At(text, 10, 'T') || !At(text, 13, ':') ||
      !At(text, 16, ':')) {
    return Fail(BadTime(text, "not of the form YYYY-MM-DDTHH:MM:SSZ"));
  }
  std::chrono::year_month_day ymd{std::chrono::year{year},
                                  std::chrono::month{static_cast<unsigned>(month)},
                                  std::chrono::day{static_cast<unsigned>(day)}};
  // Covers month lengths and leap years: 2024-02-29 passes, 2023-02-29 does not.
  if (!ymd.ok()) {
    return Fail(BadTime(text, "day out of range"));
  }
  // A leap second written as :60 is refused, as is hour 24.
  if (hour > 23 || minute > 59 || second > 59) {
    return Fail(BadTime(text, "time out of range"));
  }

  std::size_t pos = 19;
  std::int32_t nanos = 0;
  if (At(text, pos, '.')) {
    ++pos;
    std::size_t n = 0;
    while (pos + n < text.size() && text[pos + n] >= '0' && text[pos + n] <= '9') {
      ++n;
    }
    if (n == 0) {
      return Fail(BadTime(text, "fraction of a second without digits"));
    }
    // Nanoseconds are kept; further digits are read over.
    std::size_t kept = n < 9 ? n : 9;
    nanos = Digits(text, pos, kept);
    // Scales the digits to nanoseconds: ".5" reads as 5 and takes eight rounds to reach 500000000.
    for (std::size_t i = kept; i < 9; ++i) {
      nanos *= 10;
    }
    // Steps over all `n` digits, not just those kept, so that the zone is looked for in the right
    // place.
    pos += n;
  }

  std::int32_t offset = 0;
  // Both zone forms must also end the text, so anything trailing falls through to the last branch.
  if (At(text, pos, 'Z') && pos + 1 == text.size()) {
    offset = 0;
  } else if ((At(text, pos, '+') || At(text, pos, '-')) && pos + 6 == text.size() &&
             At(text, pos + 3, ':')) {
    int oh = Digits(text, pos + 1, 2);
    int om = Digits(text, pos + 4, 2);
    if (oh < 0 || om < 0) {
      return Fail(BadTime(text, "bad zone offset"));
    }
    if (oh > 23 || om > 59) {
      return Fail(BadTime(text, "zone offset out of range"));
    }
    offset = (oh * 3600 + om * 60) * (text[pos] == '-' ? -1 : 1);
  } else {
    return Fail(BadTime(text, "missing or malformed zone (Z or +hh:mm)"));
  }

  std::int64_t local_days = sys_days{ymd}.time_since_epoch().count();
  std::int64_t local =
      local_days * kSecondsPerDay + std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
  // 12:00 at +02:00 is stored as 10:00 UTC. FromUnix leaves the offset at zero, so it is set
  // afterwards.
  return Time::FromUnix(local - offset, nanos).WithOffset(offset);
}

std::string FormatRFC3339(const Time& t) {
  return DateTime(t) + Zone(t);
}

std::string FormatRFC3339Nano(const Time& t) {
  std::string out = DateTime(t);
  if (t.nanos() != 0) {
    char frac[16];
    // Padding to nine digits keeps the leading zeros: 5000000 gives ".005000000", then ".005". The
    // loop below stops at a digit because nanos is not zero.
    std::snprintf(frac, sizeof frac, ".%09d", static_cast<int>(t.nanos()));
    std::string_view f(frac);
    while (f.back() == '0') {
      f.remove_suffix(1);
    }
    out += f;
  }
  return out + Zone(t);
}

}  // namespace tarnwick
