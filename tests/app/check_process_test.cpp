// The check and submit commands run as the built program: exit codes, the
// error line on standard error, and no check process left behind when the
// program is interrupted.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "lab_env.h"
#include "platform/env.h"

extern char** environ;

namespace tarnwick::app {
namespace {

using std::chrono::milliseconds;
using testing::Answer;
using testing::CheckersJSON;
using testing::LabMachine;
using testing::LabService;
using testing::RunTarnwick;
using testing::Task;
using Setup = LabMachine::Setup;

const Answer kCheckOK{200, R"({"lab_session_id":"s-1","progress_percent":50,"status":"active"})"};
const Answer kFinalOK{200, R"({"lab_session_id":"s-1","progress_percent":100,"status":"done"})"};
const Answer kServerError{500, R"({"error":{"code":"internal","message":"boom"}})"};

struct ProgramCase {
  std::string name;
  std::vector<std::string> args;  // after "--api-url URL"; "{dir}" is the temporary directory
  int code;
  std::string out;  // "{ts}" stands for the run's timestamp
  std::string err;
  Answer check = kCheckOK;
  Answer final_answer = kFinalOK;
};

void PrintTo(const ProgramCase& c, std::ostream* os) {
  *os << c.name;
}

class ProgramTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramTest, WritesStreamsAndExitCode) {
  const auto& c = GetParam();
  LabMachine machine;
  machine.Prepare(Setup::kReady);
  machine.dir.WriteFile("result.json", R"({"checks":{"A":true,"B":"PASS"}})");
  auto& service = LabService::Get();
  service.Reset({200, CheckersJSON("s-1", {Task("A", "true"), Task("B", "echo B broke; false")})},
                c.check, c.final_answer);
  std::vector<std::string> args = {"--api-url", service.url()};
  for (const auto& a : c.args) {
    args.push_back(testing::ReplaceAll(a, "{dir}", machine.dir.path()));
  }

  auto r = RunTarnwick(args, {machine.ChildEnv(), "", milliseconds(60000)});

