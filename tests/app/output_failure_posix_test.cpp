// A report that cannot be written is a failure, and a reader that stopped
// reading ends the command quietly, with its own exit code: the built
// program with its standard output on a full device or on a pipe that nobody
// reads any more.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "lab_env.h"

extern char** environ;

namespace tarnwick::app {
namespace {

using testing::Answer;
using testing::CheckersJSON;
using testing::LabMachine;
using testing::LabService;
using testing::Task;

enum class Sink {
  kFullDevice,  // /dev/full: every write fails with ENOSPC
  kClosedPipe,  // a pipe whose reading end is closed: EPIPE
};

struct Ended {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string err;
};

// Runs the built program with standard output on `sink` and standard error
// on a pipe that is read to its end.
Ended RunWithStdout(Sink sink, const std::vector<std::string>& args,
                    const testing::EnvChanges& env) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    if (!env.contains(kv.substr(0, kv.find('=')))) {
      env_strings.push_back(kv);
    }
  }
  for (const auto& [k, v] : env) {
    if (v) {
      env_strings.push_back(k + "=" + *v);
    }
  }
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

  int err_pipe[2];
  int out_pipe[2];
  EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
  ::close(out_pipe[0]);  // nobody will read what goes in
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (sink == Sink::kFullDevice) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/full", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  }
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  Ended ended;
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    ::close(err_pipe[0]);
    return ended;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(err_pipe[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    ended.err.append(buf, static_cast<std::size_t>(n));
  }
  ::close(err_pipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    ended.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    ended.signal = WTERMSIG(status);
  }
  return ended;
}

constexpr std::string_view kFull = "write standard output: No space left on device\n";

struct Case {
  std::string name;
  std::vector<std::string> args;  // after the global options
  Sink sink;
  Answer check_answer;  // what the service says to the posted results
  int want_code;
  std::string want_err;
  bool want_submitted;  // the results reached the service
};

TEST(OutputFailureTest, UnwrittenOutputFailsAndAClosedReaderEndsQuietly) {
  const Answer progress{200, R"({"lab_session_id":"s-1","progress_percent":50,"status":"active"})"};
  const Answer refused{500, R"({"error":{"code":"internal","message":"boom"}})"};
  const std::string api_error = "api error (500): internal\n";
  const std::vector<Case> cases = {
      {"json on a full disk",
       {"check", "--json", "--sync=false"},
       Sink::kFullDevice,
       progress,
       1,
       std::string(kFull),
       false},
      {"report on a full disk",
       {"check", "--sync=false"},
       Sink::kFullDevice,
       progress,
       1,
       std::string(kFull),
       false},
      // The sync still runs: the output failing does not undo the check.
      {"synced json on a full disk",
       {"check", "--json"},
       Sink::kFullDevice,
       progress,
       1,
       std::string(kFull),
       true},
      // A failure of its own keeps its code; the output failure is said too.
      {"refused sync on a full disk",
       {"check"},
       Sink::kFullDevice,
       refused,
       1,
       api_error + std::string(kFull),
       false},
      {"version on a full disk",
       {"version"},
       Sink::kFullDevice,
       progress,
       1,
       std::string(kFull),
       false},
      // The reader wanted no more: nothing is said, and the command's own
      // code stands.
      {"json to a closed pipe",
       {"check", "--json", "--sync=false"},
       Sink::kClosedPipe,
       progress,
       0,
       "",
       false},
      {"synced report to a closed pipe", {"check"}, Sink::kClosedPipe, progress, 0, "", true},
      {"refused sync to a closed pipe", {"check"}, Sink::kClosedPipe, refused, 1, api_error, false},
      {"version to a closed pipe", {"version"}, Sink::kClosedPipe, progress, 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LabMachine machine;
    machine.Prepare(LabMachine::Setup::kReady);
    LabService::Get().Reset({200, CheckersJSON("s-1", {Task("t1", "true")})}, c.check_answer,
                            progress);
    std::vector<std::string> args = {"--api-url", LabService::Get().url()};
    args.insert(args.end(), c.args.begin(), c.args.end());

    Ended ended = RunWithStdout(c.sink, args, machine.ChildEnv());

    EXPECT_EQ(ended.signal, 0);
    EXPECT_EQ(ended.exit_code, c.want_code);
    EXPECT_EQ(ended.err, c.want_err);
    bool submitted = false;
    for (const auto& r : LabService::Get().Requests()) {
      submitted = submitted || r.target.ends_with("/submit");
    }
    EXPECT_EQ(submitted, c.want_submitted);
  }
}

}  // namespace
}  // namespace tarnwick::app
