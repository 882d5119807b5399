#include "platform/adopted_children_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/unique_fd_posix.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace tarnwick::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::string ReadSmallFile(const std::string& path) {
  std::string text;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    return text;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// The names in directory `path`.
std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    return names;
  }
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') {
      names.emplace_back(e->d_name);
    }
  }
  ::closedir(dir);
  return names;
}

void AppendPids(std::string_view text, std::vector<pid_t>& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] < '0' || text[i] > '9')) {
      ++i;
    }
    long pid = 0;
    bool any = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      pid = pid * 10 + (text[i] - '0');
      any = true;
      ++i;
    }
    if (any && pid > 0) {
      out.push_back(static_cast<pid_t>(pid));
    }
  }
}

// Our children, live or ended but not yet reaped. Each thread has its own
// list; where the kernel offers none, every process's parent is looked at.
std::vector<pid_t> ListChildren() {
  std::vector<pid_t> kids;
  const std::string self = "/proc/" + std::to_string(::getpid());
  bool listed = false;
  for (const std::string& tid : ListDir(self + "/task")) {
    std::string path = self + "/task/" + tid + "/children";
    if (::access(path.c_str(), R_OK) != 0) {
      continue;
    }
    listed = true;
    AppendPids(ReadSmallFile(path), kids);
  }
  if (!listed) {
    const pid_t me = ::getpid();
    for (const std::string& name : ListDir("/proc")) {
      if (name.find_first_not_of("0123456789") != std::string::npos) {
        continue;
      }
      // "pid (name) state ppid ...": the name may hold anything, so the
      // fields are counted from its last closing parenthesis.
      std::string stat = ReadSmallFile("/proc/" + name + "/stat");
      auto close = stat.rfind(')');
      if (close == std::string::npos || close + 4 >= stat.size()) {
        continue;
      }
      if (std::atol(stat.c_str() + close + 4) == me) {
        kids.push_back(static_cast<pid_t>(std::atol(name.c_str())));
      }
    }
  }
  std::sort(kids.begin(), kids.end());
  kids.erase(std::unique(kids.begin(), kids.end()), kids.end());
  return kids;
}

}  // namespace

AdoptedChildren::AdoptedChildren() {
#ifdef __linux__
  ::prctl(PR_GET_CHILD_SUBREAPER, &previous_, 0, 0, 0);
  active_ = ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
  if (active_) {
    earlier_ = ListChildren();
  }
#endif
}

AdoptedChildren::~AdoptedChildren() {
#ifdef __linux__
  if (active_) {
    ::prctl(PR_SET_CHILD_SUBREAPER, previous_, 0, 0, 0);
  }
#endif
}

void AdoptedChildren::KillAll(pid_t spared, std::chrono::milliseconds limit) {
  if (!active_) {
    return;
  }
  const auto give_up = Clock::now() + limit;
  for (;;) {
    std::vector<pid_t> kids;
    for (pid_t kid : ListChildren()) {
      if (kid != spared && !std::binary_search(earlier_.begin(), earlier_.end(), kid)) {
        kids.push_back(kid);
      }
    }
    if (kids.empty()) {
      return;
    }
    // Until reaped, a child's pid cannot be reused, so the kill is safe.
    for (pid_t kid : kids) {
      ::kill(kid, SIGKILL);
    }
    // A child that has ended has handed its own children to us already; the
    // next round finds them.
    for (pid_t kid : kids) {
      for (;;) {
        int status = 0;
        pid_t got = ::waitpid(kid, &status, WNOHANG);
        if (got == kid || (got < 0 && errno != EINTR)) {
          break;
        }
        if (Clock::now() >= give_up) {
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    if (Clock::now() >= give_up) {
      return;
    }
  }
}

}  // namespace tarnwick::platform
