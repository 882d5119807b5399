// A tarnwick.exe that is killed outright (TerminateProcess, as Task Manager
// does) runs no code of its own any more: the check script and what it
// started must go all the same, through the job object they run in.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "lab_env.h"
#include "platform/unique_handle_windows.h"
#include "platform/utf16_windows.h"
#include "platform/windows_command_line.h"

namespace tarnwick::app {
namespace {

using std::chrono::milliseconds;
using testing::CheckersJSON;
using testing::LabMachine;
using testing::LabService;
using testing::Task;

template <class F>
bool WaitFor(F done, milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    std::this_thread::sleep_for(milliseconds(50));
  }
  return true;
}

TEST(KilledProgram, LeavesNoPowerShellBehind) {
  LabMachine machine;  // HOME (and so USERPROFILE) for the child, no LAB_SESSION_TOKEN
  machine.Prepare(LabMachine::Setup::kReady);
  const std::string mark = machine.dir.Join("started");
  const std::string pid = std::to_string(::GetCurrentProcessId());
  // The script and one more PowerShell that it starts, each sleeping for a
  // time that names them in the process list.
  const std::string needle = "Start-Sleep -Milliseconds 5987" + pid;
  const std::string child = "Start-Sleep -Milliseconds 5986" + pid;
  LabService::Get().Reset(
      {200, CheckersJSON("s-1", {Task("A",
                                      "Start-Process -NoNewWindow -FilePath powershell "
                                      "-ArgumentList '" +
                                          child + "'; Set-Content -Path '" + mark +
                                          "' -Value started; " + needle,
                                      60)})});

  std::wstring cmd;
  platform::win::AppendQuotedArg(cmd, platform::win::Widen(testing::TarnwickBinary()));
  for (const char* a : {"--api-url", "", "check", "--sync=false"}) {
    std::string arg = a[0] == '\0' ? LabService::Get().url() : std::string(a);
    platform::win::AppendQuotedArg(cmd, platform::win::Widen(arg));
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                               nullptr, nullptr, &si, &pi));
  platform::win::UniqueHandle process(pi.hProcess), thread(pi.hThread);

  bool started = WaitFor([&] { return machine.dir.Exists("started"); }, milliseconds(30000));
  // Both are found while the program lives, so their absence later counts.
  bool seen = started && testing::ProcessWithArgsRunning(needle) &&
              WaitFor([&] { return testing::ProcessWithArgsRunning(child); }, milliseconds(5000));
  ::TerminateProcess(process.get(), 137);
  ::WaitForSingleObject(process.get(), INFINITE);

  ASSERT_TRUE(started) << "the check script never ran";
  ASSERT_TRUE(seen) << "the script's processes were not found while it ran";
  EXPECT_TRUE(WaitFor([&] { return !testing::ProcessWithArgsRunning(needle); }, milliseconds(5000)))
      << "left running: " << needle;
  EXPECT_TRUE(WaitFor([&] { return !testing::ProcessWithArgsRunning(child); }, milliseconds(5000)))
      << "left running: " << child;
}

}  // namespace
}  // namespace tarnwick::app
