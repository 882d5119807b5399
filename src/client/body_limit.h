#pragma once

#include <cstddef>
#include <string>

#include "base/text.h"

namespace tarnwick::client {

// The largest answer body a transport accepts. Real answers are a few
// kilobytes; the bound keeps a broken or hostile service from filling memory.
inline constexpr std::size_t kMaxResponseBodyBytes = std::size_t{32} << 20;

// The cause of a transport failure for a body past kMaxResponseBodyBytes,
// whether its Content-Length announced it or the bytes passed the bound while
// being read. The same text on every backend.
inline std::string BodyTooLargeCause() {
  return "response body exceeds the " + SizeText(kMaxResponseBodyBytes) + " limit";
}

// The cause of a transport failure for an answer whose body ended before it
// was complete: `received` bytes of the `expected` that Content-Length
// announced (expected < 0 when the length was not announced, as in a chunked
// body cut off before its last chunk).
inline std::string IncompleteBodyCause(std::size_t received, long long expected) {
  if (expected >= 0) {
    return "unexpected EOF: response body ended after " + std::to_string(received) + " of " +
           std::to_string(expected) + " bytes";
  }
  return "unexpected EOF: response body ended after " + std::to_string(received) +
         " bytes, before its end";
}

// A Content-Length that tells the size to reserve for the body: nothing when
// it is absent, unknown or larger than the bound.
inline std::size_t ReserveFor(long long content_length) {
  if (content_length <= 0 ||
      static_cast<unsigned long long>(content_length) > kMaxResponseBodyBytes) {
    return 0;
  }
  return static_cast<std::size_t>(content_length);
}

}  // namespace tarnwick::client
