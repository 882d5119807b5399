// Our URI reference reader held against liburiparser, which the program no
// longer uses: one table of texts, the same verdicts, error offsets, parts
// and resolutions from both. (POSIX only: the Windows build has no
// liburiparser.)

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/ip_literal.h"
#include "client/uri_reference.h"
#include "support/uriparser_oracle.h"

namespace tarnwick::client {
namespace {

// References of every shape the grammar has, valid and not.
const std::vector<std::string> kTexts = {
    // Schemes, authorities, user information.
    "http://127.0.0.1:8080/api",
    "https://Example.COM",
    "HTTP://h",
    "a+b-c.d://h/",
    "http://user:pw@h.example:1/p?q=1&r#frag",
    "http://u%20ser@h/",
    "http://@h/",
    "http://user:p@ss@h/",
    "http://h/a:b@c",
    "mailto:someone@localhost",
    "urn:a:b:c",
    "a:b",
    "a:",
    "1a:b/c",
    ":foo",
    "-a:b",
    "//host/path",
    "//",
    "///p",
    "http://",
    "http:",
    "http:/",
    "http:///p",
    "http://:80/",
    "http://h:/x",
    "http://h:port/",
    "http://h:8o/",
    "http://h:1:2/",
    "http://h:-1/",
    "http://h:65536/",
    "http://h:0000080/",
    // IPv4 hosts, and names that only look like them.
    "http://10.1.2.254/",
    "http://0.0.0.0/",
    "http://255.255.255.255/",
    "http://256.1.1.1/",
    "http://01.2.3.4/",
    "http://1.2.3/",
    "http://1.2.3.4.5/",
    "http://1.2.3.4./",
    "http://127.1/",
    "http://0x7f.0.0.1/",
    // IPv6 literals.
    "http://[::1]:99/x",
    "http://[::]/",
    "http://[1::]/",
    "http://[::FFFF:127.0.0.1]/",
    "http://[2001:db8::7:0.0.1.2]/",
    "http://[1:2:3:4:5:6:7:8]/",
    "http://[1:2:3:4:5:6:7::]/",
    "http://[::2:3:4:5:6:7:8]/",
    "http://[1:2:3:4:5:6:7:8:9]/",
    "http://[1:2:3:4:5:6:7]/",
    "http://[::1::2]/",
    "http://[:1]/",
    "http://[1:]/",
    "http://[12345::]/",
    "http://[::g]/",
    "http://[::1.2.3]/",
    "http://[::1.2.3.04]/",
    "http://[1.2.3.4]/",
    "http://[::1",
    "http://[::1]x/",
    "http://x[::1]/",
    "http://[]/",
    "http://[::1%25eth0]/",
    "http://[fe80::1%eth0]/",
    // IPvFuture.
    "http://[v1.fe]/",
    "http://[V9.a:b!$]/",
    "http://[v.x]/",
    "http://[v1.]/",
    "http://[vg.x]/",
    "http://[v1x]/",
    // Percent escapes.
    "http://a.com/a%20b/%7E",
    "http://a.com/%zz",
    "http://a.com/%4",
    "http://a.com/%",
    "http://a.com/%4g",
    "http://h%41st/",
    "http://h%4/",
    "http://u%zz@h/",
    "?%41",
    "#%4",
    "http://h/?q=%2",
    "http://h/#%",
    // Characters outside the grammar.
    "http://exa\tmple.com",
    "http://a b.com/",
    "http://a.com/ x",
    "http://a.com/a#b#c",
    "http://a.com/caf\xc3\xa9",
    "http://a.com/\x7f",
    "http://h/a\\b",
    "http://h/{x}",
    "http://h/|",
    "http://h/^",
    "http://h/`",
    "http://h/<>",
    "http://h/\"",
    "http://h\\path",
    // Paths, queries, fragments, dot segments.
    "relative/path",
    "/only/path?x",
    "word",
    "",
    "./a:b",
    "a/b:c",
    "?",
    "#",
    "?#",
    "?\?//",
    "#?#",
    "/?#",
    "/a/./b/../c",
    "..",
    ".",
    "../../g",
    "g;x=1/../y",
    ".//g",
    "a//b",
    "//h//p",
    "http://h/?a=b/c?d#e/f?g",
    "http://h/!$&'()*+,;=:@-._~",
    "http://h?#",
};

// Each text goes through both readers, and the liburiparser side serves as the expected answer, so
// the table holds no expected values. A new text needs only its own line in kTexts. What agreement
// cannot show is that both are right, which is why uri_reference_test.cpp pins exact answers for
// some of the same texts.
TEST(UriOracleTest, ReadsEveryTextAsLiburiparserDoes) {
  for (const auto& text : kTexts) {
    auto ours = ParseUriReference(text);
    auto theirs = oracle::UriparserParse(text);
    // The verdicts must match before anything else is read: the branch below looks at the parts or
    // the error of both results on the strength of ours alone. ASSERT_EQ leaves the whole test, so
    // the texts after the first disagreement are not compared in that run.
    ASSERT_EQ(ours.has_value(), theirs.has_value()) << text;
    if (ours) {
      EXPECT_EQ(ours->scheme, theirs->scheme) << text;
      EXPECT_EQ(ours->host, theirs->host) << text;
      EXPECT_EQ(ours->port, theirs->port) << text;
      EXPECT_EQ(ours->host_kind, theirs->host_kind) << text;
      // The bytes are compared for names and for references without a host too, not just for IP
      // literals. Both sides must therefore leave the same contents in ip when there is no address
      // to put there.
      EXPECT_EQ(ours->ip, theirs->ip) << text;
    } else {
      // A rejected text has no parts, so the offset is all there is to compare. It has to be the
      // same byte on both sides, not merely a failure on both.
      EXPECT_EQ(ours.error(), theirs.error()) << text;
    }
  }
}

// Bare addresses, and texts that only look like them.
const std::vector<std::string> kAddresses = {"127.0.0.1",
                                             "0.0.0.0",
                                             "255.255.255.255",
                                             "256.1.1.1",
                                             "01.2.3.4",
                                             "1.2.3",
                                             "1.2.3.4.5",
                                             "1.2.3.4.",
                                             "127.1",
                                             "0x7f.0.0.1",
                                             "",
                                             "localhost",
                                             "::1",
                                             "::",
                                             "1::",
                                             "::FFFF:127.0.0.1",
                                             "2001:db8::7:0.0.1.2",
                                             "1:2:3:4:5:6:7:8",
                                             "1:2:3:4:5:6:7::",
                                             "::2:3:4:5:6:7:8",
                                             "1:2:3:4:5:6:7:8:9",
                                             "1:2:3:4:5:6:7",
                                             "::1::2",
                                             ":1",
                                             "1:",
                                             ":::",
                                             "12345::",
                                             "::g",
                                             "::1.2.3",
                                             "::1.2.3.04",
                                             "::1.2.3.4:5",
                                             "1.2.3.4::",
                                             "fe80::1%eth0",
                                             "fe80::1%25eth0",
                                             "[::1]",
                                             "::1]",
                                             "v1.fe",
                                             "v1.a:b",
                                             "1.2.3.4:80",
                                             " ::1",
                                             "::1/128",
                                             "u@::1"};

// These texts are read as whole addresses, without a URI around them, so brackets, ports, zone
// names and prefix lengths are part of the text under test. The reader reports a kind and bytes on
// success. On failure only the verdict is compared, unlike the URI test above, which also compares
// offsets.
TEST(UriOracleTest, ReadsEveryAddressAsLiburiparserDoes) {
  for (const auto& text : kAddresses) {
    auto ours = ReadIPAddress(text);
    auto theirs = oracle::UriparserParseIP(text);
    ASSERT_EQ(ours.has_value(), theirs.has_value()) << text;
    if (ours) {
      EXPECT_EQ(ours->kind, theirs->kind) << text;
      EXPECT_EQ(ours->bytes, theirs->bytes) << text;
    }
  }
}

const std::vector<std::string> kBases = {
    "http://a/b/c/d;p?q",
    "http://127.0.0.1:8080/v1/labs/s-1/check?x=1",
    "https://user:pw@[::1]:8443/a/",
    "http://[v1.x]",
    "http://h",
    "h:a/b",
    "h:/a/b",
    "file:///c/d",
};

// Every text above as a reference, and RFC 3986 section 5.4's examples.
std::vector<std::string> References() {
  // The invalid texts are copied along with the valid ones, so the resolution test also compares
  // how both sides refuse a bad reference. A few texts, such as "" and "..", occur again in the
  // list below; they are merely resolved twice.
  std::vector<std::string> refs = kTexts;
  // The list holds string literals, and each is turned into a std::string as the loop reaches it.
  // The entries from "http:g" on go beyond the examples: paths that start with "//" once their
  // dots are gone, an IPv6 host, an empty port and empty user information.
  for (std::string ref : {"g:h",
                          "g",
                          "./g",
                          "g/",
                          "/g",
                          "//g",
                          "?y",
                          "g?y",
                          "#s",
                          "g#s",
                          "g?y#s",
                          ";x",
                          "g;x",
                          "g;x?y#s",
                          "",
                          ".",
                          "./",
                          "..",
                          "../",
                          "../g",
                          "../..",
                          "../../",
                          "../../g",
                          "../../../g",
                          "../../../../g",
                          "/./g",
                          "/../g",
                          "g.",
                          ".g",
                          "g..",
                          "..g",
                          "./../g",
                          "./g/.",
                          "g/./h",
                          "g/../h",
                          "g;x=1/./y",
                          "g;x=1/../y",
                          "g?y/./x",
                          "g?y/../x",
                          "g#s/./x",
                          "g#s/../x",
                          "http:g",
                          "http:.//g",
                          "http:.///g",
                          "http:./.././/g",
                          "/.//g",
                          "..//g",
                          "//[::1]/p",
                          "https://[0:0::1]:1/",
                          "//h:/x",
                          "//@h"}) {
    refs.push_back(ref);
  }
  return refs;
}

// Every base is paired with every reference, so one new entry in either table adds a whole row of
// cases. Failure messages name both texts because neither identifies a case by itself.
TEST(UriOracleTest, ResolvesEveryReferenceAsLiburiparserDoes) {
  for (const auto& base : kBases) {
    // References() builds a new vector for each base. The loop keeps that temporary alive until
    // its last pass, so ref stays valid throughout the body.
    for (const auto& ref : References()) {
      auto ours = ResolveUriReference(base, ref);
      auto theirs = oracle::UriparserResolve(base, ref);
      // As in the parsing test, a differing verdict ends the test here, before either result is
      // dereferenced below.
      ASSERT_EQ(ours.has_value(), theirs.has_value()) << base << " + " << ref;
      if (ours) {
        // Plain equality would fail for the pairs where liburiparser departs from the RFC, so the
        // comparison goes through a helper that accepts those. The next test pins which
        // differences it accepts and shows some that it must refuse.
        EXPECT_TRUE(oracle::SameResolutionUpToRfc(*ours, *theirs))
            << base << " + " << ref << ": " << *ours << " vs " << *theirs;
      }
    }
  }
  // A base without a scheme is not absolute and cannot be resolved against, even with the valid
  // reference "g". It stands outside kBases because one check of each side is enough.
  EXPECT_FALSE(ResolveUriReference("relative/base", "g"));
  EXPECT_FALSE(oracle::UriparserResolve("relative/base", "g"));
}

TEST(UriOracleTest, WhereLiburiparserDepartsFromTheRfcTheRfcIsFollowed) {
  // The departures SameResolutionUpToRfc lets through, each shown once.
  struct Case {
    // ours and theirs are both written out. If either side changes its answer, the case fails,
    // even where the helper would still call the two results the same.
    std::string base, ref, ours, theirs;
  };
  // In the first case the reference has its own scheme, so the base gives nothing. Its path
  // ".///h:./p" loses the leading "./" and becomes "//h:./p", which right after "http:" would read
  // as host "h". Our side puts "/." in front to prevent that. In the second, "a/../g" drops "a"
  // but keeps the slash that followed "..", which gives "/g".
  const Case cases[] = {
      // A path that begins with "//" never becomes an authority.
      {"http://a/b", "http:.///h:./p", "http:/.//h:./p", "http://h:./p"},
      // ".." climbing out of a rootless path leaves it rooted.
      {"http://a/b", "h:a/../g", "h:/g", "h:g"},
      {"h:a/b", "../g", "h:/g", "h:g"},
      {"h:a/b", ".././/x", "h:/.//x", "h:/x"},
      // Every "." segment goes.
      {"http://h/", ".//", "http://h//", "http://h/.//"},
      {"h:.//b", ".n/../.", "h:/", "h:.//"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveUriReference(c.base, c.ref).value_or("<none>"), c.ours) << c.ref;
    EXPECT_EQ(oracle::UriparserResolve(c.base, c.ref).value_or("<none>"), c.theirs) << c.ref;
    EXPECT_TRUE(oracle::SameResolutionUpToRfc(c.ours, c.theirs)) << c.ref;
    // Our result is parsed again because the right spelling is not enough: it must also be a valid
    // reference that keeps its meaning when read back.
    auto parts = ParseUriReference(c.ours);
    ASSERT_TRUE(parts) << c.ours;
    auto ref = ParseUriReference(c.ref);
    // A reference with a scheme but no authority takes no host from the base, so the result must
    // not have one either. The first two cases meet this condition. The other four have no scheme
    // and pass it by, since their authority, if there is one, comes from the base.
    if (!ref->scheme.empty() && ref->host_kind == UriParts::HostKind::kNone) {
      EXPECT_EQ(parts->host_kind, UriParts::HostKind::kNone) << c.ours;
    }
  }
  // Anything else is a difference.
  EXPECT_FALSE(oracle::SameResolutionUpToRfc("http://h/a", "http://h/b"));
  // A different host must never pass as a tolerated departure, even when the paths are equal.
  EXPECT_FALSE(oracle::SameResolutionUpToRfc("http://h/a", "http://g/a"));
  // The same goes for a query that only one side has: the tolerance covers the path, not what
  // follows it.
  EXPECT_FALSE(oracle::SameResolutionUpToRfc("h:/g", "h:/g?q"));
}

}  // namespace
}  // namespace tarnwick::client
