#include "platform/supervised_child_posix.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/search_path_posix.h"
#include "platform/unique_fd_posix.h"

#ifdef __linux__
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

extern char** environ;

namespace tarnwick::platform {
namespace {

std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  return args;
}

#ifdef __linux__

// ---- The supervisor -----------------------------------------------------
//
// The supervisor is a fork of a process that may have other threads, so
// until it ends it makes only async-signal-safe calls: no allocation, no
// locks, nothing of the C++ library. Everything it needs is prepared before
// the fork.

// What the supervisor and the program tell the caller through the report
// pipe: the program's pid, or the errno of a failed start. Each message is
// one write of a few bytes, so messages never mix.
struct Report {
  char kind;  // 'P': `value` is the program's pid; 'E': `value` is an errno
  int value;
};

void Send(int fd, char kind, int value) {
  Report r{kind, value};
  while (::write(fd, &r, sizeof r) < 0 && errno == EINTR) {
  }
}

// Appends the decimal digits of `n` (> 0) at `out`; returns the end.
char* AppendNumber(char* out, long n) {
  char digits[24];
  int len = 0;
  while (n > 0 && len < 24) {
    digits[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  while (len > 0) {
    *out++ = digits[--len];
  }
  return out;
}

// Kills every child of this (single-threaded) process with SIGKILL and reaps
// it; returns how many there were. The kernel lists them in
// /proc/self/task/<pid>/children.
int KillChildren() {
  char path[64] = "/proc/self/task/";
  char* end = AppendNumber(path + std::strlen(path), ::getpid());
  std::memcpy(end, "/children", sizeof "/children");
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) {
    return 0;
  }
  char buf[4096];
  ssize_t got = 0;
  for (;;) {
    ssize_t n = ::read(fd.get(), buf + got, sizeof buf - 1 - static_cast<std::size_t>(got));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    got += n;
  }
  fd.reset();
  int count = 0;
  long pid = 0;
  for (ssize_t i = 0; i <= got; ++i) {
    if (i < got && buf[i] >= '0' && buf[i] <= '9') {
      pid = pid * 10 + (buf[i] - '0');
      continue;
    }
    if (pid > 0) {
      // A child is not reaped before this kill, so its pid is still ours.
      ::kill(static_cast<pid_t>(pid), SIGKILL);
      while (::waitpid(static_cast<pid_t>(pid), nullptr, 0) < 0 && errno == EINTR) {
      }
      ++count;
    }
    pid = 0;
  }
  return count;
}

// This process is gone: the program's group goes, then whatever the deaths
// hand to us, until nothing is left.
[[noreturn]] void KillEverything(pid_t group) {
  ::kill(-group, SIGKILL);
  for (int round = 0; round < 1000 && KillChildren() > 0; ++round) {
  }
  ::_exit(1);
}

// Ends the supervisor as the program ended.
[[noreturn]] void EndAs(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) {
    ::_exit(info.si_status);
  }
  // Killed by a signal: the same signal ends us.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(info.si_status, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, info.si_status);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::kill(::getpid(), info.si_status);
  ::_exit(128 + info.si_status);
}

struct Prepared {
  const char* path;
  char* const* argv;
  int out_fd;
  int null_fd;
  int report_fd;
  pid_t parent;
  const sigset_t* child_mask;
};

[[noreturn]] void RunProgram(const Prepared& p) {
  ::setpgid(0, 0);  // a group of its own, so that a kill reaches all it starts
  if (::dup2(p.null_fd, 0) < 0 || ::dup2(p.out_fd, 1) < 0 || ::dup2(p.out_fd, 2) < 0) {
    Send(p.report_fd, 'E', errno);
    ::_exit(127);
  }
  ::sigprocmask(SIG_SETMASK, p.child_mask, nullptr);
  ::execve(p.path, p.argv, environ);
  Send(p.report_fd, 'E', errno);
  ::_exit(127);
}

[[noreturn]] void Supervise(const Prepared& p) {
  // Every signal waits for sigtimedwait; none runs a handler of the parent's.
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  // Out of the parent's group, so that a kill of the whole job (`kill -9
  // %1`) leaves the supervisor to clear up after it.
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != p.parent) {
    ::_exit(127);  // gone before we could watch it: start nothing
  }
  // Processes that leave the program's group come to us when their parent
  // dies, where KillEverything finds them.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);

