#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/env.h"
#include "platform/machine_facts.h"

namespace tarnwick::platform {

std::optional<std::string> FindOnSearchPath(std::string_view name) {
  if (name.empty()) {
    return std::nullopt;
  }
  auto path = GetEnv("PATH");
  std::string_view dirs = path ? std::string_view(*path) : std::string_view("/usr/bin:/bin");
  for (;;) {
    std::size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // An empty entry is the working directory, as for the shell.
    std::string candidate =
        dir.empty() ? std::string(name) : std::string(dir) + "/" + std::string(name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) {
      return std::nullopt;
    }
    dirs.remove_prefix(colon + 1);
  }
}

std::optional<int> FilePermissions(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  return static_cast<int>(st.st_mode & 07777);
}

std::string SystemDescription() {
  utsname u{};
  if (::uname(&u) != 0) {
    return "unknown";
  }
  return std::string(u.sysname) + " " + u.release + " " + u.machine;
}

}  // namespace tarnwick::platform
