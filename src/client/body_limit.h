#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

// Collects an answer's body. With its size announced (Reserve), the body
// is written into one buffer of that size. Without, it is kept in pieces and
// joined once at the end, each piece let go as soon as it is copied: a buffer
// that grows by doubling holds its old and its new copy at once, nearly
// twice the body, and then more than the body again is read from it.
class BodyBuffer {
 public:
  // Sizes the buffer for `n` bytes (0: the size is not known).
  void Reserve(std::size_t n) { whole_.reserve(n); }
  std::size_t size() const { return size_; }

  void Append(std::string_view bytes) {
    size_ += bytes.size();
    if (pieces_.empty() && bytes.size() <= whole_.capacity() - whole_.size()) {
      whole_.append(bytes);
      return;
    }
    if (pieces_.empty() || bytes.size() > pieces_.back().capacity() - pieces_.back().size()) {
      pieces_.emplace_back().reserve(std::max(kPieceBytes, bytes.size()));
    }
    pieces_.back().append(bytes);
  }

  // The whole body; the buffer is empty afterwards.
  std::string Take() {
    std::string out = std::move(whole_);
    if (!pieces_.empty()) {
      out.reserve(size_);  // only the pages written are ever touched
      for (std::string& piece : pieces_) {
        out.append(piece);
        std::string().swap(piece);
      }
      pieces_.clear();
    }
    size_ = 0;
    whole_.clear();
    return out;
  }

 private:
  static constexpr std::size_t kPieceBytes = std::size_t{256} << 10;
  std::string whole_;
  std::vector<std::string> pieces_;
  std::size_t size_ = 0;
};

}  // namespace tarnwick::client
