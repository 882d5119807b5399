// Quoting arguments for a Windows command line and reading them back, on
// every system.

#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::platform::win {
namespace {

// The arguments of `command_line` as the C runtime and CommandLineToArgvW
// read them (after the program name): blanks separate arguments outside
// quotes; 2n backslashes before a quote are n backslashes and the quote
// opens or closes; 2n+1 backslashes before a quote are n backslashes and a
// quote; other backslashes are themselves.
std::vector<std::wstring> ReadArgs(std::wstring_view cmd) {
  std::vector<std::wstring> out;
  std::size_t i = 0;
  while (true) {
    while (i < cmd.size() && (cmd[i] == L' ' || cmd[i] == L'\t')) {
      ++i;
    }
    if (i >= cmd.size()) {
      return out;
    }
    std::wstring arg;
    bool quoted = false;
    while (i < cmd.size() && (quoted || (cmd[i] != L' ' && cmd[i] != L'\t'))) {
      if (cmd[i] == L'\\') {
        std::size_t n = 0;
        while (i < cmd.size() && cmd[i] == L'\\') {
          ++n;
          ++i;
        }
        if (i < cmd.size() && cmd[i] == L'"') {
          arg.append(n / 2, L'\\');
          if (n % 2 == 1) {
            arg += L'"';
            ++i;
          }
        } else {
          arg.append(n, L'\\');
        }
      } else if (cmd[i] == L'"') {
        quoted = !quoted;
        ++i;
      } else {
        arg += cmd[i++];
      }
    }
    out.push_back(arg);
  }
}

TEST(WindowsCommandLineTest, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::wstring arg, want;
  };
  const Case cases[] = {
      {L"", L"\"\""},
      {L"plain", L"plain"},
      {L"C:\\dir\\x.exe", L"C:\\dir\\x.exe"},
      {L"a b", L"\"a b\""},
      {L"tab\there", L"\"tab\there\""},
      {L"a\"b", L"\"a\\\"b\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},
      {L"dir with space\\", L"\"dir with space\\\\\""},
      {L"new\nline", L"\"new\nline\""},
  };
  for (const auto& c : cases) {
    std::wstring cmd;
    AppendQuotedArg(cmd, c.arg);
    EXPECT_EQ(cmd, c.want);
  }
  std::wstring cmd = L"prog";
  AppendQuotedArg(cmd, L"x");
  AppendQuotedArg(cmd, L"");
  EXPECT_EQ(cmd, L"prog x \"\"");
}

TEST(WindowsCommandLineTest, ArgumentsReadBackUnchanged) {
  const std::vector<std::wstring> args = {
      L"",
      L" ",
      L"\"",
      L"\"\"",
      L"\\",
      L"\\\\",
      L"a\\",
      L"a b\\",
      L"a b\\\\",
      L"\\\"",
      L"\\\\\"",
      L"x\\\\\\\"y",
      L"\"quoted\"",
      L"-Command",
      L"Write-Output 'a b'; exit 3",
      L"C:\\Program Files\\x\\",
      L"\t\v\n",
      L"\u00e9\u4e2d",
      L"%PATH%",
      L"a&b|c^d<e>f",
  };
  std::wstring cmd;
  for (const auto& a : args) {
    AppendQuotedArg(cmd, a);
  }
  EXPECT_EQ(ReadArgs(cmd), args);
  EXPECT_EQ(SplitCommandLine(L"prog " + cmd), args);
}

TEST(WindowsCommandLineTest, SplitsAsCommandLineToArgvWDoes) {
  struct Case {
    std::wstring cmd;
    std::vector<std::wstring> want;
  };
  const Case cases[] = {
      {L"", {}},
      {L"prog", {}},
      {L"\"\"", {}},
      {L"prog   \t ", {}},
      {L"prog a b\tc", {L"a", L"b", L"c"}},
      {L"prog  a  ", {L"a"}},
      {L"prog \"\" x", {L"", L"x"}},
      // The program's name: to the closing quote, backslashes plain; what
      // follows the quote begins the first argument.
      {L"\"C:\\Program Files\\x.exe\" a", {L"a"}},
      {L"\"C:\\dir\\\"x a", {L"x", L"a"}},
      {L"\"unclosed name a", {}},
      {L"prog\\\"x y", {L"y"}},
      // Quoted parts, also inside an argument.
      {L"prog \"a b c\" d e", {L"a b c", L"d", L"e"}},
      {L"prog a\"b c\"d", {L"ab cd"}},
      {L"prog \"unclosed  part", {L"unclosed  part"}},
      // Backslashes.
      {L"prog \"ab\\\"c\" \"\\\\\" d", {L"ab\"c", L"\\", L"d"}},
      {L"prog a\\\\\\b d\"e f\"g h", {L"a\\\\\\b", L"de fg", L"h"}},
      {L"prog a\\\\\\\"b c d", {L"a\\\"b", L"c", L"d"}},
      {L"prog a\\\\\\\\\"b c\" d e", {L"a\\\\b c", L"d", L"e"}},
      {L"prog a\\", {L"a\\"}},
      // Runs of quotes: every third is literal; two close the part.
      {L"prog \"a\"\"b\"", {L"a\"b"}},
      {L"prog \"\"\"a\"\"\"", {L"\"a\""}},
      {L"prog a\"b\"\" c d", {L"ab\"", L"c", L"d"}},
      {L"prog \"\"\" x", {L"\"", L"x"}},
      {L"prog \"\"\"\" x", {L"\" x"}},
      {L"prog \\\"\" x\"", {L"\" x"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.cmd), c.want) << ::testing::PrintToString(c.cmd);
  }
}

// UTF-16 as Windows receives it: characters beyond the first plane take a
// surrogate pair, and each byte that starts no valid sequence one U+FFFD.
TEST(Utf16, ConvertsAsWindowsReceivesText) {
  struct Case {
    std::string utf8;
    std::wstring want;
  };
  const Case cases[] = {
      {"", L""},
      {"bash -c", L"bash -c"},
      {"caf\xc3\xa9 \xe2\x82\xac", {L'c', L'a', L'f', 0xE9, L' ', 0x20AC}},
      {"\xf0\x9f\x98\x80!", {static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00), L'!'}},
      {"a\xff-\xc3", {L'a', 0xFFFD, L'-', 0xFFFD}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16(c.utf8), c.want) << ::testing::PrintToString(c.utf8);
  }
}

}  // namespace
}  // namespace tarnwick::platform::win
