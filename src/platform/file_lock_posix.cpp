#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file_lock.h"
#include "platform/unique_fd_posix.h"

namespace tarnwick::platform {
namespace {

// A lock file that root made (sudo -E) in another user's directory goes to
// that user, who could otherwise not open it and would refresh unserialised.
void GiveToDirectoryOwner(int fd, const struct stat& st, const std::string& path) {
  if (::geteuid() != 0 || st.st_uid != 0) {
    return;
  }
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat dst;
  if (::stat(dir.c_str(), &dst) == 0 && dst.st_uid != 0) {
    (void)::fchown(fd, dst.st_uid, dst.st_gid);
  }
}

}  // namespace

void FileLock::Release() {
  if (handle_ != kNone) {
    // Closing the descriptor drops the lock.
    UniqueFd closing(static_cast<int>(handle_));
    handle_ = kNone;
  }
}

ErrorOr<FileLock> FileLock::Open(const std::string& path) {
  // O_NOFOLLOW: a planted link must not make a root process create or open
  // a file elsewhere; O_NONBLOCK: a FIFO in its place must not hold us up.
  const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | flags, 0600));
  if (!fd && (errno == EACCES || errno == EROFS)) {
    // A lock file that exists but may not be written still locks.
    fd.reset(::open(path.c_str(), O_RDONLY | flags));
  }
  if (!fd) {
    int err = errno;
    // A link (refused by O_NOFOLLOW) or a directory is named for what it is.
    struct stat lst;
    if ((err == ELOOP || err == EISDIR || err == ENXIO) && ::lstat(path.c_str(), &lst) == 0 &&
        !S_ISREG(lst.st_mode)) {
      return Fail("not a regular file");
    }
    return Fail(std::strerror(err));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Fail("not a regular file");
  }
  GiveToDirectoryOwner(fd.get(), st, path);
  return FileLock(fd.release());
}

ErrorOr<bool> FileLock::TryLock() const {
  for (;;) {
    if (::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) == 0) {
      return true;
    }
    if (errno == EWOULDBLOCK) {
      return false;
    }
    if (errno != EINTR) {
      return Fail(std::strerror(errno));
    }
  }
}

}  // namespace tarnwick::platform
