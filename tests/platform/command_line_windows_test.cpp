// The program reads its command line itself, without shell32.dll: what it
// reads is what CommandLineToArgvW gives.

#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows_command_line.h"

namespace tarnwick::platform::win {
namespace {

std::vector<std::wstring> ShellArgs(const std::wstring& cmd) {
  int n = 0;
  wchar_t** argv = ::CommandLineToArgvW(cmd.c_str(), &n);
  std::vector<std::wstring> args;
  if (argv == nullptr) {
    ADD_FAILURE() << "CommandLineToArgvW failed";
    return args;
  }
  for (int i = 1; i < n; ++i) {
    args.emplace_back(argv[i]);
  }
  ::LocalFree(argv);
  return args;
}

TEST(CommandLineWindows, ReadsAsCommandLineToArgvW) {
  // Every sequence of up to four of these pieces after each program name.
  const std::wstring pieces[] = {L"a", L" ", L"\t", L"\"", L"\\", L"b c"};
  const std::wstring names[] = {L"prog", L"\"C:\\Program Files\\p.exe\"", L"\"C:\\d\\\"x"};
  std::vector<std::wstring> tails = {L""};
  for (std::size_t from = 0, len = 1; len <= 4; ++len) {
    std::size_t to = tails.size();
    for (std::size_t i = from; i < to; ++i) {
      for (const auto& p : pieces) {
        tails.push_back(tails[i] + p);
      }
    }
    from = to;
  }
  for (const auto& name : names) {
    for (const auto& tail : tails) {
      std::wstring cmd = name + L" " + tail;
      ASSERT_EQ(SplitCommandLine(cmd), ShellArgs(cmd)) << ::testing::PrintToString(cmd);
    }
  }
}

}  // namespace
}  // namespace tarnwick::platform::win
