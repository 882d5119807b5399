// RunCaptured on Windows: check scripts run in PowerShell (under Wine, the
// stand-in powershell.exe from tests/windows, first on PATH).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "base/text.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace tarnwick::platform {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

std::vector<std::string> PowerShell(const std::string& script) {
  return {"powershell", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
          "-Command",   script};
}

TEST(RunCapturedWindows, ReportsExitAndInterleavedOutput) {
  struct Case {
    std::string name;
    std::string script;
    int exit_code;
    std::string output;
  };
  const Case cases[] = {
      {"passes", "exit 0", 0, ""},
      {"fails with its status", "exit 7", 7, ""},
      {"both streams in the order written",
       "Write-Output 'one'; [Console]::Error.WriteLine('two'); Write-Output 'three'; exit 1", 1,
       "one\r\ntwo\r\nthree\r\n"},
      // The script is one argument whatever it holds: quotes, backslashes
      // before quotes and at the end survive the command line.
      {"quotes and backslashes arrive intact", R"(Write-Output 'a "b" c\"d\ e\\')", 0,
       "a \"b\" c\\\"d\\ e\\\\\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedRun run =
        RunCaptured(PowerShell(c.script), Context::WithDeadlineIn(milliseconds(20000)));
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.output, c.output);
  }
}

// `bytes` converted from code page `from` to code page `to`.
std::string Recode(const std::string& bytes, UINT from, UINT to) {
  int n = ::MultiByteToWideChar(from, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(from, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
  int m = ::WideCharToMultiByte(to, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(m), '\0');
  ::WideCharToMultiByte(to, 0, wide.data(), n, out.data(), m, nullptr, nullptr);
  return out;
}

// Windows PowerShell 5.1 writes to a pipe in the OEM code page (on a Western
// European system CP850 or CP437, where "é" is the byte 82). What the script
// wrote arrives as UTF-8; output that is UTF-8 already stays as it is.
TEST(RunCapturedWindows, OutputInTheOEMCodePageArrivesAsUTF8) {
  const UINT oem = ::GetOEMCP();
  const std::string text = "Fehler: caf\u00e9, \u00dcbung, na\u00efve";
  const std::string oem_bytes = Recode(text, CP_UTF8, oem);
  ASSERT_FALSE(IsValidUTF8(oem_bytes)) << "OEM code page " << oem;
  // What the code page can hold of the text, in UTF-8: on a Western European
  // system all of it.
  const std::string expected = Recode(oem_bytes, oem, CP_UTF8);
  std::cout << "OEM code page " << oem << ": " << Quote(oem_bytes) << " reads " << Quote(expected)
            << "\n";
  const std::string in_oem = "[Console]::OutputEncoding = [System.Text.Encoding]::GetEncoding(" +
                             std::to_string(oem) + "); ";
  const std::string in_utf8 = "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8; ";
  const std::string utf8 = "caf\u00e9 \u65e5\u672c \u00fc";
  struct Case {
    std::string name;
    std::string script;
    std::string output;
  };
  const Case cases[] = {
      {"OEM code page", in_oem + "Write-Output '" + text + "'; exit 1", expected + "\r\n"},
      {"UTF-8", "Write-Output '" + utf8 + "'", utf8 + "\r\n"},
      {"UTF-8 and OEM lines in one output",
       "Write-Output '" + utf8 + "'; " + in_oem + "[Console]::Error.WriteLine('" + text + "'); " +
           in_utf8 + "Write-Output '" + utf8 + "'",
       utf8 + "\r\n" + expected + "\r\n" + utf8 + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedRun run =
        RunCaptured(PowerShell(c.script), Context::WithDeadlineIn(milliseconds(20000)));
    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.output, c.output);
  }
}

TEST(RunCapturedWindows, MissingProgramIsNotStarted) {
  CapturedRun run = RunCaptured({"tarnwick-no-such-program", "x"}, Context::Background());
  EXPECT_FALSE(run.started);
  EXPECT_EQ(run.exit_code, -1);
  EXPECT_FALSE(run.timed_out);

  Context done = Context::WithDeadlineIn(milliseconds(0));
  CapturedRun late = RunCaptured(PowerShell("exit 0"), done);
  EXPECT_FALSE(late.started) << "nothing starts once the deadline has passed";
  EXPECT_TRUE(late.timed_out);
}

// At the deadline the script is killed together with everything it started:
// a process it left running would otherwise write its file later.
TEST(RunCapturedWindows, KillsTheScriptAndWhatItStartedAtTheDeadline) {
  testing::TempDir dir;
  std::string marker = dir.Join("still-alive");
  std::string script =
      "Start-Process -NoNewWindow -FilePath powershell -ArgumentList "
      "'Start-Sleep -Milliseconds 1500; Set-Content -Path " +
      marker + " -Value alive'; Start-Sleep -Seconds 30";
  auto start = Clock::now();
  CapturedRun run = RunCaptured(PowerShell(script), Context::WithDeadlineIn(milliseconds(700)));
  auto took = Clock::now() - start;
  EXPECT_TRUE(run.started);
  EXPECT_TRUE(run.timed_out);
  EXPECT_GE(took, milliseconds(600));
  EXPECT_LT(took, milliseconds(5000));
  std::this_thread::sleep_for(milliseconds(2500));
  EXPECT_FALSE(StatPath(marker)) << "the process the script started outlived it";
}

// A script that ends but leaves a process holding its output open is done
// after the linger time, with its own exit status; the leftover is killed.
TEST(RunCapturedWindows, LeftoverHoldingTheOutputDoesNotHoldUpTheRun) {
  testing::TempDir dir;
  std::string marker = dir.Join("leftover-alive");
  std::string script =
      "Start-Process -NoNewWindow -FilePath powershell -ArgumentList "
      "'Start-Sleep -Milliseconds 1500; Set-Content -Path " +
      marker + " -Value alive'; Write-Output done; exit 4";
  CaptureOptions options;
  options.linger = milliseconds(300);
  auto start = Clock::now();
  CapturedRun run =
      RunCaptured(PowerShell(script), Context::WithDeadlineIn(milliseconds(20000)), options);
  EXPECT_LT(Clock::now() - start, milliseconds(1400));
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 4);
  EXPECT_EQ(run.output, "done\r\n");
  std::this_thread::sleep_for(milliseconds(2000));
  EXPECT_FALSE(StatPath(marker)) << "the leftover process was not killed";
}

TEST(RunCapturedWindows, CancellingTheContextKillsTheScript) {
  Context ctx = Context::WithDeadlineIn(milliseconds(20000));
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(milliseconds(300));
    ctx.Cancel();
  });
  auto start = Clock::now();
  CapturedRun run = RunCaptured(PowerShell("Start-Sleep -Seconds 30"), ctx);
  canceller.join();
  EXPECT_TRUE(run.timed_out);
  EXPECT_LT(Clock::now() - start, milliseconds(5000));
}

}  // namespace
}  // namespace tarnwick::platform
