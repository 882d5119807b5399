// The size a backend reserves for an answer's body from its Content-Length:
// never more than the bound on bodies, whatever the server announces.

#include "client/body_limit.h"

#include <gtest/gtest.h>

#include <climits>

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

}  // namespace
}  // namespace tarnwick::client
