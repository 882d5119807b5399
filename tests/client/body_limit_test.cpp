// The size a backend reserves for an answer's body from its Content-Length:
// never more than the bound on bodies, whatever the server announces; and
// the buffer that collects a body, in one piece or in many.

#include "client/body_limit.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace tarnwick::client {
namespace {

TEST(BodyLimitTest, ReserveFollowsContentLengthUpToTheBound) {
  const auto max = static_cast<long long>(kMaxResponseBodyBytes);
  struct Case {
    long long content_length;
    std::size_t want;
  };
  const std::vector<Case> cases = {
      {-2, 0},  // not a number
      {-1, 0},  // not announced
      {0, 0},         {1, 1}, {4096, 4096}, {max, kMaxResponseBodyBytes},
      {max + 1, 0},  // past the bound: the answer fails, nothing is reserved
      {LLONG_MAX, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReserveFor(c.content_length), c.want) << c.content_length;
  }
}

// Whatever the sizes of the pieces a body arrives in, and whether its size
// was announced or not (or announced short), the buffer gives back the bytes
// in order, once.
TEST(BodyBufferTest, GivesBackTheBodyWhole) {
  struct Case {
    std::string name;
    std::size_t reserve;
    std::vector<std::size_t> pieces;
  };
  const std::vector<Case> cases = {
      {"nothing", 0, {}},
      {"announced", 300000, {16384, 16384, 267232}},
      {"not announced, small", 0, {1, 2, 3}},
      {"not announced, many pieces", 0, {16384, 300000, 1, 262144, 262143, 5, 700000}},
      {"announced short", 10, {4, 6, 7, 300000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BodyBuffer buffer;
    buffer.Reserve(c.reserve);
    std::string want;
    for (std::size_t n : c.pieces) {
      std::string piece;
      for (std::size_t i = 0; i < n; ++i) {
        piece += static_cast<char>('a' + (want.size() + i) % 23);
      }
      buffer.Append(piece);
      want += piece;
      EXPECT_EQ(buffer.size(), want.size());
    }
    std::string got = buffer.Take();
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the bytes differ";
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(buffer.Take(), "");
  }
}

}  // namespace
}  // namespace tarnwick::client
