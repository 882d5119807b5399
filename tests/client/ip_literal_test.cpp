#include "client/ip_literal.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::client {
namespace {

using Kind = IPLiteral::Kind;
using Bytes = std::array<std::uint8_t, 16>;

TEST(IPLiteralTest, ReadsBareAddresses) {
  struct Case {
    std::string text;
    Kind kind;
    Bytes bytes;
  };
  const Case cases[] = {
      {"127.0.0.1", Kind::kIPv4, {127, 0, 0, 1}},
      {"255.255.255.255", Kind::kIPv4, {255, 255, 255, 255}},
      {"::1", Kind::kIPv6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"::", Kind::kIPv6, {}},
      {"FE80::a:1", Kind::kIPv6, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0, 1}},
      {"::ffff:10.1.2.3", Kind::kIPv6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 1, 2, 3}},
      {"1:2:3:4:5:6:7:8", Kind::kIPv6, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
  };
  for (const auto& c : cases) {
    auto ip = ReadIPAddress(c.text);
    ASSERT_TRUE(ip) << c.text;
    EXPECT_EQ(ip->kind, c.kind) << c.text;
    EXPECT_EQ(ip->bytes, c.bytes) << c.text;
  }
  // Shortened, padded, bracketed, zoned or with anything around them, they
  // are not addresses.
  for (std::string text : {"", "127.1", "01.2.3.4", "1.2.3.4.", "256.0.0.1", "[::1]", "::1]",
                           "fe80::1%eth0", "fe80::1%25eth0", "1::2::3", "1:", ":1", "v1.fe",
                           "1.2.3.4:80", " ::1", "::1/128", "localhost"}) {
    EXPECT_FALSE(ReadIPAddress(text)) << text;
  }
}

TEST(IPLiteralTest, ReadsLiteralsInBracketsUpToTheirEnd) {
  struct Case {
    std::string text;
    std::size_t pos;
    bool read;
    std::size_t at;  // the offset of the "]", or of the failure
    Kind kind;
  };
  const Case cases[] = {
      {"[::1]", 0, true, 4, Kind::kIPv6},
      {"//[::1]:80", 2, true, 6, Kind::kIPv6},
      {"[v1.x:y]/", 0, true, 7, Kind::kIPvFuture},
      {"[::1", 0, false, 4, Kind::kIPv6},  // ends before its "]"
      {"[::1%25eth0]", 0, false, 4, Kind::kIPv6},
      {"[v1.]", 0, false, 4, Kind::kIPvFuture},
  };
  for (const auto& c : cases) {
    IPLiteral ip;
    auto close = ReadIPLiteral(c.text, c.pos, ip);
    ASSERT_EQ(close.has_value(), c.read) << c.text;
    EXPECT_EQ(close ? *close : close.error(), c.at) << c.text;
    EXPECT_EQ(ip.kind, c.kind) << c.text;
  }
}

}  // namespace
}  // namespace tarnwick::client
