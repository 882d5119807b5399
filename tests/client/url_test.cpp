// Resolving redirect targets and showing URLs in errors.

#include <gtest/gtest.h>

#include "client/url.h"

namespace tarnwick::client {
namespace {

TEST(URLTest, ResolveReference) {
  const std::string base = "http://api.test:8080/v1/labs/s-1/check?x=1";
  struct Case {
    std::string ref;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"/dest", "http://api.test:8080/dest"},
      {"dest", "http://api.test:8080/v1/labs/s-1/dest"},
      {"../dest?y=2", "http://api.test:8080/v1/labs/dest?y=2"},
      {"?y=2", "http://api.test:8080/v1/labs/s-1/check?y=2"},
      {"//other.test/p", "http://other.test/p"},
      {"https://other.test:9443/p#frag", "https://other.test:9443/p#frag"},
      {"../../../../../up", "http://api.test:8080/up"},
  };
  for (const auto& c : cases) {
    auto got = ResolveReference(base, c.ref);
    ASSERT_TRUE(got.has_value()) << c.ref << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.ref;
  }
  EXPECT_FALSE(ResolveReference(base, "http://[::1/x").has_value());
  EXPECT_FALSE(ResolveReference(base, "/a b").has_value());
}

TEST(URLTest, RedactURLHidesOnlyThePassword) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"https://user:pw@api.test/me", "https://user:***@api.test/me"},
      {"https://user:p@ss@api.test/me?a=b@c", "https://user:***@api.test/me?a=b@c"},
      {"https://user@api.test/me", "https://user@api.test/me"},
      {"https://api.test/a:b@c", "https://api.test/a:b@c"},
      {"/me", "/me"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RedactURL(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace tarnwick::client
