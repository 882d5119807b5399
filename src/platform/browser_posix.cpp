#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "base/text.h"
#include "platform/browser.h"
#include "platform/search_path_posix.h"
#include "platform/unique_fd_posix.h"

namespace tarnwick::platform {
namespace {

// `fd` moved to a close-on-exec descriptor above the standard streams, so
// that pointing 0, 1 and 2 at /dev/null in the child cannot overwrite it.
UniqueFd HighCloexec(int fd) {
  UniqueFd original(fd);
  if (!original) {
    return original;
  }
  UniqueFd high(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  int saved = errno;
  original.reset();
  errno = saved;
  return high;
}

Error ErrnoError(std::string_view what, int err) {
  return Error(std::string(what) + ": " + std::generic_category().message(err));
}

// From here on only async-signal-safe calls: the parent may have other
// threads, whose locks a forked child must never touch.

[[noreturn]] void ReportAndExit(int fd, int err) {
  ssize_t n;
  do {
    n = ::write(fd, &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::_exit(127);
}

pid_t ForkQuietly() {
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
  return ::_Fork();  // no fork handlers in a child of a forked child
#else
  return ::fork();
#endif
}

// Closes every descriptor from `lo` to `hi` inclusive.
void CloseRange(unsigned lo, unsigned hi, unsigned maxfd) {
  if (lo > hi) {
    return;
  }
#if defined(__linux__) && defined(SYS_close_range)
  if (::syscall(SYS_close_range, lo, hi, 0) == 0) {
    return;
  }
#endif
  for (unsigned fd = lo; fd <= hi && fd < maxfd; ++fd) {
    ::close(static_cast<int>(fd));
  }
}

[[noreturn]] void ExecDetached(const char* path, char* const* argv, char* const* envp, int devnull,
                               int report, unsigned maxfd) {
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) {
      continue;
    }
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    ::sigaction(sig, &sa, nullptr);  // reserved signals refuse; that is fine
  }
  for (int fd = 0; fd <= 2; ++fd) {
    if (::dup2(devnull, fd) < 0) {
      ReportAndExit(report, errno);
    }
  }
  // The report pipe closes on exec, which tells the parent that it worked.
  auto r = static_cast<unsigned>(report);
  CloseRange(3, r - 1, maxfd);
  CloseRange(r + 1, ~0U, maxfd);
  ::execve(path, argv, envp);
  ReportAndExit(report, errno);
}

}  // namespace

// Longer than 80 lines on purpose: all the children use is made before the
// forks, and the two forks and the report pipe are one protocol.
// NOLINTNEXTLINE(readability-function-size)
ErrorOr<void> StartDetached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) {
    return Fail("start: no program given");
  }
  std::optional<std::string> path = FindProgram(argv[0]);
  if (!path) {
    return Fail("exec: " + Quote(argv[0]) + ": executable file not found in $PATH");
  }

  // Everything the children use is made here, before forking.
  std::vector<std::string> args = argv;
  std::vector<char*> cargs;
  for (auto& a : args) {
    cargs.push_back(a.data());
  }
  cargs.push_back(nullptr);
  char* const* envp = environ;
  // Where closing one by one stops when close_range is not available.
  unsigned maxfd = 65536;
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY &&
      lim.rlim_cur < maxfd) {
    maxfd = static_cast<unsigned>(lim.rlim_cur);
  }

  UniqueFd devnull(HighCloexec(::open("/dev/null", O_RDWR | O_CLOEXEC)));
  if (devnull.get() < 0) {
    return Fail(ErrnoError("open /dev/null", errno));
  }
  UniqueFd pipe_read, pipe_write;
  if (!OpenPipe(pipe_read, pipe_write)) {
    return Fail(ErrnoError("pipe", errno));
  }
  UniqueFd read_end(HighCloexec(pipe_read.release()));
  UniqueFd write_end(HighCloexec(pipe_write.release()));
  if (read_end.get() < 0 || write_end.get() < 0) {
    return Fail(ErrnoError("pipe", errno));
  }

  // Two forks: the middle process starts a new session, forks the program
  // and exits at once. We reap it right away; the program is then adopted by
  // init (or the nearest subreaper), which reaps it when it ends, so no
  // zombie is left with us and no SIGCHLD handling is needed.
  pid_t middle = ::fork();
  if (middle < 0) {
    return Fail(ErrnoError("fork", errno));
  }
  if (middle == 0) {
    ::close(read_end.get());
    if (::setsid() < 0) {
      ReportAndExit(write_end.get(), errno);
    }
    pid_t child = ForkQuietly();
    if (child < 0) {
      ReportAndExit(write_end.get(), errno);
    }
    if (child == 0) {
      ExecDetached(path->c_str(), cargs.data(), envp, devnull.get(), write_end.get(), maxfd);
    }
    ::_exit(0);
  }
  write_end.reset();
  devnull.reset();

  // End of file without an errno means the program was executed.
  int childErr = 0;
  std::size_t got = 0;
  auto* buf = reinterpret_cast<char*>(&childErr);
  while (got < sizeof childErr) {
    ssize_t n = ::read(read_end.get(), buf + got, sizeof childErr - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  if (got == sizeof childErr) {
    return Fail(ErrnoError("start " + argv[0], childErr));
  }
  return {};
}

ErrorOr<void> openURL(std::string_view u) {
#if defined(__APPLE__)
  return StartDetached({"open", std::string(u)});
#else
  return StartDetached({"xdg-open", std::string(u)});
#endif
}

}  // namespace tarnwick::platform
