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
      // Without an authority a path may not start with "//".
      {"http:.///h:./p", "http:/.//h:./p"},
      {"http:.///h", "http:/.//h"},
      {"http:.//h", "http:/h"},
  };
  for (const auto& c : cases) {
    auto got = ResolveReference(base, c.ref);
    ASSERT_TRUE(got.has_value()) << c.ref << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.ref;
  }
  EXPECT_FALSE(ResolveReference(base, "http://[::1/x").has_value());
  EXPECT_FALSE(ResolveReference(base, "/a b").has_value());
}

TEST(URLTest, RedactURLHidesThePasswordOrALoneUserName) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"https://user:pw@api.test/me", "https://user:***@api.test/me"},
      {"https://user:p@ss@api.test/me?a=b@c", "https://user:***@api.test/me?a=b@c"},
      // A user name without a password may well be a token.
      {"https://TOKEN@api.test/me", "https://***@api.test/me"},
      {"http://@api.test/", "http://@api.test/"},
      {"https://user:@api.test/", "https://user:***@api.test/"},
      {"https://api.test/a:b@c", "https://api.test/a:b@c"},
      {"https://api.test/labs/a@b/check", "https://api.test/labs/a@b/check"},
      {"/me", "/me"},
      // Whatever else is wrong with the address.
      {"http://user:pa ss@127.0.0.1:9", "http://user:***@127.0.0.1:9"},
      {"http://user:pa\tss@127.0.0.1:9", "http://user:***@127.0.0.1:9"},
      {"http://user:pa/ss@host:1/x", "http://user:***@host:1/x"},
      {"http://user:p#w?d@host/", "http://user:***@host/"},
      {"https://TO KEN@host", "https://***@host"},
      // Proxy addresses without a scheme.
      {"user:pa ss@proxy:3128", "user:***@proxy:3128"},
      {"TOKEN@proxy:3128", "***@proxy:3128"},
      {"proxy:3128", "proxy:3128"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RedactURL(c.in), c.out) << c.in;
  }
}

// The HTTP library's own texts may quote a URL or a proxy address.
TEST(URLTest, MaskAddressesInALibraryText) {
  struct Case {
    std::string text;
    std::string out;
  };
  const std::string proxy = "http://user:pa ss%21@127.0.0.1:9";
  const std::string url = "https://T0KEN@api.test/me";
  const std::vector<Case> cases = {
      {"Unsupported proxy syntax in '" + proxy + "': Bad URL",
       "Unsupported proxy syntax in 'http://user:***@127.0.0.1:9': Bad URL"},
      {"Failed to connect to 127.0.0.1 port 9", "Failed to connect to 127.0.0.1 port 9"},
      {"auth as user:pa ss! failed", "auth as user:*** failed"},
      {"cannot reach " + url, "cannot reach https://***@api.test/me"},
      {"token T0KEN refused", "token *** refused"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MaskAddresses(c.text, {url, proxy}), c.out) << c.text;
  }
  // A very short secret is masked only within its address.
  EXPECT_EQ(MaskAddresses("port 9 of http://u:9@h", {"http://u:9@h"}), "port 9 of http://u:***@h");
}

TEST(URLTest, PortsAreOneTo65535InDecimalDigits) {
  struct Case {
    std::string url;
    int port;  // 0: refused
  };
  const std::vector<Case> cases = {
      {"http://h:1/", 1},
      {"http://h:65535/", 65535},
      {"http://h:080/", 80},
      {"http://h:0000000000000000000000443/", 443},
      {"http://h/", 80},
      {"https://h/", 443},
      // An empty port is the scheme's default (RFC 3986, 3.2.3).
      {"http://h:/", 80},
      {"https://[::1]:/", 443},
      {"http://h:0/", 0},
      {"http://h:65536/", 0},
      {"http://h:70000/", 0},
      {"http://h:99999999999/", 0},
      {"http://h:4294967377/", 0},  // 2^32 + 81: wraps to 81 in 32 bits
      {"ftp://h/", 0},              // no default to fall back on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto parts = ParseURL(c.url);
    ASSERT_TRUE(parts.has_value()) << parts.error().message();
    auto port = parts->PortNumber();
    if (c.port == 0) {
      ASSERT_FALSE(port.has_value());
      EXPECT_EQ(port.error().message(), "invalid port \":" + parts->port + "\" after host");
    } else {
      ASSERT_TRUE(port.has_value()) << port.error().message();
      EXPECT_EQ(*port, c.port);
    }
  }
  // Signs and letters are not digits; the parser already refuses them.
  for (std::string bad : {"http://h:+80/", "http://h:8a/", "http://h:-1/", "http://h: 80/"}) {
    EXPECT_FALSE(ParseURL(bad).has_value()) << bad;
  }
}

