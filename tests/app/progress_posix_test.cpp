// The status line that `check` and `submit` keep on a terminal while the
// scripts run, and that nothing else ever sees.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/progress.h"
#include "base/terminal_text.h"
#include "lab_env.h"

extern char** environ;

namespace tarnwick::app {
namespace {

using std::chrono::seconds;
using testing::CheckersJSON;
using testing::LabMachine;
using testing::LabService;
using testing::Task;

TEST(ProgressTest, Line) {
  struct Case {
    std::string command;
    std::string task;
    std::size_t done, total;
    seconds elapsed;
    std::size_t columns;
    std::string want;
  };
  const std::string accented = std::string(28, 'a') + "\xc3\xa9\xc3\xa9";  // 28 + 2 × 2 bytes
  const std::string kanji = "\xe6\xbc\xa2\xe5\xad\x97\xe6\xbc\xa2\xe5\xad\x97";  // 4 × 2 columns
  const std::vector<Case> cases = {
      {"check", "file-exists", 0, 4, seconds(0), 80, "check: 0/4 done, running file-exists, 0:00"},
      {"submit", "B", 3, 4, seconds(75), 80, "submit: 3/4 done, running B, 1:15"},
      // Control characters from the service show as escapes; a line feed
      // would break the line that redraws itself.
      {"check", "bad\x1b[2Jcode\n", 1, 2, seconds(9), 80,
       "check: 1/2 done, running bad\\x1b[2Jcode , 0:09"},
      {"check", "c1\xc2\x9bx\r", 1, 2, seconds(9), 80,
       "check: 1/2 done, running c1\\u009bx\\x0d, 0:09"},
      {"check", std::string(40, 'x'), 0, 1, seconds(1), 200,
       "check: 0/1 done, running " + std::string(29, 'x') + "..., 0:01"},
      // Cut by columns, on a whole character.
      {"check", accented + "tail", 0, 1, seconds(1), 80,
       "check: 0/1 done, running " + std::string(28, 'a') + "\xc3\xa9..., 0:01"},
      // Never as wide as the terminal: the task code gives way first, then
      // the long form, then whatever does not fit.
      {"check", "file-exists", 0, 4, seconds(0), 43, "check: 0/4 done, running file-exists, 0:00"},
      {"check", "file-exists", 0, 4, seconds(0), 42, "check: 0/4 done, running file-ex..., 0:00"},
      {"check", "slow-task", 0, 2, seconds(7), 20, "check 0/2 s... 0:07"},
      {"check", "slow-task", 0, 2, seconds(7), 12, "check 0/2 s"},
      {"check", kanji, 0, 2, seconds(7), 22, "check 0/2 \xe6\xbc\xa2... 0:07"},
      {"check", "t", 0, 2, seconds(7), 1, ""},
  };
  for (const auto& c : cases) {
    std::string line = TerminalProgress::Line(c.command, RunProgress{c.task, c.done, c.total},
                                              c.elapsed, c.columns);
    EXPECT_EQ(line, c.want) << c.want;
    EXPECT_LT(DisplayColumns(line), c.columns) << c.want;
  }
}

TEST(ProgressTest, SilentOnAnyOtherWriter) {
  StringWriter err;
  {
    TerminalProgress progress("check", err);
    EXPECT_FALSE(progress.enabled());
    EXPECT_FALSE(progress.callback());
  }
  EXPECT_EQ(err.str(), "");
}

struct Streams {
  int exit_code = -1;
  int signal = 0;  // the signal that ended the program, or 0
  std::string out;
  std::string err;
};

// What happens to the terminal and the program while it runs.
struct TerminalSteps {
  unsigned short columns = 0;    // the window's width at the start; 0 leaves it unset
  unsigned short resize_to = 0;  // the width once the first line is drawn; 0: no resize
  int signal = 0;                // sent to the program once the first line is drawn
};

// Runs the built program with standard output on a pipe and standard error on
// a pseudo-terminal (in raw mode, so bytes arrive as written) or, with
// `terminal` false, on a pipe too.
Streams RunWithStderr(bool terminal, const std::vector<std::string>& args,
                      const std::map<std::string, std::optional<std::string>>& env,
                      TerminalSteps steps = {}) {
  int errRead = -1;
  int errWrite = -1;
  if (terminal) {
    EXPECT_EQ(::openpty(&errRead, &errWrite, nullptr, nullptr, nullptr), 0);
    termios t{};
    ::tcgetattr(errWrite, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(errWrite, TCSANOW, &t);
    if (steps.columns != 0) {
      winsize ws{24, steps.columns, 0, 0};
      EXPECT_EQ(::ioctl(errWrite, TIOCSWINSZ, &ws), 0);
    }
  } else {
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    errRead = p[0];
    errWrite = p[1];
  }
  int outPipe[2];
  EXPECT_EQ(::pipe(outPipe), 0);

  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    if (!env.contains(kv.substr(0, kv.find('=')))) {
      envStrings.push_back(kv);
    }
  }
  for (const auto& [k, v] : env) {
    if (v) {
      envStrings.push_back(k + "=" + *v);
    }
  }
  std::vector<char*> envp;
  for (auto& s : envStrings) {
    envp.push_back(s.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> argvStrings{testing::TarnwickBinary()};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argvStrings) {
    argv.push_back(s.data());
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errWrite, 2);
  posix_spawn_file_actions_addclose(&fa, outPipe[0]);
  posix_spawn_file_actions_addclose(&fa, errRead);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(outPipe[1]);
  ::close(errWrite);
  Streams s;
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    ::close(outPipe[0]);
    ::close(errRead);
    return s;
  }

  // Both streams are read as they come; a terminal reports the end of its
  // other side as an error (EIO), a pipe as end of file.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errRead, POLLIN, 0}};
  std::string* into[2] = {&s.out, &s.err};
  auto until = std::chrono::steady_clock::now() + seconds(60);
  bool stepped = false;
  while ((fds[0].fd >= 0 || fds[1].fd >= 0) && std::chrono::steady_clock::now() < until) {
    if (!stepped && s.err.find("check") != std::string::npos) {
      stepped = true;
      if (steps.resize_to != 0) {
        winsize ws{24, steps.resize_to, 0, 0};
        EXPECT_EQ(::ioctl(errRead, TIOCSWINSZ, &ws), 0);
      }
      if (steps.signal != 0) {
        ::kill(pid, steps.signal);
      }
    }
    if (::poll(fds, 2, 1000) < 0) {
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) {
      ::close(f.fd);
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  s.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  s.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return s;
}

// The lines drawn on the terminal, in order, without the redraw bytes (the
// carriage returns and the blanks over a longer line). Matched by hand:
// std::regex trips a false warning of GCC 12 in sanitizer builds.
std::vector<std::string> DrawnLines(const std::string& err) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= err.size()) {
    std::size_t end = err.find('\r', start);
    if (end == std::string::npos) {
      end = err.size();
    }
    std::string piece = err.substr(start, end - start);
    piece.erase(piece.find_last_not_of(' ') + 1);
    if (piece.starts_with("check: ") || piece.starts_with("submit: ")) {
      lines.push_back(piece);
    }
    start = end + 1;
  }
  return lines;
}

// True when `line` is `prefix` followed by two digits of seconds from `lo`
// to `hi`.
bool EndsInSeconds(const std::string& line, std::string_view prefix, int lo, int hi) {
  if (!line.starts_with(prefix) || line.size() != prefix.size() + 2) {
    return false;
  }
  char tens = line[prefix.size()];
  char ones = line[prefix.size() + 1];
  if (tens < '0' || tens > '9' || ones < '0' || ones > '9') {
    return false;
  }
  int secs = (tens - '0') * 10 + (ones - '0');
  return secs >= lo && secs <= hi;
}

class ProgressProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.Prepare(LabMachine::Setup::kReady);
    // The first task runs long enough for the clock on the line to move.
    LabService::Get().Reset(
        {200, CheckersJSON("s-1", {Task("slow-task", "sleep 2.5"), Task("quick", "true")})},
        {200, R"({"lab_session_id":"s-1","progress_percent":50,"status":"active"})"},
        {200, R"({"lab_session_id":"s-1","progress_percent":100,"status":"done"})"});
  }
  std::map<std::string, std::optional<std::string>> Env(std::optional<std::string> term) const {
    return {{"HOME", machine.dir.Join("home")},
            {"LAB_SESSION_TOKEN", std::nullopt},
            {"TERM", std::move(term)}};
  }

