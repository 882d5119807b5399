#include "base/text.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/terminal_text.h"

namespace tarnwick {
namespace {

TEST(TrimSpace, RemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"abc", "abc"},
      {" \t\r\n\v\fabc \t\r\n\v\f", "abc"},
      {"  a b  ", "a b"},
      {"\xc2\x85x\xc2\x85", "x"},                      // U+0085 next line
      {"\xc2\xa0x\xc2\xa0", "x"},                      // U+00A0 no-break space
      {"\xe3\x80\x80x\xe3\x80\x80", "x"},              // U+3000 ideographic space
      {"\xe2\x80\x80\xe2\x80\x8ax\xe2\x80\xaf", "x"},  // U+2000, U+200A, U+202F
      {"\xe1\x9a\x80x\xe2\x81\x9f", "x"},              // U+1680, U+205F
      {"\xe2\x80\xa8x\xe2\x80\xa9", "x"},              // U+2028, U+2029
      // A byte-order mark and a zero-width space are not white space.
      {"\xef\xbb\xbfx\xef\xbb\xbf", "\xef\xbb\xbfx\xef\xbb\xbf"},
      {" \xef\xbb\xbf ", "\xef\xbb\xbf"},
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},
      // Invalid bytes stop the trimming and are kept.
      {" \xff ", "\xff"},
      {" \xc2 ", "\xc2"},
      {"x\xa0", "x\xa0"},  // a lone continuation byte, not U+00A0
      {" \t\n ", ""},
      {"\xc2\xa0\xe3\x80\x80", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimSpace(c.in), c.want) << ::testing::PrintToString(c.in);
    EXPECT_EQ(IsBlank(c.in), c.want.empty()) << ::testing::PrintToString(c.in);
  }
}

TEST(Quote, EscapesControlsAndInvalidBytes) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"maybe", R"("maybe")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b[31m\x7f", 7), R"("\x00\x1b[31m\x7f")"},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"\xc2\x9b"
       "31m",
       R"("\u009b31m")"},
      {"\xc2\x85", R"("\u0085")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"\xc2\xa0", "\"\xc2\xa0\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << ::testing::PrintToString(c.in);
  }
}

TEST(DecodeRune, RefusesMalformedSequences) {
  struct Case {
    std::string in;
    std::optional<char32_t> value;
    std::size_t size;
  };
  const Case cases[] = {
      {"a", U'a', 1},
      {"\xc3\xa9", U'\u00e9', 2},
      {"\xe2\x82\xac", U'\u20ac', 3},
      {"\xf0\x9f\x98\x80", U'\U0001F600', 4},
      {"\xf4\x8f\xbf\xbf", U'\U0010FFFF', 4},
      {"", std::nullopt, 0},
      {"\x80", std::nullopt, 0},
      {"\xc3", std::nullopt, 0},
      {"\xc3(", std::nullopt, 0},
      {"\xc1\xbf", std::nullopt, 0},          // overlong
      {"\xe0\x80\xaf", std::nullopt, 0},      // overlong
      {"\xed\xa0\x80", std::nullopt, 0},      // surrogate
      {"\xf4\x90\x80\x80", std::nullopt, 0},  // above U+10FFFF
      {"\xf8\x88\x80\x80\x80", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto r = DecodeRune(c.in);
    std::string label = ::testing::PrintToString(c.in);
    ASSERT_EQ(r.has_value(), c.value.has_value()) << label;
    if (r) {
      EXPECT_EQ(r->value, *c.value) << label;
      EXPECT_EQ(r->size, c.size) << label;
      std::string back;
      AppendRune(back, r->value);
      EXPECT_EQ(back, c.in) << label;
    }
  }
}

TEST(IsValidUTF8, WholeTextAndTextCutShort) {
  struct Case {
    std::string in;
    bool valid;  // as a whole text
    bool cut;    // as a text that a size limit may have cut short
  };
  const Case cases[] = {
      {"", true, true},
      {"plain ASCII\r\n", true, true},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", true, true},
      // Script output in an OEM code page: "é" and "ü" in CP850 or CP437.
      {"caf\x82 \x81"
       "ber\r\n",
       false, false},
      {"\x82", false, false},
      {"caf\xc3", false, true},
      {"\xe6\x97", false, true},
      {"\xf0\x9f\x98", false, true},
      {"\xe0\xa0", false, true},
      {"\xed\x9f", false, true},
      {"\xf4\x8f", false, true},
      // Bad bytes only at the end are still bad, whatever the cut.
      {"ok \xe0\x80", false, false},  // overlong however it goes on
      {"ok \xed\xa0", false, false},  // a surrogate however it goes on
      {"ok \xf4\x90", false, false},  // above U+10FFFF however it goes on
      {"ok \xf8", false, false},
      {"ok \xc3(", false, false},
      {"ok \xc3\xa9\xa9", false, false},
      // A cut-short sequence anywhere but at the end is bad.
      {"caf\xc3 ok", false, false},
      {"\xe6\x97\xa5\xe6", false, true},
  };
  for (const auto& c : cases) {
    std::string label = ::testing::PrintToString(c.in);
    EXPECT_EQ(IsValidUTF8(c.in), c.valid) << label;
    EXPECT_EQ(IsValidUTF8(c.in, CutEnd::kValid), c.cut) << label;
  }
}

// A text shown in an error is cut on a character boundary, so that the
// terminal filter, which escapes what it shows, never sees half a character
// and so never writes an escape for a piece of one.
TEST(ShortenText, CutsOnACharacterBoundary) {
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string a510(510, 'a');
  const std::string a511(511, 'a');
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {std::string(512, 'a'), std::string(512, 'a')},
      {std::string(2000, 'a'), std::string(512, 'a') + ellipsis},
      {a511 + "\xC3\xA9" + "tail", a511 + ellipsis},                  // "é" across the cut
      {a510 + "\xF0\x9F\x98\x80" + "tail", a510 + ellipsis},          // a 4-byte character
      {a511 + "\xC2\x85" + "tail", a511 + ellipsis},                  // a C1 control (NEL)
      {a511 + "\x1b[31m", a511 + "\x1b" + ellipsis},                  // a whole control byte stays
      {a510 + std::string(6, '\x80'), a510 + "\x80\x80" + ellipsis},  // no character at all
  };
  for (const auto& c : cases) {
    std::string got = ShortenText(c.in);
    EXPECT_EQ(got, c.out);
    TerminalSafeFilter filter;
    std::string shown = filter.Feed(got) + filter.Flush();
    EXPECT_EQ(shown.find("\\xc2"), std::string::npos) << shown.substr(500);
    EXPECT_EQ(shown.find("\\xf0"), std::string::npos) << shown.substr(500);
  }
}

