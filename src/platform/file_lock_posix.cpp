#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#if defined(__linux__)
#include <sys/sysmacros.h>
#endif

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
  int err = errno;
  if (!fd && (err == EACCES || err == EROFS)) {
    // A lock file that exists but may not be written still locks.
    fd.reset(::open(path.c_str(), O_RDONLY | flags));
    if (!fd && errno != ENOENT) {
      err = errno;  // else: none there, and none may be made (a read-only folder)
    }
  }
  if (!fd) {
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

bool FileLock::StillNamedBy(const std::string& path) const {
  struct stat ours;
  struct stat there;
  if (::fstat(static_cast<int>(handle_), &ours) != 0) {
    return true;  // cannot tell: the lock as taken
  }
  if (::lstat(path.c_str(), &there) != 0) {
    return errno != ENOENT;
  }
  return ours.st_dev == there.st_dev && ours.st_ino == there.st_ino;
}

std::optional<std::int64_t> FileLock::Holder(const std::string& path) {
#if defined(__linux__)
  // /proc/locks names each lock's owner and file: "1: FLOCK  ADVISORY  WRITE
  // PID MAJOR:MINOR:INODE 0 EOF", the device numbers in hexadecimal. Lines
  // with "->" are waiters.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  std::FILE* f = std::fopen("/proc/locks", "re");
  if (f == nullptr) {
    return std::nullopt;
  }
  std::optional<std::int64_t> holder;
  char line[256];
  while (!holder && std::fgets(line, sizeof line, f) != nullptr) {
    char kind[16];
    char mode[16];
    char access[16];
    long long pid = 0;
    unsigned major_no = 0;
    unsigned minor_no = 0;
    unsigned long long inode = 0;
    // NOLINTNEXTLINE(cert-err34-c): every field is checked by the count
    if (std::sscanf(line, "%*d: %15s %15s %15s %lld %x:%x:%llu", kind, mode, access, &pid,
                    &major_no, &minor_no, &inode) == 7 &&
        std::strcmp(kind, "FLOCK") == 0 && inode == st.st_ino && major_no == major(st.st_dev) &&
        minor_no == minor(st.st_dev) && pid > 0) {
      holder = pid;
    }
  }
  std::fclose(f);
  return holder;
#else
  (void)path;
  return std::nullopt;
#endif
}

}  // namespace tarnwick::platform
