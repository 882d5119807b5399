#pragma once

// A child process that keeps running while the test reads its standard
// output line by line: the local lab service, whose first line is its
// address, or a `tarnwick login` waiting for approval. Standard error goes to
// a file. The child is killed and reaped when the object goes away. POSIX
// only.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/run_binary.h"
#include "support/temp_dir.h"

extern char** environ;

namespace tarnwick::testing {

class LiveProcess {
 public:
  // Starts `program` with `args`, the environment changed by `env`, standard
  // input from /dev/null and standard error into `err_path`.
  LiveProcess(const std::string& program, const std::vector<std::string>& args,
              const EnvChanges& env, const std::string& err_path) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv(*e);
      if (auto eq = kv.find('='); eq != std::string::npos) {
        vars[kv.substr(0, eq)] = kv.substr(eq + 1);
      }
    }
    for (const auto& [k, v] : env) {
      if (v) {
        vars[k] = *v;
      } else {
        vars.erase(k);
      }
    }
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : vars) {
      env_strings.push_back(k + "=" + v);
    }
    std::vector<char*> envp;
    for (auto& s : env_strings) {
      envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) {
      argv.push_back(w.data());
    }
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      error_ = std::string("pipe: ") + std::strerror(errno);
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int rc = ::posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    out_fd_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      error_ = "spawn " + program + ": " + std::strerror(rc);
    }
  }

  ~LiveProcess() { Kill(); }
  LiveProcess(const LiveProcess&) = delete;
  LiveProcess& operator=(const LiveProcess&) = delete;

  // Why the child could not be started, or empty.
  const std::string& error() const { return error_; }
  // Everything read from standard output so far.
  const std::string& output() const { return out_; }

  // The next line of standard output without its line feed; nullopt when
  // the output ends or `timeout` passes first.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (auto nl = out_.find('\n', consumed_); nl != std::string::npos) {
        std::string line = out_.substr(consumed_, nl - consumed_);
        consumed_ = nl + 1;
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (out_fd_ < 0 || left.count() <= 0 || !Fill(left)) {
        return std::nullopt;
      }
    }
  }

  // Waits up to `timeout` for the child to end, reading its output on the
  // way; returns its exit code, or -1 when it had to be killed.
  int Wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out_fd_ >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !Fill(left)) {
        break;
      }
    }
    int status = 0;
    while (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        Kill();
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Asks the child to end (SIGTERM), kills it after 5 s, and reaps it.
  void Kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      int status = 0;
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      pid_ = -1;
    }
    if (out_fd_ >= 0) {
      ::close(out_fd_);
      out_fd_ = -1;
    }
  }

 private:
  // Reads what standard output has within `wait`; false once it has ended.
  bool Fill(std::chrono::milliseconds wait) {
    pollfd p{out_fd_, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (n < 0 && errno == EINTR) {
      return true;
    }
    if (n <= 0) {
      return n == 0;
    }
    char buf[4096];
    ssize_t got = ::read(out_fd_, buf, sizeof buf);
    if (got <= 0) {
      ::close(out_fd_);
      out_fd_ = -1;
      return false;
    }
    out_.append(buf, static_cast<std::size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string out_;
  std::size_t consumed_ = 0;
  std::string error_;
};

// The local lab service on a free port for the length of a test.
class ServiceProcess {
 public:
  // Starts the service with "--port 0" and `args` (options, then lab files)
  // and reads its address from its first line of output.
  ServiceProcess(const std::vector<std::string>& args, const std::string& log_path)
      : log_path_(log_path), process_(ServiceBinary(), WithPort(args), {}, log_path) {
    if (!process_.error().empty()) {
      return;
    }
    auto line = process_.ReadLine(std::chrono::seconds(20));
    if (line && line->starts_with("http://127.0.0.1:")) {
      url_ = *line;
    }
  }

  // "http://127.0.0.1:PORT", or empty when the service did not come up.
  const std::string& url() const { return url_; }
  // Why it did not come up.
  std::string error() const {
    return process_.error().empty() ? "no address from the service; its log:\n" + log()
                                    : process_.error();
  }
  std::string log() const { return ReadWholeFile(log_path_); }
  void Stop() { process_.Kill(); }

 private:
  static std::vector<std::string> WithPort(const std::vector<std::string>& args) {
    std::vector<std::string> all{"--port", "0"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

  std::string log_path_;
  LiveProcess process_;
  std::string url_;
};

}  // namespace tarnwick::testing
