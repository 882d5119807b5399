#include "base/terminal_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick {
namespace {

TEST(TerminalSafeFilter, ShowsControlCharactersAsEscapes) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain text\n", "plain text\n"},
      {"tab\tand\nline feed", "tab\tand\nline feed"},
      {"Enter code: U\x1b]0;PWNED\x07\x1b[2J", "Enter code: U\\x1b]0;PWNED\\x07\\x1b[2J"},
      {"carriage\rreturn\r\n", "carriage\\x0dreturn\\x0d\n"},
      {"back\bspace", "back\\x08space"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      {"next line\xc2\x85"
       "csi\xc2\x9b"
       "2J",
       "next line\\u0085csi\\u009b2J"},
      {"\xc2\x80\xc2\x9f\xc2\xa0", "\\u0080\\u009f\xc2\xa0"},  // U+00A0 is not a control
      {"\x9b"
       "2J",
       "\\x9b2J"},  // a lone C1 byte
      {"bad \xff\xfe bytes", "bad \\xff\\xfe bytes"},
      {"\xc0\xaf", "\\xc0\\xaf"},  // overlong
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\\x1b stays as typed", "\\x1b stays as typed"},
  };
  for (const auto& c : cases) {
    TerminalSafeFilter f;
    EXPECT_EQ(f.Feed(c.in) + f.Flush(), c.want) << c.in;
  }
}

TEST(TerminalSafeFilter, CharactersSplitAcrossPiecesStayWhole) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> want;  // what each Feed gives, then Flush
  };
  const Case cases[] = {
      {{"a\xc2", "\x85z"}, {"a", "\\u0085z", ""}},
      {{"\xe2\x82", "\xac!"}, {"", "\xe2\x82\xac!", ""}},
      {{"\xf0", "\x9f", "\x98", "\x80"}, {"", "", "", "\xf0\x9f\x98\x80", ""}},
      {{"x\xe2\x82", "y"}, {"x", "\\xe2\\x82y", ""}},  // never completed
      {{"end\xc3"}, {"end", "\\xc3"}},                 // held until the end
      {{"\x1b", "[2J"}, {"\\x1b", "[2J", ""}},
  };
  for (const auto& c : cases) {
    TerminalSafeFilter f;
    std::vector<std::string> got;
    for (const auto& p : c.pieces) {
      got.push_back(f.Feed(p));
    }
    got.push_back(f.Flush());
    EXPECT_EQ(got, c.want) << c.pieces.front();
  }
}

TEST(TerminalSafeWriter, WritesWhatIsHeldBackWhenItGoes) {
  StringWriter out;
  {
    TerminalSafeWriter w(out);
    w.Write("ok\x07\n");
    w.Write("\xc3");
    EXPECT_EQ(out.str(), "ok\\x07\n");
  }
  EXPECT_EQ(out.str(), "ok\\x07\n\\xc3");
}

}  // namespace
}  // namespace tarnwick
