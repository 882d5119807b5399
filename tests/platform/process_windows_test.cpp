// RunCaptured on Windows: check scripts run in PowerShell (under Wine, the
// stand-in powershell.exe from tests/windows, first on PATH).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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