TEST(URLTest, SameHostComparesNormalForms) {
  struct Case {
    std::string sub;
    std::string parent;
    bool same;
  };
  const std::vector<Case> cases = {
      {"http://[::1]:1/", "http://[::1]:2/", true},
      {"http://[0000:0000:0000:0000:0000:0000:0000:0001]/", "http://[::1]/", true},
      {"http://[0:0::1]/", "http://[::1]/", true},
      {"http://[::1]/", "http://[::2]/", false},
      {"http://[::ffff:127.0.0.1]/", "http://127.0.0.1/", false},
      {"http://127.0.0.1/", "http://127.0.0.1/", true},
      {"http://127.0.0.1/", "http://127.0.0.2/", false},
      {"http://API.Example.TEST/", "http://api.example.test/", true},
      {"http://eu.api.example.test/", "http://api.example.test/", true},
      {"http://api.example.test/", "http://eu.api.example.test/", false},
      {"http://evilapi.example.test/", "http://api.example.test/", false},
      // A name ending in an address is a name, and could lead anywhere.
      {"http://x.127.0.0.1/", "http://127.0.0.1/", false},
      {"http://localhost/", "http://127.0.0.1/", false},
      // A trailing dot makes another name: the token is dropped (safe).
      {"http://api.example.test./", "http://api.example.test/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sub + " from " + c.parent);
    auto sub = ParseURL(c.sub);
    auto parent = ParseURL(c.parent);
    ASSERT_TRUE(sub.has_value() && parent.has_value());
    EXPECT_EQ(SameHostOrSubdomain(*sub, *parent), c.same);
  }
}

// A redirect takes the Authorization header along only with the same scheme
// and port, to the same host or a subdomain; a secret body only to the same
// host. Another port on the same host may be another service.
TEST(URLTest, WhatMayFollowARedirect) {
  struct Case {
    std::string to;
    std::string from;
    bool header;
    bool secret_body;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/", true, true},
      {"http://127.0.0.1:8081/x", "http://127.0.0.1:8080/", false, false},
      {"http://localhost:9000/", "http://localhost/", false, false},
      // The scheme's default port, written or not, is one port.
      {"http://localhost:80/", "http://localhost/", true, true},
      {"http://localhost/", "http://localhost:80/", true, true},
      {"http://localhost:080/", "http://localhost:80/", true, true},
      {"https://localhost:443/", "https://localhost/", true, true},
      {"https://localhost:80/", "http://localhost/", false, false},
      {"http://localhost:443/", "https://localhost/", false, false},
      // Another scheme on the same host and port is another service.
      {"https://localhost/", "http://localhost/", false, false},
      {"https://127.0.0.1:8080/", "http://127.0.0.1:8080/", false, false},
      {"HTTP://LOCALHOST:80/", "http://localhost/", true, true},
      // Subdomains keep the header on the same port only; a secret body
      // stays with its host.
      {"http://api.localhost/", "http://localhost/", true, false},
      {"http://api.localhost:80/", "http://localhost/", true, false},
      {"http://api.localhost:8080/", "http://localhost/", false, false},
      {"http://api.localhost:8080/", "http://localhost:8081/", false, false},
      {"https://api.localhost/", "http://localhost/", false, false},
      {"http://localhost/", "http://api.localhost/", false, false},
      {"http://[::1]:8080/", "http://[0:0::1]:8080/", true, true},
      {"http://[::1]:8081/", "http://[::1]:8080/", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to + " from " + c.from);
    auto to = ParseURL(c.to);
    auto from = ParseURL(c.from);
    ASSERT_TRUE(to.has_value() && from.has_value());
    EXPECT_EQ(HeaderMayFollow(*to, *from), c.header);
    EXPECT_EQ(SecretBodyMayFollow(*to, *from), c.secret_body);
  }
}

TEST(URLTest, ParseErrorsNeverShowThePassword) {
  struct Case {
    std::string url;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"http://user:s3cret@host/a b",
       "parse \"http://user:***@host/a b\": invalid character \" \" at offset 22"},
      {"http://user:s3 cret@host/",
       "parse \"http://user:***@host/\": invalid character in password"},
      {"http://user:s3%zzcret@host/",
       "parse \"http://user:***@host/\": invalid URL escape in password"},
      {"http://user:s3cret@host:8a/",
       "parse \"http://user:***@host:8a/\": invalid port \":8a\" after host"},
      {"http://user:s3cret@[::1/", "parse \"http://user:***@[::1/\": missing \"]\" in host"},
      {"http://s3cret@host/a b",
       "parse \"http://***@host/a b\": invalid character \" \" at offset 17"},
      {"http://s3 cret@host/", "parse \"http://***@host/\": invalid character in user name"},
      {"http://s3%zz@host/", "parse \"http://***@host/\": invalid URL escape in user name"},
      {"http://user:s3/cret@host/",
       "parse \"http://user:***@host/\": invalid character in password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto checked = ValidateReference(c.url);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().message(), c.error);
    EXPECT_EQ(checked.error().message().find("s3"), std::string::npos);
    auto parsed = ParseURL(c.url);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message(), c.error);
  }
  auto resolved = ResolveReference("http://u:s3cret@h/", "http://v:t0psecret@h/a b");
  ASSERT_FALSE(resolved.has_value());
  EXPECT_EQ(resolved.error().message().find("t0psecret"), std::string::npos)
      << resolved.error().message();
}

}  // namespace
}  // namespace tarnwick::client
