/*
 * Starts a child with posix_spawn, collects its output through pipes or a raw pseudo-terminal, and
 * reports how it ended. RunProgram merges the environment, sets up the descriptors, spawns, and
 * then reads both streams in one poll loop until they end or the deadline brings a SIGKILL. Only
 * after that does it reap the child and decode its status.
 */
#include "support/run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace tarnwick::testing {

namespace {

// A pseudo-terminal in raw mode (bytes arrive as written, no line-end
// translation): fds[0] the side we read, fds[1] the child's.
bool OpenRawTerminal(int fds[2]) {
  if (::openpty(&fds[0], &fds[1], nullptr, nullptr, nullptr) != 0) {
    return false;
  }
  termios raw{};
  ::tcgetattr(fds[1], &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(fds[1], TCSANOW, &raw);
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
}

void CloseIfOpen(int fd) {
  if (fd >= 0) {
    ::close(fd);
  }
}

}  // namespace

std::string TarnwickBinary() {
  return TW_TARNWICK_BIN;
}
std::string ServiceBinary() {
  return TW_SERVICE_BIN;
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const RunOptions& options) {
  std::map<std::string, std::string> env;
  // Splits at the first "=", so "A=b=c" gives the name A and the value "b=c"; an entry without "="
  // is dropped.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) {
      env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
  }
  for (const auto& [k, v] : options.env) {
    if (v) {
      env[k] = *v;
    } else {
      env.erase(k);
    }
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) {
    env_strings.push_back(k + "=" + v);
  }
  // The pointers are taken only once env_strings is complete, since growing the vector could move
  // the strings and leave them dangling. argv is built the same way.
  std::vector<char*> envp;
  for (auto& s : env_strings) {
    envp.push_back(s.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) {
    argv.push_back(s.data());
  }
  argv.push_back(nullptr);

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (options.output_terminal) {
    if (!OpenRawTerminal(out_pipe)) {
      return {};
    }
  } else if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    return {};
  }
  if (options.output_terminal) {
    // Both streams go to the one terminal; nothing to read on a second one.
  } else if (options.stderr_terminal) {
    if (!OpenRawTerminal(err_pipe)) {
      return {};
    }
  } else if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    return {};
  }
  // The actions run in the child in the order added. The pipe ends are close-on-exec, but their
  // dup2 copies on 1 and 2 are not, so the program keeps just those.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, options.output_terminal ? out_pipe[1] : err_pipe[1], 2);
  if (!options.dir.empty()) {
    posix_spawn_file_actions_addchdir_np(&fa, options.dir.c_str());
  }
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its write ends, or the reads below would never see the end of the output.
  CloseIfOpen(out_pipe[1]);
  CloseIfOpen(err_pipe[1]);
  ProgramResult result;
  if (rc != 0) {
    CloseIfOpen(out_pipe[0]);
    CloseIfOpen(err_pipe[0]);
    result.err = std::string("spawn failed: ") + std::strerror(rc);
    return result;
  }
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  // With one terminal err_pipe stays at -1, which poll ignores, so a single stream is counted.
  int open_count = options.output_terminal ? 1 : 2;
  bool killed = false;
  while (open_count > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Past the deadline the child is killed once, and the loop goes on in waits of one second to
    // gather what is still buffered.
    if (left.count() <= 0) {
      if (!killed) {
        ::kill(pid, SIGKILL);
        killed = true;
      }
      left = std::chrono::milliseconds(1000);
    }
    int n = ::poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Tests for any event, not just POLLIN, because a hangup may be reported alone and must
      // still lead to the read that ends the stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      char buf[4096];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) {
      ::close(f.fd);
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Just one of the two fields is set: after a timeout kill, signal is 9 and exit_code stays -1.
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

ProgramResult RunTarnwick(const std::vector<std::string>& args, const RunOptions& options) {
  return RunProgram(TarnwickBinary(), args, options);
}

}  // namespace tarnwick::testing
