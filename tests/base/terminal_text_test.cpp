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
      // Direction overrides and isolates could make "txt.exe" read as
      // "exe.txt"; the characters beside the two ranges pass.
      {"file\xe2\x80\xaetxt.exe", "file\\u202etxt.exe"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
      {"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      // The direction marks: left-to-right, right-to-left, Arabic letter
      // mark; the characters beside them pass.
      {"a\xe2\x80\x8e"
       "b\xe2\x80\x8f"
       "c\xd8\x9c"
       "d",
       "a\\u200eb\\u200fc\\u061cd"},
      {"\xe2\x80\x8d\xe2\x80\x90\xd8\x9b\xd8\x9d", "\xe2\x80\x8d\xe2\x80\x90\xd8\x9b\xd8\x9d"},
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
      {{"a\xe2\x80",
        "\xae"
        "b"},
       {"a", "\\u202eb", ""}},
      {{"\xe2", "\xe2\x82\xac!"}, {"", "\\xe2\xe2\x82\xac!", ""}},  // a new start after a cut one
      {{"\xd8", "\x9c", "\xe2\x80", "\x8f"}, {"", "\\u061c", "", "\\u200f", ""}},
      {{"\xf0\x9f", "\x98\x80\xe2", "\x82\xac"}, {"", "\xf0\x9f\x98\x80", "\xe2\x82\xac", ""}},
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

TEST(SafeLine, KeepsAValueOnOneLine) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"/home/learner/.config", "/home/learner/.config"},
      {"two\nlines\tand a tab", "two\\x0alines\\x09and a tab"},
      {"ok   fake line\r\nfail", "ok   fake line\\x0d\\x0afail"},
      {"\x1b]0;title\x07\x1b[31m", "\\x1b]0;title\\x07\\x1b[31m"},
      {"bad\xff\xc3", "bad\\xff\\xc3"},
      {"\xc2\x9b\xe2\x80\x8f\xe2\x81\xa6", "\\u009b\\u200f\\u2066"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SafeLine(c.in), c.want) << c.in;
  }
}

TEST(DisplayColumns, CountsWhatATerminalShows) {
  struct Case {
    std::string text;
    std::size_t columns;
  };
  const Case cases[] = {
      {"", 0},
      {"check: 1/2", 10},
      {"caf\xc3\xa9", 4},               // é as one character
      {"cafe\xcc\x81", 4},              // e and a combining acute accent
      {"\xe6\xbc\xa2\xe5\xad\x97", 4},  // two CJK ideographs
      {"\xef\xbc\xa1", 2},              // fullwidth A
      {"\xf0\x9f\x98\x80!", 3},         // an emoji and "!"
      {"a\xe2\x80\x8b"
       "b",
       2},              // a zero-width space between
      {"\xff\xfe", 2},  // bytes that are not UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DisplayColumns(c.text), c.columns) << c.text;
  }
}

TEST(DisplayColumns, CutsOnWholeCharacters) {
  struct Case {
    std::string text;
    std::size_t columns;
    std::string want;
  };
  const Case cases[] = {
      {"abcdef", 3, "abc"},
      {"abc", 10, "abc"},
      {"abc", 0, ""},
      {"\xe6\xbc\xa2\xe5\xad\x97", 3, "\xe6\xbc\xa2"},  // the second would need columns 4 and 5
      {"e\xcc\x81x", 1, "e\xcc\x81"},                   // the accent stays with its letter
      {"\xc3\xa9\xc3\xa9", 1, "\xc3\xa9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CutToColumns(c.text, c.columns), c.want) << c.text;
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
