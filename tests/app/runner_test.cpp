/*
 * Runs real shell scripts and checks how they are judged, first one at a time through
 * runScriptWithOS, then as the task list of a session through runRemoteTaskChecks. The session
 * tests load a canned reply into a loopback service, let the client fetch it, and compare the
 * checks, the errors and the order of execution. That order comes from a log file whose path
 * reaches the scripts through the TW_RUN_LOG environment variable. Many tests also bound the
 * elapsed time, since the time limits and the killing of leftover processes are part of what is
 * checked.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "app/task_checker_runtime.h"
#include "lab_env.h"
#include "platform/env.h"

namespace tarnwick::app {
namespace {

using json::Value;
using std::chrono::milliseconds;
using testing::CheckersJSON;
using testing::LabService;
using testing::PassingScript;
using testing::ScopedEnv;
using testing::Script;
using testing::ScriptLineEnd;
using testing::Task;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// One script and its expected outcome. An error is compared in full, not as a substring, and
// at_most bounds the wall time of the whole call, including any wait for leftover processes.
struct ScriptCase {
  std::string name;
  std::string script;
  std::int64_t timeout_seconds;
  std::optional<std::string> error;  // nullopt: passes
  milliseconds at_most{5000};
  std::string leftover = "";  // a process the script leaves behind, found by its arguments
};

void PrintTo(const ScriptCase& c, std::ostream* os) {
  *os << c.name;
}

class RunScriptTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(RunScriptTest, JudgesTheScript) {
  const auto& c = GetParam();
  auto start = Clock::now();
  // The 60-second context is far longer than any limit in the table, so a "timeout" here comes
  // from the script's own timeout_seconds.
  auto got = runScriptWithOS(Context::WithDeadlineIn(milliseconds(60000)), platform::kRuntimeOS,
                             c.script, c.timeout_seconds);
  // Taken before the assertions and the process search, so their cost does not count against
  // at_most.
  auto took = Since(start);
  if (c.error) {
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), *c.error);
  } else {
    // GoogleTest evaluates the streamed message only when the expectation fails, so error() is not
    // called on a result that holds a value.
    EXPECT_TRUE(got.has_value()) << got.error().message();
  }
  EXPECT_LT(took, c.at_most);
  // Looked up straight after the call returns, with no grace period: the leftover must be gone by
  // then, even where the script itself passed.
  if (!c.leftover.empty()) {
    EXPECT_FALSE(testing::ProcessWithArgsRunning(c.leftover));
  }
}

// A PowerShell script that leaves a process behind which sleeps for
// `seconds`; `output` is "-NoNewWindow" to let it hold our output, or
// "-WindowStyle Hidden" to give it none of our handles.
std::string StartSleeper(const std::string& output, const std::string& seconds) {
  // The inner command sits in single quotes so that Start-Process receives it as one argument
  // string; its text is what the leftover field later searches for.
  return "Start-Process " + output + " -FilePath powershell -ArgumentList 'Start-Sleep -Seconds " +
         seconds + "'";
}

// Lines inside the output keep the line ends that the shell wrote.
const std::string kEOL = ScriptLineEnd();

// The exit status alone decides: error text with exit 0 passes, and exit 7 without output gives
// "script failed". Output becomes the message with both streams in written order and the outer
// whitespace trimmed, so "  out one" loses its indent. Each leftover sleeps for its own odd time,
// such as 600.1234, so the search by arguments cannot match another case's process. The last
// case's 1000 ms bound is below the two-second wait for held output, which proves that a leftover
// without the output causes no wait.
INSTANTIATE_TEST_SUITE_P(
    Scripts, RunScriptTest,
    ::testing::Values(
        ScriptCase{"Passes", Script("\n  test 1 -eq 1  \n", "\n  Start-Sleep -Milliseconds 10  \n"),
                   5, std::nullopt},
        ScriptCase{"ErrorTextWithExitZeroPasses",
                   Script("echo 'Error: looks bad' >&2; exit 0",
                          "[Console]::Error.WriteLine('Error: looks bad'); exit 0"),
                   5, std::nullopt},
        ScriptCase{"FailsWithBothStreamsInterleavedAndTrimmed",
                   Script("echo; echo '  out one'; echo err one >&2; echo out two; echo '' >&2; "
                          "exit 2",
                          "[Console]::Out.WriteLine(''); [Console]::Out.WriteLine('  out one'); "
                          "[Console]::Error.WriteLine('err one'); "
                          "[Console]::Out.WriteLine('out two'); [Console]::Error.WriteLine(''); "
                          "exit 2"),
                   5, "out one" + kEOL + "err one" + kEOL + "out two"},
        ScriptCase{"SilentFailure", "exit 7", 5, "script failed"},
        ScriptCase{
            "BlankOutputFailure",
            Script("echo '   '; echo >&2; false",
                   "[Console]::Out.WriteLine('   '); [Console]::Error.WriteLine(''); exit 1"),
            5, "script failed"},
        ScriptCase{"EmptyScript", "", 5, "empty script"},
        ScriptCase{"WhitespaceScript", " \t\r\n ", 5, "empty script"},
        ScriptCase{
            "SleepsPastItsLimit",
            Script("echo started; sleep 30", "Write-Output started; Start-Sleep -Seconds 30"), 1,
            "timeout", milliseconds(2500)},
        // The sleeper holds the output open; at the limit everything is killed.
        ScriptCase{"LeftoverHoldsOutputUntilTheLimit",
                   Script("sleep 600.1234 & echo started",
                          StartSleeper("-NoNewWindow", "600.1234") + "; Write-Output started"),
                   1, "timeout", milliseconds(2500),
                   Script("sleep 600.1234", "Start-Sleep -Seconds 600.1234")},
        // With time to spare, the run waits two seconds for the leftover, then
        // goes on; the script itself passed.
        ScriptCase{"LeftoverHoldsOutputBriefly",
                   Script("sleep 600.2345 & exit 0",
                          StartSleeper("-NoNewWindow", "600.2345") + "; exit 0"),
                   10, std::nullopt, milliseconds(3500),
                   Script("sleep 600.2345", "Start-Sleep -Seconds 600.2345")},
        ScriptCase{"LeftoverWithOutputClosed",
                   Script("sleep 600.3456 >/dev/null 2>&1 & exit 0",
                          StartSleeper("-WindowStyle Hidden", "600.3456") + "; exit 0"),
                   10, std::nullopt, milliseconds(1000),
                   Script("sleep 600.3456", "Start-Sleep -Seconds 600.3456")}),
    [](const auto& p) { return p.param.name; });

// The system refuses a command line past its limit (on Linux, any single
// argument of 128 KiB or more); the script then fails with the reason, not
// as a plain "script failed". One byte less still runs.
TEST(RunScript, TooLongForTheCommandLine) {
#ifdef _WIN32
  // The 32766-character limit covers the whole command line, so 200 characters are set aside for
  // the program and its options. The exact count therefore varies, and the test checks just the
  // start and the end of the message.
  const std::size_t kLongest = 32766 - 200;  // the rest of the command line fits in 200
  const std::string kTooLong = "script is too long for the command line: ";
  const std::string kLimit = " characters, limit 32766";
#else
  // One byte under 128 KiB (131072), because the terminating null byte counts towards the limit of
  // a single argument.
  const std::size_t kLongest = 131071;
#endif
  // Pads the script to exactly `size` bytes. The heads end in '#', so the shell takes the filler
  // as a comment. `size` must not be less than the head's length, or the unsigned subtraction
  // wraps around.
  auto padded = [](std::string head, std::size_t size) {
    return head + std::string(size - head.size(), 'x');
  };
  // Exit 7 is deliberate: the plain "script failed" shows that the shell started and ran the
  // script, while a refused command line would give the length message.
  auto fits = runScriptWithOS(Context::WithDeadlineIn(milliseconds(60000)), platform::kRuntimeOS,
                              padded("exit 7 #", kLongest), 10);
  ASSERT_FALSE(fits.has_value());
  EXPECT_EQ(fits.error().message(), "script failed");

  // This script would pass if it ran, so an error can only come from the refusal to start it.
  auto got = runScriptWithOS(Context::WithDeadlineIn(milliseconds(60000)), platform::kRuntimeOS,
                             padded("exit 0 #", 200000), 10);
  ASSERT_FALSE(got.has_value());
#ifdef _WIN32
  // rfind with position 0 tests for a prefix: it can match only at the start of the message.
  EXPECT_EQ(got.error().message().rfind(kTooLong, 0), 0u) << got.error().message();
  EXPECT_TRUE(got.error().message().ends_with(kLimit)) << got.error().message();
#else
  EXPECT_EQ(got.error().message(),
            "script is too long for the command line: 200000 bytes, limit 131071");
#endif
}

// The script's limit equals its sleep of 30 seconds, so only the 500 ms context can end it this
// early. The message is the same "timeout" as for a script limit.
TEST(RunScript, OverallDeadlineWinsOverTheScriptLimit) {
  auto start = Clock::now();
  auto got = runScriptWithOS(Context::WithDeadlineIn(milliseconds(500)), platform::kRuntimeOS,
                             Script("sleep 30", "Start-Sleep -Seconds 30"), 30);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "timeout");
  EXPECT_LT(Since(start), milliseconds(2000));
}

TEST(RunScript, NothingStartsOncePastTheDeadline) {
  TempDir dir;
  auto ctx = Context::Background();
  // Cancelling stands for a passed deadline: the result is "timeout" as well. The missing file
  // then shows that the script never got to run, not merely that it was stopped.
  ctx.Cancel();
  auto got = runScriptWithOS(ctx, platform::kRuntimeOS,
                             Script("touch '" + dir.Join("ran") + "'",
                                    "Set-Content -Path '" + dir.Join("ran") + "' -Value x"),
                             5);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "timeout");
  EXPECT_FALSE(dir.Exists("ran"));
}

// A stand-in "powershell" first on the search path shows the command line.
TEST(RunScript, WindowsRunsPowerShellWithTheScriptAsOneArgument) {
  TempDir bin;
  // Prints each argument in brackets on its own line, which makes the argument boundaries visible.
  // It exits with 1 because the output of a failed script is what comes back as the error message.
  bin.WriteFile("powershell",
                "#!/bin/bash\n"
                "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
                "exit 1\n",
                0755);
  const char* old_path = ::getenv("PATH");
  ScopedEnv path("PATH", bin.path() + ":" + (old_path ? old_path : ""));
  auto got = runScriptWithOS(Context::WithDeadlineIn(milliseconds(10000)), "windows",
                             "  Get-Item 'C:\\Lab' ; exit 0\n", 5);
  ASSERT_FALSE(got.has_value());
  // The script arrives as a single argument after -Command, with its inner quotes intact but its
  // leading spaces and final newline trimmed.
  EXPECT_EQ(got.error().message(),
            "[-NoProfile]\n[-NonInteractive]\n[-ExecutionPolicy]\n[Bypass]\n[-Command]\n"
            "[Get-Item 'C:\\Lab' ; exit 0]");
}

TEST(RunScript, MissingShellFailsEveryScript) {
  TempDir empty;
  // The search path holds just an empty directory, so neither system's shell can be found. That is
  // reported like a silent script failure, not with a message of its own.
  ScopedEnv path("PATH", empty.path());
  for (std::string_view os : {"windows", "linux"}) {
    auto got = runScriptWithOS(Context::WithDeadlineIn(milliseconds(10000)), os, "echo hi", 5);
    ASSERT_FALSE(got.has_value()) << os;
    EXPECT_EQ(got.error().message(), "script failed") << os;
  }
}

// ---- runRemoteTaskChecks against a loopback service ---------------------

struct RunCase {
  std::string name;
  std::vector<client::TaskChecker> tasks;
  std::vector<std::string> selected;
  std::map<std::string, Value> checks;
  std::vector<std::string> errors;
  std::vector<std::string> ran;  // markers the scripts left, in order
  std::string failure = "";      // the run's error; empty when it succeeds
};

void PrintTo(const RunCase& c, std::ostream* os) {
  *os << c.name;
}

class RunTasksTest : public ::testing::TestWithParam<RunCase> {};

// Every script appends its code to a log, so the test sees what ran in which
// order.
std::string Mark(const std::string& code, const std::string& rest) {
  // The mark is written before `rest` runs, so a script that fails or is killed still shows up in
  // the log. A task whose script is blank leaves none.
  return Script("echo " + code + " >> \"$TW_RUN_LOG\"; ",
                "Add-Content -Path $env:TW_RUN_LOG -Value " + code + "; ") +
         rest;
}

// The log holding `codes`, one line each, as the shell wrote them.
std::string RunLog(const std::vector<std::string>& codes) {
  // Join puts line ends between the codes only, so the last line needs its own. No codes means an
  // empty text, not a lone line end.
  return codes.empty() ? "" : Join(codes, ScriptLineEnd()) + ScriptLineEnd();
}

TEST_P(RunTasksTest, RunsTheSessionTasks) {
  const auto& c = GetParam();
  TempDir dir;
  // Set before the run because the scripts inherit the environment of this process.
  ScopedEnv log("TW_RUN_LOG", dir.Join("log"));
  auto& service = LabService::Get();
  service.Reset({200, CheckersJSON("s 1", c.tasks)});
  auto api = client::Client::New(service.url(), false);
  ASSERT_TRUE(api.has_value()) << api.error().message();

  // The session ID holds a space and a slash to check the escaping: "s 1/x" must reach the service
  // as "s%201%2Fx", a single path segment.
  auto got = runRemoteTaskChecks(Context::WithDeadlineIn(milliseconds(60000)), *api, "s 1/x",
                                 "lab-tok", c.selected);

  // Checked ahead of the failure branch, so cases that end in an error still prove which scripts
  // ran. Where no script ran there is no log, and the comparison relies on ReadWholeFile giving an
  // empty string for it.
  std::string ran = testing::ReadWholeFile(dir.Join("log"));
  EXPECT_EQ(ran, RunLog(c.ran));
  auto requests = service.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/labs/s%201%2Fx/checker?os=" + std::string(platform::kRuntimeOS));
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer lab-tok");
  if (!c.failure.empty()) {
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.failure);
    return;
  }
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->Checks, c.checks);
  EXPECT_EQ(got->Errors, c.errors);
  EXPECT_TRUE(testing::IsTimestamp(got->Timestamp)) << got->Timestamp;
}

Value T() {
  return Value::Bool(true);
}
Value F() {
  return Value::Bool(false);
}

// For duplicate codes each task runs and the last result stands, but earlier errors stay: A ends
// as passed with "A: first" still listed. Requested codes are trimmed, blanks dropped and repeats
// merged, and tasks run in service order, so " C ", "C", "A" runs A, then C. Codes from the
// service are matched as they are: " D " does not satisfy "D", nor "e" "E". With a limit of 0 or
// -5 taken literally, the 200 ms sleeps would time out.
INSTANTIATE_TEST_SUITE_P(
    Sessions, RunTasksTest,
    ::testing::Values(
        RunCase{"EveryTaskInServiceOrder",
                {Task("T2", Mark("T2", PassingScript())),
                 Task("T1", Mark("T1", Script("echo nope; exit 1", "Write-Output nope; exit 1"))),
                 Task("T3", "  "), Task("T0", Mark("T0", PassingScript()))},
                {},
                {{"T0", T()}, {"T1", F()}, {"T2", T()}, {"T3", F()}},
                {"T1: nope", "T3: empty script"},
                {"T2", "T1", "T0"}},
        RunCase{"NoTasks", {}, {}, {}, {}, {}},
        RunCase{"DuplicateCodesLaterWins",
                {Task("A", Mark("A", Script("echo first; exit 1", "Write-Output first; exit 1"))),
                 Task("A", Mark("A", PassingScript())), Task("B", Mark("B", PassingScript())),
                 Task("B", Mark("B", "exit 3"))},
                {},
                {{"A", T()}, {"B", F()}},
                {"A: first", "B: script failed"},
                {"A", "A", "B", "B"}},
        RunCase{"SelectedCodesTrimmedAndMerged",
                {Task("A", Mark("A", PassingScript())), Task("B", Mark("B", PassingScript())),
                 Task("C", Mark("C", PassingScript()))},
                {" C ", "", "  ", "C", "A"},
                {{"A", T()}, {"C", T()}},
                {},
                {"A", "C"}},
        RunCase{"MissingCodesSortedAfterTheOthersRan",
                {Task("A", Mark("A", PassingScript())), Task(" D ", Mark("D", PassingScript())),
                 Task("e", Mark("e", PassingScript()))},
                {"e", "D", "A", "C", "E"},
                {},
                {},
                {"A", "e"},
                "requested task code(s) not found: C, D, E"},
        RunCase{"NoTasksButCodesRequested",
                {},
                {"b", "a"},
                {},
                {},
                {},
                "requested task code(s) not found: a, b"},
        RunCase{"NonPositiveLimitMeansThirtySeconds",
                {Task("Z", Mark("Z", Script("sleep 0.2", "Start-Sleep -Milliseconds 200")), 0),
                 Task("N", Mark("N", Script("sleep 0.2", "Start-Sleep -Milliseconds 200")), -5)},
                {},
                {{"N", T()}, {"Z", T()}},
                {},
                {"Z", "N"}}),
    [](const auto& p) { return p.param.name; });

TEST(RunTasks, FetchFailureIsReturnedAndNothingRuns) {
  TempDir dir;
  ScopedEnv log("TW_RUN_LOG", dir.Join("log"));
  auto& service = LabService::Get();
  service.Reset({404, R"({"error":{"code":"not_found","message":"no such session"}})"});
  auto api = client::Client::New(service.url(), false);
  ASSERT_TRUE(api.has_value());
  auto got =
      runRemoteTaskChecks(Context::WithDeadlineIn(milliseconds(10000)), *api, "s", "tok", {"A"});
  ASSERT_FALSE(got.has_value());
  // The status is read from the typed APIError found in the returned error, so the run must pass
  // the client's error on in a form that FindAPIError can still recognise.
  const client::APIError* api_err = client::FindAPIError(got.error());
  ASSERT_NE(api_err, nullptr) << got.error().message();
  EXPECT_EQ(api_err->StatusCode, 404);
  // The script log is created by the first mark, so its absence means that no task script ran.
  EXPECT_FALSE(dir.Exists("log"));
}

// A finishes, then B sleeps until the one-second deadline and is stopped. C and D are still
// recorded as failed with "timeout", yet leave no mark, because they are not started. The run as a
// whole returns a result, unlike one with unknown codes, which returns an error.
TEST(RunTasks, OverallDeadlineTimesOutTheRestWithoutStartingThem) {
  TempDir dir;
  ScopedEnv log("TW_RUN_LOG", dir.Join("log"));
  auto& service = LabService::Get();
  service.Reset(
      {200, CheckersJSON("s", {Task("A", Mark("A", PassingScript())),
                               Task("B", Mark("B", Script("sleep 30", "Start-Sleep -Seconds 30"))),
                               Task("C", Mark("C", PassingScript())),
                               Task("D", Mark("D", PassingScript()))})});
  auto api = client::Client::New(service.url(), false);
  ASSERT_TRUE(api.has_value());
  auto start = Clock::now();
  auto got = runRemoteTaskChecks(Context::WithDeadlineIn(milliseconds(1000)), *api, "s", "tok", {});
  // Far below B's 30-second sleep, with two seconds to spare for starting shells and stopping B.
  EXPECT_LT(Since(start), milliseconds(3000));
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->Checks,
            (std::map<std::string, Value>{{"A", T()}, {"B", F()}, {"C", F()}, {"D", F()}}));
  EXPECT_EQ(got->Errors, (std::vector<std::string>{"B: timeout", "C: timeout", "D: timeout"}));
  EXPECT_EQ(testing::ReadWholeFile(dir.Join("log")), RunLog({"A", "B"}));
}

}  // namespace
}  // namespace tarnwick::app
