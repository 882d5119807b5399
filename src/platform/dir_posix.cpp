/*
 * Scans a directory one entry at a time and hands each name to the caller's test, stopping at the
 * first match.
 */
#include <dirent.h>

#include <cerrno>
#include <cstring>

#include "platform/dir.h"

namespace tarnwick::platform {

ErrorOr<bool> AnyDirEntry(const std::string& path, bool (*match)(std::string_view name)) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    // Saved at once, since building the message may change errno before it is compared with
    // ENOENT.
    int err = errno;
    std::string message = "open " + path + ": " + std::strerror(err);
    return Fail(err == ENOENT ? Error::NotExist(message) : Error(message));
  }
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name != "." && name != ".." && match(name)) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace tarnwick::platform
