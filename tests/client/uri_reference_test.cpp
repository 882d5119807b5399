/*
 * Fixed tables pin the exact answers of the URI reference reader, the resolver and the host and
 * port splitter. Parsing comes first, with the parts of valid texts and the byte offset at which
 * invalid ones fail. Resolution follows, and one of its tests feeds the results back to the parser
 * to see that they keep their meaning. Each test has its own Case type and table and shares no
 * state with the others, so they can run in any order. Results are checked for success with ASSERT
 * before they are dereferenced, which ends that test at the first unexpected verdict.
 */
#include "client/uri_reference.h"

#include <gtest/gtest.h>

namespace tarnwick::client {
namespace {

using Kind = UriParts::HostKind;

TEST(UriTest, AcceptsReferencesAndReportsTheirParts) {
  struct Case {
    std::string text;
    std::string scheme, host, port;
    Kind kind;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/api", "http", "127.0.0.1", "8080", Kind::kIPv4},
      {"https://Example.COM", "https", "Example.COM", "", Kind::kName},
      {"http://user:pw@h.example:1/p?q=1&r#frag", "http", "h.example", "1", Kind::kName},
      {"http://[::1]:99/x", "http", "::1", "99", Kind::kIPv6},
      {"http://[v1.fe]/", "http", "v1.fe", "", Kind::kIPvFuture},
      {"http://a.com:/x", "http", "a.com", "", Kind::kName},
      {"http://a.com/a%20b/%7E", "http", "a.com", "", Kind::kName},
      {"http://01.2.3.4/", "http", "01.2.3.4", "", Kind::kName},
      {"relative/path", "", "", "", Kind::kNone},
      {"/only/path?x", "", "", "", Kind::kNone},
      {"word", "", "", "", Kind::kNone},
      {"//host/path", "", "host", "", Kind::kName},
      {"", "", "", "", Kind::kNone},
      {"a:b", "a", "", "", Kind::kNone},
      {"./a:b", "", "", "", Kind::kNone},
  };
  for (const auto& c : cases) {
    auto parts = ParseUriReference(c.text);
    // The message calls error(), which is valid only for a rejected text. That is sound because
    // the streamed part is evaluated only when the assertion fails.
    ASSERT_TRUE(parts) << c.text << " rejected at " << parts.error();
    EXPECT_EQ(parts->scheme, c.scheme) << c.text;
    EXPECT_EQ(parts->host, c.host) << c.text;
    EXPECT_EQ(parts->port, c.port) << c.text;
    EXPECT_EQ(parts->host_kind, c.kind) << c.text;
  }
  // An IPv4 address fills ip from the front, in the order it is written: 10 is at index 0 and 254
  // at index 3.
  auto v4 = ParseUriReference("http://10.1.2.254/");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->ip[0], 10);
  EXPECT_EQ(v4->ip[3], 254);
  auto v6 = ParseUriReference("http://[2001:db8::7:0.0.1.2]/");
  ASSERT_TRUE(v6);
  // The groups 2001 and db8 give the first four bytes, 7 gives bytes 10 and 11, and the dotted
  // tail gives the last four. The "::" fills the six bytes between with zeros.
  const std::array<std::uint8_t, 16> want = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0,
                                             0,    0,    0,    7,    0, 0, 1, 2};
  EXPECT_EQ(v6->ip, want);
}

TEST(UriTest, RejectsTextsOutsideTheGrammarAtTheOffendingByte) {
  struct Case {
    std::string text;
    std::size_t offset;
  };
  const Case cases[] = {
      {"http://exa\tmple.com", 10},  // a control character
      {"http://a.com/%zz", 14},      // "%" without two hexadecimal digits
      {"http://a.com/%4", 15},
      {":foo", 0},    // no scheme before the colon
      {"1a:b/c", 2},  // a colon in a first segment
      {"http://a b.com/", 8},
      {"http://a.com/ x", 13},
      {"http://a.com/a#b#c", 16},
  };
  for (const auto& c : cases) {
    auto parts = ParseUriReference(c.text);
    ASSERT_FALSE(parts) << c.text << " accepted";
    EXPECT_EQ(parts.error(), c.offset) << c.text;
  }
  // An unclosed IPv6 literal and a bad literal fail; where depends on the
  // parser.
  EXPECT_FALSE(ParseUriReference("http://[::1"));
  EXPECT_FALSE(ParseUriReference("http://a.com:port/"));
  EXPECT_FALSE(ParseUriReference("http://[::1::2]/"));
  // The last two bytes are a UTF-8 letter written raw. Bytes outside ASCII are not in the grammar
  // and are accepted only as percent escapes.
  EXPECT_FALSE(ParseUriReference("http://a.com/caf\xc3\xa9"));
}

