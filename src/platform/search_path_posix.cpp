#include "platform/search_path_posix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "base/text.h"
#include "platform/env.h"

namespace tarnwick::platform {
namespace {

// What the system searches when PATH is not set ("/bin:/usr/bin" on glibc).
std::string DefaultSearchPath() {
  std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
  if (n == 0) {
    return "/bin:/usr/bin";
  }
  std::string path(n, '\0');
  ::confstr(_CS_PATH, path.data(), n);
  path.resize(n - 1);  // the terminating NUL
  return path;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> FindProgram(std::string_view name) {
  if (name.empty()) {
    return std::nullopt;
  }
  if (name.find('/') != std::string_view::npos) {
    return std::string(name);
  }
  // The system's default is asked for only when PATH is not set.
  std::optional<std::string> from_env = GetEnv("PATH");
  std::string path = from_env ? std::move(*from_env) : DefaultSearchPath();
  for (std::string_view dir : Split(path, ':')) {
    if (!dir.starts_with('/')) {
      continue;
    }
    std::string candidate = std::string(dir) + "/" + std::string(name);
    if (IsExecutableFile(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace tarnwick::platform
