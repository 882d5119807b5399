#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "base/head_tail_buffer.h"
#include "platform/adopted_children_posix.h"
#include "platform/child_watch.h"
#include "platform/process.h"
#include "platform/run_child.h"
#include "platform/script_command.h"
#include "platform/supervised_child_posix.h"
#include "platform/unique_fd_posix.h"

extern char** environ;

namespace tarnwick::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// ---- Killing the child's process group when we are interrupted ----------

// The process group of the child that runs now, or 0. Read by the signal
// handler, so it is a plain sig_atomic_t.
volatile sig_atomic_t g_child_pgid = 0;
// The fatal signal that arrived while a child ran, or 0. The capture loop
// sees it, clears up and lets it end the process.
volatile sig_atomic_t g_pending_signal = 0;

constexpr std::array<int, 4> kFatalSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void KillChildAndRecord(int sig) {
  // Only async-signal-safe calls here. The group goes at once; what left it
  // is found by the capture loop, which then re-raises the signal.
  pid_t pgid = g_child_pgid;
  if (pgid > 0) {
    ::kill(-pgid, SIGKILL);
  }
  g_pending_signal = sig;
}

// Ends this process with `sig`, as if no handler had been installed.
void Reraise(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
}

// While alive, SIGINT, SIGTERM, SIGHUP and SIGQUIT kill the current child's
// process group before they end this process: the child runs in a group of
// its own, so a Ctrl-C or Ctrl-\ at the terminal does not reach it, and it
// would otherwise outlive us. A signal that came meanwhile ends the process
// when the guard goes, after the action the guard replaced has seen it.
// Signals that this process ignores stay ignored.
class FatalSignalGuard {
 public:
  FatalSignalGuard() {
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
      struct sigaction sa {};
      sa.sa_handler = KillChildAndRecord;
      sigemptyset(&sa.sa_mask);
      for (int s : kFatalSignals) {
        sigaddset(&sa.sa_mask, s);
      }
      struct sigaction old {};
      if (::sigaction(kFatalSignals[i], nullptr, &old) != 0 || old.sa_handler == SIG_IGN) {
        continue;
      }
      if (::sigaction(kFatalSignals[i], &sa, &saved_[i]) == 0) {
        installed_[i] = true;
      }
    }
  }
  FatalSignalGuard(const FatalSignalGuard&) = delete;
  FatalSignalGuard& operator=(const FatalSignalGuard&) = delete;
  ~FatalSignalGuard() {
    g_child_pgid = 0;
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
      if (installed_[i]) {
        ::sigaction(kFatalSignals[i], &saved_[i], nullptr);
      }
    }
    if (int sig = g_pending_signal; sig != 0) {
      // The action we replaced gets the signal first (a status line erases
      // itself there); the default action ends the process if it returns.
      sigset_t only;
      sigemptyset(&only);
      sigaddset(&only, sig);
      ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
      ::raise(sig);
      Reraise(sig);
    }
  }

 private:
  std::array<struct sigaction, kFatalSignals.size()> saved_{};
  std::array<bool, kFatalSignals.size()> installed_{};
};

// Blocks the fatal signals for its lifetime, so that none arrives between the
// start of a child and the moment its group is known to the handler; a signal
// that came meanwhile is handled when the block ends.
class FatalSignalBlock {
 public:
  FatalSignalBlock() {
    sigset_t block;
    sigemptyset(&block);
    for (int s : kFatalSignals) {
      sigaddset(&block, s);
    }
    ::sigprocmask(SIG_BLOCK, &block, &previous_);
  }
  FatalSignalBlock(const FatalSignalBlock&) = delete;
  FatalSignalBlock& operator=(const FatalSignalBlock&) = delete;
  ~FatalSignalBlock() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

  const sigset_t& previous() const { return previous_; }

 private:
  sigset_t previous_{};
};

// ---- Waiting for the child ---------------------------------------------

// True once `pid` has ended. The process is not reaped, so its pid cannot
// be reused while we may still signal it. (On Linux `pid` is the
// supervisor; the program, whose pid names the group, stays unreaped until
// the supervisor is gone and it has come to us.)
bool HasEnded(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) {
      return true;  // gone already; nothing left to wait for
    }
  }
  return info.si_pid != 0;
}

int Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Longer than 80 lines on purpose: the start, the watch over the pipe and the
// reap share the child's descriptors, signals and supervisor.
// NOLINTNEXTLINE(readability-function-size)
CapturedRun RunChild(const std::vector<std::string>& argv, const Context& ctx,
                     const CaptureOptions& options) {
  CapturedRun run;

  UniqueFd read_end, write_end;
  if (!OpenPipe(read_end, write_end)) {
    return run;
  }

  FatalSignalGuard guard;
  AdoptedChildren adopted;
  SupervisedChild child;
  {
    FatalSignalBlock block;
    child = StartSupervised(argv, write_end.get(), block.previous());
    if (child.main > 0) {
      g_child_pgid = child.group;
    }
  }
  // Our copy of the write end must go, or the pipe never reports the end.
  write_end.reset();
  const pid_t pid = child.main;
  if (pid <= 0) {
    return run;
  }
  run.started = true;

  HeadTailBuffer output(options.keep_head, options.keep_tail);
  ChildWatch watch(ctx.deadline(), options.linger);
  // Once the output is closed nothing wakes a wait when the main process
  // ends: it is looked for after 1, 2, 4 ... ms, then every slice.
  milliseconds idle_wait{1};
  std::array<char, 65536> buf;

  for (;;) {
    auto now = Clock::now();
    if (!watch.child_ended() && HasEnded(pid)) {
      watch.ChildEnded(now);
    }
    if (g_pending_signal != 0) {
      watch.Interrupted();
    }
    if (!watch.killed() && ctx.Done()) {
      watch.ContextDone();
    }
    ChildWatch::Action next = watch.Next(now);
    if (next.what == ChildWatch::Do::kKill) {
      ::kill(-child.group, SIGKILL);
      // Processes that left the group go too; one could still hold the
      // output open where they cannot be found.
      adopted.KillAll(pid, options.linger);
      watch.Killed(Clock::now());
      next = watch.Next(now);
    }
    if (next.what == ChildWatch::Do::kStop) {
      break;
    }

    milliseconds wait = next.wait;
    if (!watch.output_open()) {
      wait = std::min(wait, idle_wait);
      idle_wait = std::min(ChildWatch::kSlice, idle_wait * 2);
    }
    pollfd pfd{watch.output_open() ? read_end.get() : -1, POLLIN, 0};
    int n = ::poll(&pfd, 1, static_cast<int>(wait.count()));
    if (n < 0 && errno != EINTR) {
      watch.OutputClosed();
      continue;
    }
    if (n > 0 && watch.output_open() && (pfd.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      ssize_t got = ::read(read_end.get(), buf.data(), buf.size());
      if (got > 0) {
        output.Append(std::string_view(buf.data(), static_cast<std::size_t>(got)));
      } else if (got == 0 || errno != EINTR) {
        watch.OutputClosed();
      }
    }
  }

  g_child_pgid = 0;
  read_end.reset();
  run.timed_out = watch.timed_out();
  // A child killed before it ended reports the signal, which reads as -1.
  run.exit_code = Reap(pid);
  // The main process is gone, so all it left behind has come to us.
  adopted.KillAll(0, options.linger);
  run.output = output.Text();
  return run;
}

std::optional<CommandLineExcess> CommandLineTooLong(const std::vector<std::string>& argv) {
#ifdef __linux__
  // Linux refuses any single argument of 32 pages or more, whatever the total.
  long page = ::sysconf(_SC_PAGESIZE);
  std::size_t arg_limit = LinuxArgumentLimit(static_cast<std::size_t>(page > 0 ? page : 4096));
  for (const auto& a : argv) {
    if (a.size() > arg_limit) {
      return CommandLineExcess{a.size(), arg_limit};
    }
  }
#endif
  long max = ::sysconf(_SC_ARG_MAX);
  if (max <= 0) {
    return std::nullopt;
  }
  std::size_t total = 0;
  for (const auto& a : argv) {
    total += ArgumentSpace(a.size());
  }
  std::size_t env = 0;
  for (char** e = environ; *e != nullptr; ++e) {
    env += ArgumentSpace(std::char_traits<char>::length(*e));
  }
  auto limit = static_cast<std::size_t>(max);
  if (total + env > limit) {
    return CommandLineExcess{total, limit > env ? limit - env : 0};
  }
  return std::nullopt;
}

}  // namespace tarnwick::platform
