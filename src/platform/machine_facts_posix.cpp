/*
 * Answers questions about the machine from the search path, stat and uname, turning a failed
 * system call into nullopt or "unknown".
 */
#include <sys/stat.h>
#include <sys/utsname.h>

#include "platform/machine_facts.h"
#include "platform/search_path_posix.h"

namespace tarnwick::platform {

std::optional<std::string> FindOnSearchPath(std::string_view name) {
  return FindProgram(name);
}

std::optional<int> FilePermissions(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  // The mask drops the file type: a regular file's 0100600 becomes 0600.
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
