#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "platform/fs.h"
#include "platform/fs_errors.h"
#include "platform/path_clean.h"
#include "platform/unique_fd_posix.h"

namespace tarnwick::platform {
namespace {

// "OP PATH: reason", with the file-does-not-exist kind kept for ENOENT only:
// a parent that is a regular file (ENOTDIR) is a broken path, not a missing
// file, and must not send a lookup on to the next place.
Error PathError(std::string_view op, const std::string& path, int err) {
  return platform::PathError(op, path, std::strerror(err),
                             err == ENOENT ? Missing::kYes : Missing::kNo);
}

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

// Removes ".BASE.tmp-XXXXXX" files in `dir` older than `min_age_seconds`:
// what a save that was killed before its rename left behind. Younger ones may
// belong to a save that is running now, unless the caller knows otherwise.
void RemoveStaleTemporaries(const std::string& dir, const std::string& base,
                            std::time_t min_age_seconds = 60) {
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
        now - st.st_mtime < min_age_seconds) {
      continue;
    }
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

// Makes room for `bytes` at the start of the new file `fd`: allocated, so
// that writing them later cannot run out of disk. Returns 0 or an errno.
int Reserve(int fd, std::size_t bytes) {
  if (bytes == 0) {
    return 0;
  }
  int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes));
  if (rc != EOPNOTSUPP && rc != EINVAL && rc != ENOSYS) {
    return rc;
  }
  // A file system that cannot allocate ahead: zeros take the room instead.
  const std::string zeros(std::min<std::size_t>(bytes, 65536), '\0');
  std::size_t left = bytes;
  while (left > 0) {
    std::size_t n = std::min(left, zeros.size());
    if (!WriteAll(fd, std::string_view(zeros).substr(0, n))) {
      return errno != 0 ? errno : EIO;
    }
    left -= n;
  }
  return 0;
}

// The same for a file rewritten in place, whose size must not change before
// the new content is there. Only where the system can allocate beyond the
// end (Linux); a failure other than a lack of room is no reason to stop.
int ReserveBeyondEnd(int fd, std::size_t bytes) {
#if defined(FALLOC_FL_KEEP_SIZE)
  if (bytes > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) != 0) {
    int err = errno;
    if (err == ENOSPC || err == EDQUOT || err == EFBIG) {
      return err;
    }
  }
#else
  (void)fd;
  (void)bytes;
#endif
  return 0;
}

// Writes `data` at the start of `fd` and cuts the file after it.
int WriteFromStart(int fd, std::string_view data) {
  off_t at = 0;
  while (static_cast<std::size_t>(at) < data.size()) {
    std::size_t left = data.size() - static_cast<std::size_t>(at);
    ssize_t n = ::pwrite(fd, data.data() + at, left, at);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return n < 0 ? errno : EIO;
    }
    at += n;
  }
  if (::ftruncate(fd, at) != 0) {
    return errno;
  }
  return 0;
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
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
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

// A save made ready: the open temporary file (or, rewriting in place, the
// open target) and what Commit needs to finish it.
struct PendingSave::State {
  std::string path;    // as the caller named it, for errors
  std::string target;  // the file that gets the content
  std::string dir;     // the target's directory
  std::string tmp;     // the temporary file; empty when rewriting in place
  UniqueFd fd;
  mode_t final_mode = 0600;
  bool fix_mode = false;  // in place: narrow the target's mode to final_mode
  bool committed = false;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    fd.reset();
    if (!committed && !tmp.empty()) {
      ::unlink(tmp.c_str());
    }
  }
};

PendingSave::PendingSave(std::unique_ptr<State> state) : state_(std::move(state)) {}
PendingSave::PendingSave(PendingSave&& other) noexcept = default;
PendingSave& PendingSave::operator=(PendingSave&& other) noexcept = default;
PendingSave::~PendingSave() = default;

