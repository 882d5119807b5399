#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/fs.h"
#include "platform/fs_errors.h"
#include "platform/path_clean.h"

namespace tarnwick::platform {
namespace {

// "OP PATH: reason", with the file-does-not-exist kind kept for ENOENT only:
// a parent that is a regular file (ENOTDIR) is a broken path, not a missing
// file, and must not send a lookup on to the next place.
Error PathError(std::string_view op, const std::string& path, int err) {
  std::string text(op);
  text += " ";
  text += path;
  text += ": ";
  text += std::strerror(err);
  if (err == ENOENT) {
    return Error::NotExist(std::move(text));
  }
  return Error(std::move(text));
}

// Owns a file descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting the result (close can report a delayed write error).
  int Close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

std::string Clean(std::string_view path) {
  std::string cleaned = CleanElements(
      path, [](char c) { return c == '/'; }, '/');
  return cleaned.empty() ? "." : cleaned;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// `path` up to its last "/", uncleaned: ".." after a linked directory must
// stay for the kernel to resolve. "." when there is no "/".
std::string RawDirName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file that `path` names once links at its end are followed; `via_link`
// tells whether there was one. A dangling link gives the path it points to.
ErrorOr<std::string> FinalTarget(const std::string& path, bool& via_link) {
  std::string cur = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      return cur;
    }
    char buf[PATH_MAX];
    ssize_t n = ::readlink(cur.c_str(), buf, sizeof buf);
    if (n < 0) {
      return Fail(PathError("open", path, errno));
    }
    if (static_cast<std::size_t>(n) >= sizeof buf) {
      return Fail(PathError("open", path, ENAMETOOLONG));
    }
    std::string link(buf, static_cast<std::size_t>(n));
    via_link = true;
    cur = link.starts_with('/') ? link : RawDirName(cur) + "/" + link;
  }
  return Fail(PathError("open", path, ELOOP));
}

// Removes ".BASE.tmp-XXXXXX" files in `dir` older than a minute: what a save
// that was killed before its rename left behind. Younger ones may belong to
// a save that is running now.
void RemoveStaleTemporaries(const std::string& dir, const std::string& base) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    return;
  }
  const std::string prefix = "." + base + ".tmp-";
  const std::time_t now = std::time(nullptr);
  while (const dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) {
      continue;
    }
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        now - st.st_mtime < 60) {
      continue;
    }
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

// Writes `data` over the regular file `target` without replacing it: the
// directory may not take a new file. Not atomic, so only a fallback.
ErrorOr<void> RewriteInPlace(const std::string& path, const std::string& target,
                             std::string_view data, mode_t final_mode) {
  Fd fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    return Fail(PathError("open", path, errno));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    return Fail(PathError("open", path, errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return Fail(NotRegular(path));
  }
  // Never leave the secret in a file that others may read.
  if ((st.st_mode & 07777 & ~final_mode) != 0 && ::fchmod(fd.get(), final_mode) != 0) {
    return Fail(PathError("chmod", path, errno));
  }
  off_t at = 0;
  while (static_cast<std::size_t>(at) < data.size()) {
    std::size_t left = data.size() - static_cast<std::size_t>(at);
    ssize_t n = ::pwrite(fd.get(), data.data() + at, left, at);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return Fail(PathError("write", path, n < 0 ? errno : EIO));
    }
    at += n;
  }
  if (::ftruncate(fd.get(), at) != 0) {
    return Fail(PathError("write", path, errno));
  }
  if (::fsync(fd.get()) != 0) {
    return Fail(PathError("sync", path, errno));
  }
  if (fd.Close() != 0) {
    return Fail(PathError("close", path, errno));
  }
  return {};
}

}  // namespace

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (auto p : parts) {
    if (p.empty()) {
      continue;
    }
    if (!joined.empty()) {
      joined += '/';
    }
    joined += p;
  }
  return joined.empty() ? std::string() : Clean(joined);
}

