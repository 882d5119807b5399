// Escaping of the values that go into request paths and queries.

#include <gtest/gtest.h>

#include "client/client.h"

namespace tarnwick::client {
namespace {

TEST(EscapeTest, PathSegment) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"3f2a-77B0-session", "3f2a-77B0-session"},
      {"-_.~$&+:=@", "-_.~$&+:=@"},
      {"a/b", "a%2Fb"},
      {"a b", "a%20b"},
      {";,?#%", "%3B%2C%3F%23%25"},
      {"..", ".."},
      {"\xc3\xa9\xff", "%C3%A9%FF"},
      {std::string("a\0b", 3), "a%00b"},
      {"\"'<>\\[]{}|^`!*()", "%22%27%3C%3E%5C%5B%5D%7B%7D%7C%5E%60%21%2A%28%29"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapePathSegment(c.in), c.out) << c.in;
  }
}

TEST(EscapeTest, QueryComponent) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"windows", "windows"},
      {"windows server", "windows+server"},
      {"-_.~", "-_.~"},
      {"a+b&c=d", "a%2Bb%26c%3Dd"},
      {"$:@/?#", "%24%3A%40%2F%3F%23"},
      {"\xc3\xa9", "%C3%A9"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeQueryComponent(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace tarnwick::client