ErrorOr<PendingSave> PendingSave::Prepare(const std::string& path, std::size_t reserve, int mode) {
  auto state = std::make_unique<State>();
  state->path = path;
  bool via_link = false;
  TW_ASSIGN_OR_RETURN(state->target, FinalTarget(path, via_link));
  const std::string& target = state->target;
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
  state->final_mode = final_mode;
  state->dir = RawDirName(target);
  std::size_t slash = target.rfind('/');
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  RemoveStaleTemporaries(state->dir, base);

  std::string tmp = state->dir + "/." + base + ".tmp-XXXXXX";
  // mkostemp creates the file with mode 0600, so the secret never sits in a
  // wider-open file even for a moment.
  UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd) {
    int err = errno;
    if (!exists || (err != EACCES && err != EPERM && err != EROFS)) {
      return Fail(PathError("open", path, err));
    }
    // The directory takes no new file, but the file itself may be writable
    // (a managed machine): rewriting it is better than failing. Not atomic,
    // so only a fallback.
    state->fd.reset(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!state->fd) {
      return Fail(PathError("open", path, errno));
    }
    struct stat now;
    if (::fstat(state->fd.get(), &now) != 0) {
      return Fail(PathError("open", path, errno));
    }
    if (!S_ISREG(now.st_mode)) {
      return Fail(NotRegular(path));
    }
    // Never leave the secret in a file that others may read.
    state->fix_mode = (now.st_mode & 07777 & ~final_mode) != 0;
    if (int rc = ReserveBeyondEnd(state->fd.get(), reserve); rc != 0) {
      return Fail(PathError("reserve", path, rc));
    }
    return PendingSave(std::move(state));
  }
  state->fd = std::move(fd);
  state->tmp = tmp;
  if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
    // Run as root for another user (sudo -E), the replacement stays theirs.
    // Others may not give files away; they keep what they can.
    if (::fchown(state->fd.get(), st.st_uid, st.st_gid) != 0) {
      (void)::fchown(state->fd.get(), static_cast<uid_t>(-1), st.st_gid);
    }
  }
  if (::fchmod(state->fd.get(), final_mode) != 0) {
    return Fail(PathError("chmod", path, errno));
  }
  if (int rc = Reserve(state->fd.get(), reserve); rc != 0) {
    return Fail(PathError("reserve", path, rc));
  }
  return PendingSave(std::move(state));
}

ErrorOr<void> PendingSave::Commit(std::string_view data) {
  if (!state_ || state_->committed || !state_->fd) {
    return Fail(Error("save: nothing prepared"));
  }
  State& s = *state_;
  s.committed = true;
  auto fail = [&](std::string_view op, int err) {
    if (!s.tmp.empty()) {
      ::unlink(s.tmp.c_str());
    }
    return Fail(PathError(op, s.path, err));
  };
  if (s.fix_mode && ::fchmod(s.fd.get(), s.final_mode) != 0) {
    return fail("chmod", errno);
  }
  if (int rc = WriteFromStart(s.fd.get(), data); rc != 0) {
    return fail("write", rc);
  }
  if (::fsync(s.fd.get()) != 0) {
    return fail("sync", errno);
  }
  if (!s.fd.Close()) {
    return fail("close", errno);
  }
  if (s.tmp.empty()) {
    return {};
  }
  if (::rename(s.tmp.c_str(), s.target.c_str()) != 0) {
    return fail("rename", errno);
  }
  // Make the rename itself durable; a failure here does not undo the write.
  UniqueFd dirfd(::open(s.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirfd) {
    ::fsync(dirfd.get());
  }
  return {};
}

ErrorOr<LinkedFile> FollowLinks(const std::string& path) {
  LinkedFile out;
  TW_ASSIGN_OR_RETURN(out.target, FinalTarget(path, out.via_link));
  return out;
}

void RemoveSaveLeftovers(const std::string& path) {
  bool via_link = false;
  auto target = FinalTarget(path, via_link);
  if (!target) {
    return;
  }
  std::size_t slash = target->rfind('/');
  std::string base = slash == std::string::npos ? *target : target->substr(slash + 1);
  RemoveStaleTemporaries(RawDirName(*target), base, 0);
}

ErrorOr<void> RemoveFile(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return Fail(PathError("remove", path, EISDIR));
  }
  if (::unlink(path.c_str()) != 0) {
    return Fail(PathError("remove", path, errno));
  }
  return {};
}

}  // namespace tarnwick::platform