  LabMachine machine;
};

TEST_F(ProgressProgramTest, CheckShowsProgressOnATerminalOnly) {
  const std::vector<std::string> args = {"--api-url", LabService::Get().url(), "check",
                                         "--sync=false"};
  Streams piped = RunWithStderr(false, args, Env("xterm"));
  Streams shown = RunWithStderr(true, args, Env("xterm"));
  Streams dumb = RunWithStderr(true, args, Env("dumb"));
  Streams noTerm = RunWithStderr(true, args, Env(std::nullopt));

  for (const Streams* s : {&piped, &shown, &dumb, &noTerm}) {
    EXPECT_EQ(s->exit_code, 0);
    EXPECT_EQ(testing::MaskTimestamps(s->out), testing::MaskTimestamps(piped.out));
  }
  EXPECT_NE(piped.out.find("- quick: PASS\n- slow-task: PASS\n"), std::string::npos) << piped.out;
  // A pipe and a dumb terminal get nothing at all.
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(dumb.err, "");

  for (const Streams* s : {&shown, &noTerm}) {
    std::vector<std::string> lines = DrawnLines(s->err);
    ASSERT_GE(lines.size(), 3u) << s->err;
    EXPECT_EQ(lines.front(), "check: 0/2 done, running slow-task, 0:00");
    EXPECT_TRUE(EndsInSeconds(lines.back(), "check: 1/2 done, running quick, 0:", 2, 59))
        << lines.back();
    // The clock moved while the slow task ran.
    EXPECT_TRUE(std::find_if(lines.begin(), lines.end(),
                             [](const std::string& l) {
                               return EndsInSeconds(l, "check: 0/2 done, running slow-task, 0:", 1,
                                                    9);
                             }) != lines.end())
        << s->err;
    // Every redraw starts at the line's start, no line is ever ended, and the
    // last bytes blank the line out and go back to its start.
    EXPECT_EQ(s->err.front(), '\r');
    EXPECT_EQ(s->err.find('\n'), std::string::npos);
    std::string blank(lines.back().size(), ' ');
    EXPECT_TRUE(s->err.ends_with("\r" + blank + "\r")) << s->err;
  }
}

