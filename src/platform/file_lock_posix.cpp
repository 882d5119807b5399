#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "platform/file_lock.h"

namespace tarnwick::platform {
namespace {

Error LockError(const std::string& path, std::string_view reason) {
  return Error("lock " + path + ": " + std::string(reason));
}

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

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

void FileLock::Release() {
  if (handle_ != kNone) {
    // Closing the descriptor drops the lock.
    ::close(static_cast<int>(handle_));
    handle_ = kNone;
  }
}

ErrorOr<FileLock> FileLock::Acquire(const Context& ctx, const std::string& path,
                                    std::chrono::milliseconds wait,
                                    const std::function<void()>& on_long_wait) {
  // O_NOFOLLOW: a planted link must not make a root process create or open
  // a file elsewhere; O_NONBLOCK: a FIFO in its place must not hold us up.
  const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | flags, 0600);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    // A lock file that exists but may not be written still locks.
    fd = ::open(path.c_str(), O_RDONLY | flags);
  }
  if (fd < 0) {
    int err = errno;
    // A link (refused by O_NOFOLLOW) or a directory is named for what it is.
    struct stat lst;
    if ((err == ELOOP || err == EISDIR || err == ENXIO) && ::lstat(path.c_str(), &lst) == 0 &&
        !S_ISREG(lst.st_mode)) {
      return Fail(LockError(path, "not a regular file"));
    }
    return Fail(LockError(path, std::strerror(err)));
  }
  FileLock lock(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return Fail(LockError(path, "not a regular file"));
  }
  GiveToDirectoryOwner(fd, st, path);
  const auto begun = std::chrono::steady_clock::now();
  const auto until = begun + wait;
  bool told = !on_long_wait;
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      return lock;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EWOULDBLOCK) {
      return Fail(LockError(path, std::strerror(errno)));
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= until || ctx.Done()) {
      return Fail(LockError(path, "timed out"));
    }
    if (!told && now - begun >= kLongLockWait) {
      told = true;
      on_long_wait();
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    if (auto remaining = ctx.Remaining()) {
      left = std::min(left, *remaining);
    }
    std::this_thread::sleep_for(std::min(pause, left));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace tarnwick::platform
