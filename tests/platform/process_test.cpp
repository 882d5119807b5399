/*
 * Runs real shell scripts through RunCaptured and checks the CapturedRun it returns: whether the
 * program started, its exit code, its output and whether time ran out. Scripts that leave
 * processes behind either print the child's pid or give the child an argument holding this test's
 * pid, so that ps can show afterwards whether it is gone. Time bounds around the call show that a
 * run ends neither too early nor much too late.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "support/run_binary.h"

namespace tarnwick::platform {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// True while a process with this pid runs (a zombie counts as gone).
bool ProcessRunning(const std::string& pid) {
  // The "=" after stat drops the header, so empty output means that no such process exists. The
  // pid goes into the shell command as it is; callers first check that PrintedPid did not return
  // "".
  auto r = testing::RunProgram("/bin/sh", {"-c", "ps -o stat= -p " + pid});
  std::string stat(TrimSpace(r.out));
  return !stat.empty() && stat[0] != 'Z';
}

// The pid a script printed, or "" when the output is not one number.
std::string PrintedPid(const std::string& output) {
  std::string pid(TrimSpace(output));
  bool digits = !pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos;
  return digits ? pid : std::string();
}

// Rounds down to whole milliseconds: 399.9 ms counts as 399 and fails a lower bound of 400.
milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// An exit_code of -1 stands both for a program that did not start and for one killed by a signal;
// started tells the two apart.
struct OutcomeCase {
  std::string name;
  std::vector<std::string> argv;
  bool started;
  int exit_code;
  std::string output;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in messages about the
// parameter instead of its raw bytes.
void PrintTo(const OutcomeCase& c, std::ostream* os) {
  *os << c.name;
}

class RunCapturedOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(RunCapturedOutcome, ReportsExitAndInterleavedOutput) {
  const auto& c = GetParam();
  ::setenv("TW_PROCESS_TEST_VALUE", "inherited value", 1);
  // The environment is set before this call because the child gets it when it starts. The 20
  // seconds are only a ceiling that keeps a hanging script from blocking the suite.
  CapturedRun run = RunCaptured(c.argv, Context::WithDeadlineIn(milliseconds(20000)));
  EXPECT_EQ(run.started, c.started);
  EXPECT_EQ(run.exit_code, c.exit_code);
  EXPECT_EQ(run.output, c.output);
  EXPECT_FALSE(run.timed_out);
}

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits. In StdinIsEmpty, cat returns at once only if its input is at its end.
INSTANTIATE_TEST_SUITE_P(
    Scripts, RunCapturedOutcome,
    ::testing::Values(
        OutcomeCase{"Passes", {"bash", "-c", "echo hi"}, true, 0, "hi\n"},
        OutcomeCase{"BothStreamsInOrderWritten",
                    {"bash", "-c", "echo one; echo two >&2; echo three; echo four >&2; exit 3"},
                    true,
                    3,
                    "one\ntwo\nthree\nfour\n"},
        OutcomeCase{"StdinIsEmpty", {"bash", "-c", "cat; echo read-done"}, true, 0, "read-done\n"},
        OutcomeCase{"InheritsEnvironment",
                    {"bash", "-c", "printf '%s' \"$TW_PROCESS_TEST_VALUE\""},
                    true,
                    0,
                    "inherited value"},
        OutcomeCase{"KilledBySignalIsNotSuccess", {"bash", "-c", "kill -9 $$"}, true, -1, ""},
        OutcomeCase{"ProgramNotOnPath", {"tw-no-such-program-here"}, false, -1, ""},
        OutcomeCase{"EmptyArgv", {}, false, -1, ""}),
    [](const auto& p) { return p.param.name; });

// Output is read to its end, so the script never blocks on a full pipe, but
// only its first and last 64 KiB are kept.
TEST(RunCaptured, KeepsHeadAndTailOfLargeOutput) {
  // The script writes 5 + 3000000 + 6 = 3000011 bytes; the last 6 are "-TAIL" and its newline.
  CapturedRun run = RunCaptured(
      {"bash", "-c", "printf 'HEAD-'; head -c 3000000 /dev/zero | tr '\\0' a; echo -TAIL; exit 3"},
      Context::WithDeadlineIn(milliseconds(20000)));
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_FALSE(run.timed_out);
  const std::size_t kKeep = 64 * 1024;
  // The markers count towards the 65536 bytes kept at each end: 5 + 65531 here and 65530 + 6 in
  // the tail. That leaves out 3000011 - 131072 = 2868939 bytes.
  std::string head = "HEAD-" + std::string(kKeep - 5, 'a');
  std::string tail = std::string(kKeep - 6, 'a') + "-TAIL\n";
  EXPECT_EQ(run.output, head + "\n[... " + std::to_string(3000011 - 2 * kKeep) +
                            " bytes left out ...]\n" + tail);

  // Limits of exactly the markers' lengths put both cuts on their edges, so the gap is precisely
  // the 1000000 zero bytes.
  CaptureOptions small;
  small.keep_head = 5;
  small.keep_tail = 6;
  run = RunCaptured({"bash", "-c", "printf 'HEAD-'; head -c 1000000 /dev/zero; echo -TAIL"},
                    Context::WithDeadlineIn(milliseconds(20000)), small);
  EXPECT_EQ(run.output, "HEAD-\n[... 1000000 bytes left out ...]\n-TAIL\n");
}

TEST(RunCaptured, WaitsForMainProcessAfterItClosesItsOutput) {
  // Both streams close about 0.3 seconds before the exit, so the end of the output must not be
  // taken for the end of the process, or status 4 would be lost.
  CapturedRun run = RunCaptured({"bash", "-c", "exec >&- 2>&-; sleep 0.3; exit 4"},
                                Context::WithDeadlineIn(milliseconds(20000)));
  EXPECT_TRUE(run.started);
  EXPECT_EQ(run.exit_code, 4);
  EXPECT_FALSE(run.timed_out);
}

TEST(RunCaptured, DoesNotStartWhenContextIsDone) {
  // Cancelled before the call, so nothing may run; timed_out reports a cancelled context as well
  // as a passed deadline.
  auto ctx = Context::Background();
  ctx.Cancel();
  CapturedRun run = RunCaptured({"bash", "-c", "echo ran"}, ctx);
  EXPECT_FALSE(run.started);
  EXPECT_TRUE(run.timed_out);
  EXPECT_EQ(run.output, "");
}

TEST(RunCaptured, KillsTheWholeGroupAtTheDeadline) {
  auto start = Clock::now();
  // The pid is printed before the foreground sleep, so it is in the output when the deadline cuts
  // the script off.
  CapturedRun run = RunCaptured({"bash", "-c", "sleep 600 & echo $!; sleep 600; echo never"},
                                Context::WithDeadlineIn(milliseconds(400)));
  auto took = Since(start);
  EXPECT_TRUE(run.started);
  EXPECT_TRUE(run.timed_out);
  EXPECT_EQ(run.exit_code, -1);
  EXPECT_GE(took, milliseconds(400));
  EXPECT_LT(took, milliseconds(2000));
  std::string sleeper = PrintedPid(run.output);
  ASSERT_NE(sleeper, "") << run.output;
  EXPECT_FALSE(ProcessRunning(sleeper));
}

TEST(RunCaptured, StopsWhenContextIsCancelled) {
  auto ctx = Context::Background();
  // The lambda holds a copy of ctx, and cancelling that copy must reach the run: copies share
  // their cancelled state. Background sets no deadline here, so the cancel is what ends the run
  // early.
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(milliseconds(200));
    ctx.Cancel();
  });
  auto start = Clock::now();
  CapturedRun run = RunCaptured({"bash", "-c", "sleep 600"}, ctx);
  canceller.join();
  EXPECT_TRUE(run.timed_out);
  EXPECT_LT(Since(start), milliseconds(2000));
}

// Whichever of linger and deadline comes first ends the wait for the leftover, and timed_out tells
// which it was. The script's own exit code is 0 either way.
struct LeftoverCase {
  std::string name;
  milliseconds deadline;
  milliseconds linger;
  bool timed_out;
  milliseconds at_least;
  milliseconds at_most;
};

void PrintTo(const LeftoverCase& c, std::ostream* os) {
  *os << c.name;
}

class RunCapturedLeftovers : public ::testing::TestWithParam<LeftoverCase> {};

// A script that leaves a process behind which holds the output open must not
// hold up the run, and the leftover is killed.
TEST_P(RunCapturedLeftovers, EndsAfterLingerOrDeadlineAndKillsLeftovers) {
  const auto& c = GetParam();
  auto start = Clock::now();
  // The background sleep inherits the output pipe and keeps it open after bash has exited.
  CapturedRun run = RunCaptured({"bash", "-c", "sleep 600 & echo $!; exit 0"},
                                Context::WithDeadlineIn(c.deadline), CaptureOptions{c.linger});
  auto took = Since(start);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.timed_out, c.timed_out);
  EXPECT_GE(took, c.at_least);
  EXPECT_LT(took, c.at_most);
  std::string sleeper = PrintedPid(run.output);
  ASSERT_NE(sleeper, "") << run.output;
  EXPECT_FALSE(ProcessRunning(sleeper));
}

// In the first case the 300 ms linger ends long before the deadline. In the second the deadline at
// 400 ms cuts a 5000 ms linger short, so the run counts as timed out although bash exited with 0.
INSTANTIATE_TEST_SUITE_P(
    Background, RunCapturedLeftovers,
    ::testing::Values(LeftoverCase{"LingerEndsFirst", milliseconds(20000), milliseconds(300), false,
                                   milliseconds(300), milliseconds(1500)},
                      LeftoverCase{"DeadlineEndsFirst", milliseconds(400), milliseconds(5000), true,
                                   milliseconds(400), milliseconds(2000)}),
    [](const auto& p) { return p.param.name; });

TEST(RunCaptured, KillsWhatTheScriptLeftEvenWhenOutputIsClosed) {
  // The sleep does not hold the pipe, so the output ends with bash and there is nothing to linger
  // for; the leftover must be killed all the same.
  CapturedRun run = RunCaptured({"bash", "-c", "sleep 600 >/dev/null 2>&1 & echo $!"},
                                Context::WithDeadlineIn(milliseconds(20000)));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_FALSE(run.timed_out);
  std::string sleeper = PrintedPid(run.output);
  ASSERT_NE(sleeper, "") << run.output;
  EXPECT_FALSE(ProcessRunning(sleeper));
}

// True while a process whose command line holds `needle` runs (zombies do
// not count).
bool ProcessWithArgsRunning(const std::string& needle) {
  auto r = testing::RunProgram("/bin/sh", {"-c", "ps -eo stat=,args="});
  for (std::string_view line : Split(r.out, '\n')) {
    line = TrimSpace(line);
    // The state comes first on the line, so its first letter is line[0]. The listing's own command
    // line is skipped.
    if (!line.empty() && line[0] != 'Z' && line.find(needle) != std::string_view::npos &&
        line.find("ps -eo") == std::string_view::npos) {
      return true;
    }
  }
  return false;
}

struct EscapeCase {
  std::string name;
  std::string script;  // "{n}" stands for a number unique to this run
  milliseconds deadline;
  bool timed_out;
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
  *os << c.name;
}

class RunCapturedEscapes : public ::testing::TestWithParam<EscapeCase> {};

// A process that leaves the script's process group, or its session, is still
// found and killed once the script is over.
TEST_P(RunCapturedEscapes, NothingOutlivesTheScript) {
  const auto& c = GetParam();
  // The pid becomes the fraction of the sleep time: with pid 4242, "sleep 603.{n}" turns into
  // "sleep 603.4242", which is still a valid duration and can be found in the ps listing.
  std::string n = std::to_string(::getpid());
  std::string script = c.script;
  // Searching from the start again ends, because the digits put in cannot form another "{n}".
  for (auto at = script.find("{n}"); at != std::string::npos; at = script.find("{n}")) {
    script.replace(at, 3, n);
  }
  auto start = Clock::now();
  CapturedRun run = RunCaptured({"bash", "-c", script}, Context::WithDeadlineIn(c.deadline),
                                CaptureOptions{milliseconds(300)});
  EXPECT_TRUE(run.started);
  EXPECT_EQ(run.timed_out, c.timed_out);
  EXPECT_LT(Since(start), c.deadline + milliseconds(3000));
  // Each case looks for the sleeps of all cases, so one left by an earlier case in this process is
  // noticed too.
  for (const char* leftover : {"sleep 603.", "sleep 604.", "sleep 605.", "sleep 608."}) {
    EXPECT_FALSE(ProcessWithArgsRunning(leftover + n)) << leftover << n;
  }
}

// setsid takes the sleep out of the script's session and group, so a kill of that group alone
// would miss it. The short "sleep 0.2" gives the nested commands time to start before the script
// exits.
INSTANTIATE_TEST_SUITE_P(
    Scripts, RunCapturedEscapes,
    ::testing::Values(
        EscapeCase{"NewSession", "setsid sleep 603.{n} & echo started", milliseconds(20000), false},
        EscapeCase{"NohupNewSession",
                   "nohup setsid bash -c 'exec sleep 608.{n}' & sleep 0.2; exit 1",
                   milliseconds(20000), false},
        EscapeCase{"NewSessionOutputClosed", "setsid sleep 604.{n} >/dev/null 2>&1 & exit 0",
                   milliseconds(20000), false},
        EscapeCase{"NewGroupTwoLevelsDown",
                   "setsid bash -c 'setsid sleep 605.{n} & wait' & sleep 0.2; exit 0",
                   milliseconds(20000), false},
        EscapeCase{"NewSessionAtTheDeadline", "setsid sleep 603.{n} & sleep 600", milliseconds(500),
                   true}),
    [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace tarnwick::platform
