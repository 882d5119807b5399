/*
 * Makes a stamp from a single stat() call, so time and size describe the same moment.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/file_stamp.h"
#include "platform/fs_errors.h"

namespace tarnwick::platform {

ErrorOr<FileStamp> StampFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    int err = errno;
    // ENOTDIR, a parent that is not a directory, counts as missing here, while StatPath keeps it
    // as another error.
    bool missing = err == ENOENT || err == ENOTDIR;
    return Fail(
        PathError("stat", path, std::strerror(err), missing ? Missing::kYes : Missing::kNo));
  }
  constexpr std::int64_t kNanosPerSecond = 1000000000;
  return FileStamp{static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNanosPerSecond +
                       static_cast<std::int64_t>(st.st_mtim.tv_nsec),
                   static_cast<std::int64_t>(st.st_size)};
}

}  // namespace tarnwick::platform
