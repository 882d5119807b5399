#pragma once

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

}  // namespace tarnwick::platform