TEST(UriTest, BadIPLiteralsAndPortsFailWhereTheyGoWrong) {
  // The offset decides the byte an error message quotes.
  struct Case {
    std::string text;
    std::size_t offset;
  };
  const Case cases[] = {
      {"http://[1:2:3:4:5:6:7:8:9]/", 23},  // a ninth group
      {"http://[1:2:3:4:5:6:7]/", 21},      // seven groups without "::"
      {"http://[1::2:3:4:5:6:7:8]/", 22},   // eight beside "::"
      {"http://[::1::2]/", 12},             // a second "::"
      {"http://[:::]/", 10},
      {"http://[:1]/", 8},  // a single ":" first
      {"http://[1:]/", 9},  // or last
      {"http://[12345::]/", 12},
      {"http://[::g]/", 10},
      {"http://[::1.2.3.256]/", 18},  // the digit that passes 255
      {"http://[::1.2.3.260]/", 17},
      {"http://[::1.2.3.300]/", 16},
      {"http://[::1.2.3.012]/", 16},  // a leading zero
      {"http://[::1.2.3]/", 15},
      {"http://[::1.2.3.4.5]/", 19},
      {"http://[::a.2.3.4]/", 11},
      {"http://[1:2:3:4:5:6::1.2.3.4]/", 22},
      {"http://[::1%25eth0]/", 11},
      {"http://[::1", 11},
      {"http://[::1/x]", 11},
      {"http://[v1.]/", 11},
      {"http://[vg.x]/", 9},
      {"http://[v1x]/", 10},
      {"http://[::1]x/", 12},
      {"http://[::1]@h/", 12},
      {"http://[::1]:8x/", 14},
      // After a name, "host:" and more could have been user information
      // until the authority ends without an "@".
      {"http://h:port/", 13},
      {"http://h:80x", 12},
      {"http://1.2.3.4:x/", 16},
      {"http://h:1%zz/", 11},
      {"http://h:1 /", 10},
      {"http://u@h:8x/", 12},
  };
  for (const auto& c : cases) {
    auto parts = ParseUriReference(c.text);
    ASSERT_FALSE(parts) << c.text << " accepted";
    EXPECT_EQ(parts.error(), c.offset) << c.text;
  }
  // Five groups and the dotted tail, which counts as two, leave exactly one group for the "::" to
  // fill. With six groups nothing would be left, and the table above rejects that text at the
  // first dot.
  auto ok = ParseUriReference("http://[1:2:3:4:5::1.2.3.4]:8/");
  ASSERT_TRUE(ok);
  const std::array<std::uint8_t, 16> want = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0, 1, 2, 3, 4};
  EXPECT_EQ(ok->ip, want);
  EXPECT_EQ(ok->port, "8");
  // The "@" makes "h:80x" user information and "y" the host, so the letter in it is allowed. This
  // is why the reader cannot reject "h:80x" as soon as it meets the "x".
  EXPECT_TRUE(ParseUriReference("http://h:80x@y/"));
}

TEST(UriTest, ResolvesReferencesAgainstABase) {
  // RFC 3986 section 5.4 examples, and the shapes redirects take.
  const std::string base = "http://a/b/c/d;p?q";
  struct Case {
    std::string ref, want;
  };
  // An empty reference keeps the query of the base, and "?y" replaces it but keeps the path. Dot
  // segments are removed from the path only, so "g?y/./x" stays as it is. "http:g" is not read as
  // relative even though its scheme equals that of the base.
  const Case cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"https://other.example:8443/x?y", "https://other.example:8443/x?y"},
      // RFC 3986 section 5.4.2.
      {"../../../../g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveUriReference(base, c.ref).value_or("<none>"), c.want) << c.ref;
  }
  EXPECT_EQ(ResolveUriReference("http://h:1", "p").value_or("<none>"), "http://h:1/p");
  EXPECT_FALSE(ResolveUriReference("relative/base", "g"));
  // A reference outside the grammar fails the resolution even when the base is good.
  EXPECT_FALSE(ResolveUriReference(base, "http://a b/"));
}