  EXPECT_EQ(r.exit_code, c.code);
  EXPECT_EQ(testing::MaskTimestamps(r.out), c.out);
  EXPECT_EQ(r.err, c.err);
}

const std::string kReport =
    "Check result\n"
    "Timestamp: {ts}\n"
    "Checks:\n"
    "- A: PASS\n"
    "- B: FAIL\n"
    "Summary: 1/2 passed\n"
    "Errors:\n"
    "- B: B broke\n";
const std::string kSubmitReport =
    "Submit result\n"
    "Session ID: s-1\n"
    "Check: 50% (active)\n"
    "Final: 100% (done)\n";

INSTANTIATE_TEST_SUITE_P(
    Commands, ProgramTest,
    ::testing::Values(
        ProgramCase{"CheckAndSync", {"check"}, 0, kReport + kSubmitReport, ""},
        ProgramCase{"CheckJSONNoSync",
                    {"check", "--json", "--sync=false"},
                    0,
                    R"({"checks":{"A":true,"B":false},"timestamp":"{ts}","errors":["B: B broke"]})"
                    "\n",
                    ""},
        ProgramCase{"CheckMissingTask",
                    {"check", "--task", "Z"},
                    3,
                    "",
                    "requested task code(s) not found: Z\n"},
        ProgramCase{
            "CheckSyncFails", {"check"}, 1, kReport, "api error (500): internal\n", kServerError},
        ProgramCase{
            "SubmitFromFile", {"submit", "--from", "{dir}/result.json"}, 0, kSubmitReport, ""},
        ProgramCase{"SubmitFinalFails",
                    {"submit", "--json", "--from", "{dir}/result.json"},
                    1,
                    "",
                    "api error (500): internal\n",
                    kCheckOK,
                    kServerError}),
    [](const auto& p) { return p.param.name; });

// Starts the built program with HOME changed and returns its pid. Standard
// output goes to `out_path`, or nowhere when it is empty. The program leads a
// process group of its own, as a shell's job does.
pid_t StartTarnwick(const std::vector<std::string>& args, const std::string& home,
                    const std::string& mark, const std::string& out_path = "") {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    if (kv.rfind("HOME=", 0) != 0 && kv.rfind("LAB_SESSION_TOKEN=", 0) != 0) {
      env_strings.push_back(kv);
    }
  }
  env_strings.push_back("HOME=" + home);
  env_strings.push_back("TW_MARK=" + mark);
  std::vector<char*> envp;
  for (auto& s : env_strings) {
    envp.push_back(s.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{testing::TarnwickBinary()};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) {
    argv.push_back(s.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out_path.empty()) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

template <class F>
bool WaitFor(F done, milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

class InterruptTest : public ::testing::TestWithParam<int> {};

// The script runs in a process group of its own, out of reach of a Ctrl-C at
// the terminal; the program must take it down before it goes itself. Killed
// with SIGKILL, the program runs no code of its own any more: the script and
// what it started go all the same (on Linux).
TEST_P(InterruptTest, LeavesNoCheckProcessBehind) {
  const int sig = GetParam();
  const std::string needle = "sleep 987." + std::to_string(sig) + std::to_string(::getpid());
  // One more that leaves the script's process group and session.
  const std::string escaped = "sleep 986." + std::to_string(sig) + std::to_string(::getpid());
  LabMachine machine;
  machine.Prepare(Setup::kReady);
  std::string mark = machine.dir.Join("started");
  auto& service = LabService::Get();
  service.Reset(
      {200, CheckersJSON(
                "s-1",
                {Task("A", needle + " & setsid " + escaped + " & touch \"$TW_MARK\"; wait", 60)})});
  // SIGQUIT would leave a core file otherwise.
  struct rlimit no_core {};
  ::setrlimit(RLIMIT_CORE, &no_core);

  pid_t pid = StartTarnwick({"--api-url", service.url(), "check"}, machine.dir.Join("home"), mark);
  ASSERT_GT(pid, 0);
  bool started = WaitFor([&] { return machine.dir.Exists("started"); }, milliseconds(20000));
  // SIGKILL goes to the program's whole group, as `kill -9 %1` in a shell
  // does: whatever watches the script for the program must not be in it.
  ::kill(sig == SIGKILL ? -pid : pid, sig);
  int status = 0;
  bool ended =
      WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, milliseconds(10000));
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }

  ASSERT_TRUE(started) << "the check script never ran";
  ASSERT_TRUE(ended) << "the program did not end on the signal";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
  EXPECT_TRUE(WaitFor([&] { return !testing::ProcessWithArgsRunning(needle); }, milliseconds(2000)))
      << "left running: " << needle;
  EXPECT_TRUE(
      WaitFor([&] { return !testing::ProcessWithArgsRunning(escaped); }, milliseconds(2000)))
      << "left running: " << escaped;
}

// SIGKILL only where the script is tied to the program's life (Linux).
const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT,
#ifdef __linux__
                              SIGKILL
#endif
};

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest, ::testing::ValuesIn(kEndingSignals),
                         [](const auto& p) {
                           switch (p.param) {
                             case SIGINT:
                               return "SIGINT";
                             case SIGTERM:
                               return "SIGTERM";
                             case SIGHUP:
                               return "SIGHUP";
                             case SIGKILL:
                               return "SIGKILL";
                             default:
                               return "SIGQUIT";
                           }
                         });

// A script that prints without end costs the program no memory beyond the
// kept head and tail; the report shows both and how much was left out.
TEST(CheckOutput, HugeScriptOutputKeepsMemoryFlat) {
  constexpr long kPrinted = 200000000;
  LabMachine machine;
  machine.Prepare(Setup::kReady);
  auto& service = LabService::Get();
  service.Reset(
      {200, CheckersJSON("s-1", {Task("A",
                                      "printf HEAD-; head -c " + std::to_string(kPrinted) +
                                          " /dev/zero | tr '\\0' a; printf -- -TAIL; "
                                          "exit 1",
                                      120)})});
  std::string out_path = machine.dir.Join("report.txt");
  pid_t pid = StartTarnwick({"--api-url", service.url(), "check", "--sync=false"},
                            machine.dir.Join("home"), machine.dir.Join("unused"), out_path);
  ASSERT_GT(pid, 0);
  int status = 0;
  struct rusage usage {};
  pid_t got;
  while ((got = ::wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR) {
  }
  ASSERT_EQ(got, pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // ru_maxrss is in KiB.
  EXPECT_LT(usage.ru_maxrss, 64L * 1024) << "peak RSS " << usage.ru_maxrss << " KiB";

  const std::size_t kKeep = 64 * 1024;
  std::string error_line = "- A: HEAD-" + std::string(kKeep - 5, 'a') + "\n[... " +
                           std::to_string(kPrinted + 10 - 2 * kKeep) + " bytes left out ...]\n" +
                           std::string(kKeep - 5, 'a') + "-TAIL\n";
  std::string report = testing::MaskTimestamps(machine.dir.ReadFile("report.txt"));
  EXPECT_EQ(report,
            "Check result\nTimestamp: {ts}\nChecks:\n- A: FAIL\nSummary: 0/1 passed\n"
            "Errors:\n" +
                error_line)
      << report.size();
}

}  // namespace
}  // namespace tarnwick::app
