#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"

namespace tarnwick::platform {

ErrorOr<std::string> RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t filled = 0;
  // getrandom reads the same pool as /dev/urandom without needing a file
  // descriptor or a /dev inside a chroot; it blocks only until the pool has
  // been seeded once after boot.
  while (filled < n) {
    ssize_t got = ::getrandom(out.data() + filled, n - filled, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Fail(Errorf("read random bytes: %s", {std::strerror(errno)}));
    }
    filled += static_cast<std::size_t>(got);
  }
  return out;
}

}  // namespace tarnwick::platform
