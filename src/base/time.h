#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick {

// A point in time with nanosecond precision and the zone offset it was given
// in, so that printing it again shows the same offset. Comparisons look at
// the instant only. The zero value is 0001-01-01T00:00:00Z.
class Time {
 public:
  Time() = default;

  static Time FromUnix(std::int64_t seconds, std::int32_t nanos = 0);
  static Time FromSystem(std::chrono::system_clock::time_point tp);
  static Time Now() { return FromSystem(std::chrono::system_clock::now()); }

  bool IsZero() const { return seconds_ == kZeroSeconds && nanos_ == 0; }
  std::int64_t unix_seconds() const { return seconds_; }
  std::int32_t nanos() const { return nanos_; }
  // Offset east of UTC in seconds, as received.
  std::int32_t offset() const { return offset_; }

  Time UTC() const;
  Time WithOffset(std::int32_t offset_seconds) const;
  Time AddSeconds(std::int64_t s) const;

  friend bool operator==(const Time& a, const Time& b) {
    return a.seconds_ == b.seconds_ && a.nanos_ == b.nanos_;
  }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.seconds_ <=> b.seconds_; c != 0) {
      return c;
    }
    return a.nanos_ <=> b.nanos_;
  }

  // Seconds from 1970-01-01T00:00:00Z back to 0001-01-01T00:00:00Z.
  static constexpr std::int64_t kZeroSeconds = -62135596800;

 private:
  std::int64_t seconds_ = kZeroSeconds;
  std::int32_t nanos_ = 0;
  std::int32_t offset_ = 0;
};

// Parses RFC 3339 date-time text: YYYY-MM-DDTHH:MM:SS, an optional fraction
// of one digit or more (nanoseconds are kept, further digits ignored), then
// "Z" or ±hh:mm. Impossible dates and times are
// rejected.
ErrorOr<Time> ParseRFC3339(std::string_view text);

// Whole seconds (a fraction is cut off), in the time's own offset: "Z" for a
// zero offset, else ±hh:mm.
std::string FormatRFC3339(const Time& t);

// As FormatRFC3339, with the fraction of a second when it is not zero, its
// trailing zeros dropped.
std::string FormatRFC3339Nano(const Time& t);

}  // namespace tarnwick