TEST(SplitJoin, RoundTrip) {
  struct Case {
    std::string in;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {",a,,", {"", "a", "", ""}},
  };
  for (const auto& c : cases) {
    auto views = Split(c.in, ',');
    std::vector<std::string> got(views.begin(), views.end());
    EXPECT_EQ(got, c.parts) << c.in;
    EXPECT_EQ(Join(c.parts, ","), c.in);
  }
}

// Case folding touches ASCII letters only: bytes of other characters (here
// the UTF-8 of "İ" and "ß") must come through, whatever the locale says.
TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(AsciiLower("HTTP://Ex-AMPLE.test:8080/"), "http://ex-ample.test:8080/");
  EXPECT_EQ(AsciiLower("\xC4\xB0\xC3\x9F@[Z]"), "\xC4\xB0\xC3\x9F@[z]");
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"Content-Length", "content-length", true},
           {"chunked", "CHUNKED", true},
           {"", "", true},
           {"abc", "abcd", false},
           {"[", "{", false},  // 0x5B and 0x7B differ by the case bit but are not letters
           {"\xC3\x9F", "\xC3\xBF", false},
       }) {
    EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " vs " << c.b;
  }
  EXPECT_TRUE(StartsWithIgnoringAsciiCase("Location: x", "location:"));
  EXPECT_FALSE(StartsWithIgnoringAsciiCase("Loc", "location:"));
}

TEST(Hex, DigitsBothWays) {
  for (int b = 0; b < 256; ++b) {
    std::string lower;
    std::string upper;
    AppendHexByte(lower, static_cast<unsigned char>(b));
    AppendHexByte(upper, static_cast<unsigned char>(b), HexCase::kUpper);
    ASSERT_EQ(HexDigit(lower[0]) * 16 + HexDigit(lower[1]), b);
    ASSERT_EQ(HexDigit(upper[0]) * 16 + HexDigit(upper[1]), b);
  }
  EXPECT_FALSE(IsHexDigit('g'));
  EXPECT_FALSE(IsHexDigit('/'));
  EXPECT_TRUE(IsHexDigit('F'));
  std::string u;
  AppendU4Escape(u, 0x202E);
  AppendU4Escape(u, 0x1F);
  EXPECT_EQ(u, "\\u202e\\u001f");
}

}  // namespace
}  // namespace tarnwick
