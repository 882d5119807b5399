#pragma once

#include <fcntl.h>
#include <unistd.h>

#include "platform/unique_resource.h"

namespace tarnwick::platform {

// A file descriptor: negative means none. Closing only calls close(2), so an
// owner may be dropped in a forked child as well.
struct FdTraits {
  using Handle = int;
  static constexpr int kNone = -1;
  static bool IsValid(int fd) { return fd >= 0; }
  static bool Close(int fd) { return ::close(fd) == 0; }
};

// Owns a file descriptor; every descriptor the POSIX platform files keep is
// held by one.
using UniqueFd = UniqueResource<FdTraits>;

// Makes a pipe whose two ends close on exec and hands them to `read_end`
// and `write_end`; false, with errno set, when the system gives none.
inline bool OpenPipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return false;
  }
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

}  // namespace tarnwick::platform