TEST_F(ProgressProgramTest, SubmitShowsProgressAndErasesItBeforeItsError) {
  // A service that refuses the results: the error line follows the erased
  // status line.
  LabService::Get().Reset(
      {200, CheckersJSON("s-1", {Task("slow-task", "sleep 1"), Task("quick", "true")})},
      {500, R"({"error":{"code":"internal","message":"boom"}})"});
  const std::vector<std::string> args = {"--api-url", LabService::Get().url(), "submit"};
  Streams piped = RunWithStderr(false, args, Env("xterm"));
  Streams shown = RunWithStderr(true, args, Env("xterm"));

  EXPECT_EQ(piped.exit_code, 1);
  EXPECT_EQ(shown.exit_code, 1);
  EXPECT_EQ(piped.out, "");
  EXPECT_EQ(shown.out, "");
  EXPECT_EQ(piped.err, "api error (500): internal\n");
  std::vector<std::string> lines = DrawnLines(shown.err);
  ASSERT_FALSE(lines.empty()) << shown.err;
  EXPECT_EQ(lines.front(), "submit: 0/2 done, running slow-task, 0:00");
  std::string blank(lines.back().size(), ' ');
  EXPECT_TRUE(shown.err.ends_with("\r" + blank + "\r" + piped.err)) << shown.err;
}

// The pieces of the terminal output between carriage returns: each is what
// one stretch of the line holds.
std::vector<std::string> Pieces(const std::string& err) {
  std::vector<std::string> pieces;
  for (std::string_view piece : Split(err, '\r')) {
    pieces.emplace_back(piece);
  }
  return pieces;
}

TEST_F(ProgressProgramTest, LineNeverWrapsOnANarrowOrShrunkTerminal) {
  const std::vector<std::string> args = {"--api-url", LabService::Get().url(), "check",
                                         "--sync=false"};
  struct Case {
    std::string name;
    TerminalSteps steps;
  };
  const std::vector<Case> cases = {
      {"20 columns", {20, 0, 0}},
      {"80 columns, then 20", {80, 20, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Streams shown = RunWithStderr(true, args, Env("xterm"), c.steps);
    EXPECT_EQ(shown.exit_code, 0);
    EXPECT_NE(shown.out.find("- quick: PASS\n- slow-task: PASS\n"), std::string::npos);
    EXPECT_EQ(shown.err.find('\n'), std::string::npos) << shown.err;
    // Every stretch once the second task runs (the resize is long done by
    // then): never more than 19 columns, the blanks over an earlier, longer
    // line included.
    std::size_t second = shown.err.rfind("0/2");
    ASSERT_NE(second, std::string::npos) << shown.err;
    std::vector<std::string> pieces = Pieces(shown.err.substr(shown.err.find('\r', second)));
    bool saw_second = false;
    for (const std::string& piece : pieces) {
      EXPECT_LE(DisplayColumns(piece), 19u) << "'" << piece << "' in " << shown.err;
      saw_second = saw_second || piece.starts_with("check 1/2 ");
    }
    EXPECT_TRUE(saw_second) << shown.err;
    EXPECT_TRUE(shown.err.ends_with("\r" + std::string(19, ' ') + "\r")) << shown.err;
  }
}

TEST_F(ProgressProgramTest, SignalThatEndsTheCommandErasesTheLine) {
  const std::vector<std::string> args = {"--api-url", LabService::Get().url(), "check",
                                         "--sync=false"};
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    Streams shown = RunWithStderr(true, args, Env("xterm"), {80, 0, sig});
    EXPECT_EQ(shown.signal, sig);
    EXPECT_EQ(shown.out, "");
    std::vector<std::string> lines = DrawnLines(shown.err);
    ASSERT_FALSE(lines.empty()) << shown.err;
    std::string blank(lines.back().size(), ' ');
    EXPECT_TRUE(shown.err.ends_with(lines.back() + "\r" + blank + "\r")) << shown.err;
  }
}

}  // namespace
}  // namespace tarnwick::app