// A path that starts with "//" is ambiguous right after a scheme, so the resolver writes "/."
// before it when there is no authority. For "h:/a/b" and "..//g", the ".." removes "a" and leaves
// "//g", which becomes "h:/.//g".
TEST(UriTest, APathWithoutAuthorityNeverReadsBackAsOne) {
  struct Case {
    std::string base, ref, want;
  };
  const Case cases[] = {
      {"http://a/b", "http:.///h", "http:/.//h"},
      {"http://a/b", "http:.///h:./p?q#f", "http:/.//h:./p?q#f"},
      {"h:/a/b", "..//g", "h:/.//g"},
      {"h:a/b", "..//x", "h:/.//x"},
      {"http://a/b", "http:.//h", "http:/h"},
      // With an authority a path may begin with "//".
      {"http://a/b/", "..//g", "http://a//g"},
      // ".." that climbs out of a rootless path leaves it rooted.
      {"h:a/b", "../g", "h:/g"},
  };
  for (const auto& c : cases) {
    auto got = ResolveUriReference(c.base, c.ref);
    ASSERT_TRUE(got) << c.base << " + " << c.ref;
    EXPECT_EQ(*got, c.want) << c.base << " + " << c.ref;
    auto parts = ParseUriReference(*got);
    ASSERT_TRUE(parts) << *got;
    EXPECT_EQ(parts->host_kind != Kind::kNone, c.want.starts_with("http://a")) << *got;
  }
}

TEST(UriTest, ResolvingKeepsIPLiteralHostsAsWritten) {
  // The host of the result is compared with the request's host to decide
  // whether credentials go along, so it must not change its spelling.
  struct Case {
    std::string base, ref, want;
  };
  const Case cases[] = {
      {"http://[::1]:8080/a/b", "c", "http://[::1]:8080/a/c"},
      {"http://[::1]/", "?q", "http://[::1]/?q"},
      {"https://[::FFFF:127.0.0.1]/a", "../x", "https://[::FFFF:127.0.0.1]/x"},
      {"http://127.0.0.1/a", "//[::1]/p", "http://[::1]/p"},
      {"http://127.0.0.1/a", "https://[0:0::1]:1/", "https://[0:0::1]:1/"},
      {"http://[v1.x]/a", "b", "http://[v1.x]/b"},
      {"http://127.0.0.1:9/a", "b", "http://127.0.0.1:9/b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveUriReference(c.base, c.ref).value_or("<none>"), c.want)
        << c.base << " + " << c.ref;
  }
}

// In these cases the ManyColons value matters only for text that does not start with "[" and has
// more than one colon. "h:80" is split even under kAllHost, and a bracketed host ends at its "]"
// whatever the value.
TEST(UriTest, SplitsHostAndPort) {
  struct Case {
    std::string text;
    ManyColons many_colons;
    std::string host, after, port;
    bool bracketed;
  };
  // after is all that follows the host, with its colon, and Port() is the text behind that colon.
  // For "[::1]x:1" after is "x:1", which does not start with a colon, so the port is empty; a
  // caller that wants to refuse such text has to look at after. Nor is the port checked for
  // digits: "a:b:c" split at the first colon gives "b:c".
  const Case cases[] = {
      {"h:80", ManyColons::kAllHost, "h", ":80", "80", false},
      {"h", ManyColons::kFirstEndsHost, "h", "", "", false},
      {"h:", ManyColons::kFirstEndsHost, "h", ":", "", false},
      {"[::1]:80", ManyColons::kAllHost, "::1", ":80", "80", true},
      {"[::1]", ManyColons::kAllHost, "::1", "", "", true},
      {"[::1]x:1", ManyColons::kFirstEndsHost, "::1", "x:1", "", true},
      {"[]:", ManyColons::kLastEndsHost, "", ":", "", true},
      {"a:b:c", ManyColons::kFirstEndsHost, "a", ":b:c", "b:c", false},
      {"a:b:c", ManyColons::kLastEndsHost, "a:b", ":c", "c", false},
      {"a:b:c", ManyColons::kAllHost, "a:b:c", "", "", false},
      {"::1", ManyColons::kAllHost, "::1", "", "", false},
      {"x[::1]:2", ManyColons::kLastEndsHost, "x[::1]", ":2", "2", false},
  };
  for (const auto& c : cases) {
    auto split = SplitHostPort(c.text, c.many_colons);
    ASSERT_TRUE(split) << c.text;
    EXPECT_EQ(split->host, c.host) << c.text;
    EXPECT_EQ(split->after, c.after) << c.text;
    EXPECT_EQ(split->Port(), c.port) << c.text;
    EXPECT_EQ(split->bracketed, c.bracketed) << c.text;
  }
  // An opening bracket that is never closed fails the split rather than falling back to the colon
  // rules, which would otherwise take "80" in the second text for a port.
  EXPECT_FALSE(SplitHostPort("[::1", ManyColons::kAllHost));
  EXPECT_FALSE(SplitHostPort("[::1:80", ManyColons::kFirstEndsHost));
}

}  // namespace
}  // namespace tarnwick::client
