// Quoting arguments for a Windows command line, on every system.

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
}

}  // namespace
}  // namespace tarnwick::platform::win