  pid_t program = ::fork();
  if (program == 0) {
    RunProgram(p);
  }
  if (program < 0) {
    Send(p.report_fd, 'E', errno);
    ::_exit(127);
  }
  ::setpgid(program, program);  // whichever of the two calls comes first
  Send(p.report_fd, 'P', program);
  // Nothing of the parent's stays open here: above all not the output pipe,
  // whose end the parent waits for.
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
#endif
  {
    for (int fd = 3; fd < 1024; ++fd) {
      ::close(fd);
    }
  }

  const timespec second{1, 0};
  for (;;) {
    if (::getppid() != p.parent) {
      KillEverything(program);
    }
    siginfo_t info{};
    // The program stays unreaped, so its pid, which names its group, is not
    // reused while the parent may still signal the group; the parent reaps
    // it once we are gone.
    if (::waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == program) {
      EndAs(info);
    }
    // Woken by SIGCHLD, by the parent's death (SIGTERM) or after a second.
    ::sigtimedwait(&all, nullptr, &second);
  }
}

// StartSupervised once `path` is found; `args` ends with a null pointer.
SupervisedChild Start(const std::string& path, char* const* args, int out_fd,
                      const sigset_t& child_mask) {
  SupervisedChild child;
  UniqueFd null_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_fd) {
    return child;
  }
  UniqueFd report_read, report_write;
  if (!OpenPipe(report_read, report_write)) {
    return child;
  }
  const Prepared prepared{path.c_str(),       args,       out_fd,     null_fd.get(),
                          report_write.get(), ::getpid(), &child_mask};
  // A fork, where posix_spawn would do for the program alone: the
  // supervisor must run code of ours. It copies our page tables once per
  // script; its pages are shared until written.
  pid_t supervisor = ::fork();
  if (supervisor == 0) {
    Supervise(prepared);
  }
  if (supervisor > 0) {
    ::setpgid(supervisor, supervisor);  // whichever of the two calls comes first
  }
  report_write.reset();
  null_fd.reset();
  if (supervisor < 0) {
    return child;
  }

  // Until the end of the pipe: the program's pid, then an errno if its
  // start failed. The end comes once the program runs (its copy of the
  // pipe closes on exec) or has given up.
  pid_t program = -1;
  bool failed = false;
  for (;;) {
    Report r{};
    ssize_t n = ::read(report_read.get(), &r, sizeof r);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n != static_cast<ssize_t>(sizeof r)) {
      break;
    }
    if (r.kind == 'P') {
      program = r.value;
    } else {
      failed = true;
    }
  }
  report_read.reset();
  if (program <= 0 || failed) {
    // The supervisor ends with the program; the program, unreaped, then
    // comes to us if we are a subreaper (RunCaptured is), else to init.
    while (::waitpid(supervisor, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (program > 0) {
      while (::waitpid(program, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    return child;
  }
  child.main = supervisor;
  child.group = program;
  return child;
}

#else  // __linux__

SupervisedChild Start(const std::string& path, char* const* args, int out_fd,
                      const sigset_t& child_mask) {
  SupervisedChild child;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (::posix_spawn_file_actions_init(&actions) != 0) {
    return child;
  }
  if (::posix_spawnattr_init(&attr) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return child;
  }
  pid_t pid = -1;
  // Both streams go to one pipe so that their text stays in the order written.
  bool ok = ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
            ::posix_spawn_file_actions_adddup2(&actions, out_fd, 1) == 0 &&
            ::posix_spawn_file_actions_adddup2(&actions, out_fd, 2) == 0 &&
            // A group of its own, so that a kill reaches everything it starts.
            ::posix_spawnattr_setpgroup(&attr, 0) == 0 &&
            ::posix_spawnattr_setsigmask(&attr, &child_mask) == 0 &&
            ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK) == 0;
  // posix_spawn rather than fork: its cost does not grow with our memory.
  if (ok && ::posix_spawn(&pid, path.c_str(), &actions, &attr, args, environ) != 0) {
    pid = -1;
  }
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  if (ok && pid > 0) {
    child.main = pid;
    child.group = pid;
  }
  return child;
}

#endif  // __linux__

}  // namespace

SupervisedChild StartSupervised(const std::vector<std::string>& argv, int out_fd,
                                const sigset_t& child_mask) {
  if (argv.empty()) {
    return {};
  }
  std::optional<std::string> path = FindProgram(argv[0]);
  if (!path) {
    return {};
  }
  std::vector<char*> args = ArgvPointers(argv);
  return Start(*path, args.data(), out_fd, child_mask);
}

}  // namespace tarnwick::platform