std::string DirName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return ".";
  }
  return Clean(path.substr(0, slash + 1));
}

ErrorOr<void> StatPath(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return Fail(PathError("stat", path, errno));
  }
  return {};
}

ErrorOr<std::string> ReadFile(const std::string& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    return Fail(PathError("open", path, errno));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    return Fail(PathError("read", path, errno));
  }
  if (S_ISDIR(st.st_mode)) {
    return Fail(PathError("read", path, EISDIR));
  }
  if (!S_ISREG(st.st_mode)) {
    return Fail(NotRegular(path));
  }
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    return Fail(TooLarge(path, max_bytes));
  }
  std::string data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return Fail(PathError("read", path, errno));
    }
    if (n == 0) {
      return data;
    }
    // The file may grow while it is read.
    if (data.size() + static_cast<std::size_t>(n) > max_bytes) {
      return Fail(TooLarge(path, max_bytes));
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
}

ErrorOr<void> MakeDirs(const std::string& path, int mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      return {};
    }
    return Fail(PathError("mkdir", path, ENOTDIR));
  }
  std::string parent = DirName(path);
  if (parent != path && parent != "." && parent != "/") {
    TW_RETURN_IF_ERROR(MakeDirs(parent, mode));
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    // Another process may have made it in the meantime.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return {};
    }
    return Fail(PathError("mkdir", path, err));
  }
  return {};
}

ErrorOr<void> SaveFile(const std::string& path, std::string_view data, int mode) {
  bool via_link = false;
  TW_ASSIGN_OR_RETURN(std::string target, FinalTarget(path, via_link));
  struct stat st;
  bool exists = false;
  if (::lstat(target.c_str(), &st) == 0) {
    // A link to a device or a FIFO is never replaced by a file, nor written.
    if (!S_ISREG(st.st_mode)) {
      return Fail(NotRegular(path));
    }
    exists = true;
  } else if (errno != ENOENT) {
    return Fail(PathError("open", path, errno));
  }
  mode_t final_mode = static_cast<mode_t>(mode) & 07777;
  if (exists) {
    // The user's own file keeps the mode they gave it; a file reached
    // through a link, which someone else may have planted, is narrowed to
    // what was asked for.
    final_mode = via_link ? (st.st_mode & final_mode) : (st.st_mode & 07777);
  }
  std::string dir = RawDirName(target);
  std::size_t slash = target.rfind('/');
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  RemoveStaleTemporaries(dir, base);

  std::string tmp = dir + "/." + base + ".tmp-XXXXXX";
  // mkostemp creates the file with mode 0600, so the secret never sits in a
  // wider-open file even for a moment.
  Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    int err = errno;
    if (exists && (err == EACCES || err == EPERM || err == EROFS)) {
      // The directory takes no new file, but the file itself may be
      // writable (a managed machine): rewriting it is better than failing.
      return RewriteInPlace(path, target, data, final_mode);
    }
    return Fail(PathError("open", path, err));
  }
  auto fail = [&](std::string_view op, int err) {
    ::unlink(tmp.c_str());
    return Fail(PathError(op, path, err));
  };
  if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
    // Run as root for another user (sudo -E), the replacement stays theirs.
    // Others may not give files away; they keep what they can.
    if (::fchown(fd.get(), st.st_uid, st.st_gid) != 0) {
      (void)::fchown(fd.get(), static_cast<uid_t>(-1), st.st_gid);
    }
  }
  if (::fchmod(fd.get(), final_mode) != 0) {
    return fail("chmod", errno);
  }
  if (!WriteAll(fd.get(), data)) {
    return fail("write", errno);
  }
  if (::fsync(fd.get()) != 0) {
    return fail("sync", errno);
  }
  if (fd.Close() != 0) {
    return fail("close", errno);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    return fail("rename", errno);
  }
  // Make the rename itself durable; a failure here does not undo the write.
  Fd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirfd.get() >= 0) {
    ::fsync(dirfd.get());
  }
  return {};
}

}  // namespace tarnwick::platform
